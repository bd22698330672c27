// How long the GUI thread is held by an advance tick and by the repaints after it: the
// tick (settings read, step, load, fit), the first repaint at new bounds, and a repaint
// with the display image already there (a copy); for a tick that loads the photo itself
// and for one that takes it decoded ahead. Then the step itself (tick or key and the first
// repaint after it) for a tick with the order, a key against it, the first tick after the
// show restarts and the first tick after the show handler, each with the picture decoded
// ahead and without.
#include "BenchPictures.h"
#include "ManualTimerService.h"
#include "SilentPrompts.h"
#include "MainWindow.h"
#include "SlideShow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace lumivane;

namespace {

struct Show {
    ManualTimerService clock;
    test::SilentPrompts prompts;
    ErrorPolicy errors{prompts, nullptr};
    std::filesystem::path dir;
    std::unique_ptr<SlideShow> show;
    std::unique_ptr<MainWindow> form;
    PictureView* slideView = nullptr;  // the window's, found by its name

    explicit Show(const std::string& picture)
    {
        char tmpl[] = "/tmp/lumivane-tick-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directory(dir / "pics");
        // Three entries on the same photo: every step loads it anew. A kind other than
        // JPEG is asked for by [neirong] leixing.
        const std::string ext = std::filesystem::path(picture).extension().string();
        for (const char* name : {"a", "b", "c"})
            std::filesystem::create_symlink(picture, dir / "pics" / (name + ext));
        std::ofstream(dir / "opt.ini", std::ios::binary)
            << "[canshu]\r\nbiaozhi=\xD5\xFD\xD0\xF2\r\ndaojs=600\r\nqiehuan=3\r\npicpath=" << (dir / "pics").string()
            << "\r\n"
            << (ext == ".jpg" ? "" : "[neirong]\r\nleixing=" + ext.substr(1) + "\r\n");
        show = std::make_unique<SlideShow>(SlideShowServices{clock, errors, (dir / "opt.ini").string()});
        form = std::make_unique<MainWindow>(MainWindowServices{clock, prompts, errors, (dir / "lumivane").string()}, *show);
        slideView = form->findChild<PictureView*>(QStringLiteral("slideView"));
        if (!slideView)
            std::abort();
        form->ShowWindow();
        // Wait until the window manager has made it full screen and it is on screen.
        const QSize screen = form->screen()->geometry().size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline &&
               !(form->windowHandle() && form->windowHandle()->isExposed() && form->size() == screen))
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        QApplication::processEvents();
    }
    ~Show()
    {
        form.reset();
        show.reset();
        std::filesystem::remove_all(dir);
    }
};

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct TickTimes {
    std::vector<double> tick, firstRepaint, cachedViewRepaint;

    void Measure(Show& show)
    {
        const auto t0 = std::chrono::steady_clock::now();
        show.show->Advance();
        const auto t1 = std::chrono::steady_clock::now();
        show.form->repaint();
        const auto t2 = std::chrono::steady_clock::now();
        // A repaint of the slide view itself: the window's repaint would find nothing dirty.
        const auto t3 = std::chrono::steady_clock::now();
        show.slideView->repaint();
        const auto t4 = std::chrono::steady_clock::now();
        tick.push_back(Ms(t0, t1));
        firstRepaint.push_back(Ms(t1, t2));
        cachedViewRepaint.push_back(Ms(t3, t4));
    }
};

// Ticks that load the photo on the GUI thread and ticks that take it decoded (and
// resampled) ahead, alternately. Before a tick of the second kind the worker is given the
// time it has in a running show, the interval between ticks.
void Tick(benchmark::State& state, const bench::BenchPicture& picture)
{
    Show show(picture.path);
    TickTimes direct, ahead;
    int preparedUsed = 0;
    for (auto _ : state) {
        show.slideView->SetDecodeAhead(false);
        direct.Measure(show);
        show.slideView->SetDecodeAhead(true);
        show.show->Advance();  // loads here once more and starts on the next
        show.form->repaint();
        show.slideView->WaitForPrepared();
        const int before = show.slideView->PreparedPicturesUsed();
        ahead.Measure(show);
        preparedUsed += show.slideView->PreparedPicturesUsed() - before;
        state.SetIterationTime(ahead.tick.back() / 1000);
    }
    state.counters["window_w"] = show.form->width();
    state.counters["window_h"] = show.form->height();
    state.counters["prepared_used"] = preparedUsed;
    state.counters["tick_ms"] = Median(direct.tick);
    state.counters["first_repaint_ms"] = Median(direct.firstRepaint);
    state.counters["cached_view_repaint_ms"] = Median(direct.cachedViewRepaint);
    state.counters["ahead_tick_ms"] = Median(ahead.tick);
    state.counters["ahead_first_repaint_ms"] = Median(ahead.firstRepaint);
    state.counters["ahead_cached_view_repaint_ms"] = Median(ahead.cachedViewRepaint);
}

// One kind of step: made ready (the worker given the time it has in a running show when
// decoding ahead is on), then timed with the first repaint after it.
struct StepKind {
    const char* name;
    std::function<void(Show&)> ready;
    std::function<void(Show&)> step;
};

const StepKind kSteps[] = {
    {"with_order", [](Show& s) { s.show->Advance(); }, [](Show& s) { s.show->Advance(); }},
    {"against_order", [](Show& s) { s.show->Advance(); },
        [](Show& s) {
            QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
            QApplication::sendEvent(s.form.get(), &left);
        }},
    {"after_restart",
        [](Show& s) {
            s.show->Advance();
            s.show->Rescan();  // the same list, from the same folder
            s.show->Restart();
        },
        [](Show& s) { s.show->Advance(); }},
    {"first_tick",
        [](Show& s) {
            s.show->Restart();  // the cursor before the first picture
            s.show->Start();
        },
        [](Show& s) { s.show->Advance(); }},
};

void Steps(benchmark::State& state, const bench::BenchPicture& picture)
{
    Show show(picture.path);
    struct Times {
        std::vector<double> step, repaint;
        int prepared = 0;
    };
    std::vector<Times> without(std::size(kSteps)), with(std::size(kSteps));
    for (auto _ : state) {
        for (std::size_t k = 0; k < std::size(kSteps); ++k) {
            for (const bool ahead : {false, true}) {
                Times& t = ahead ? with[k] : without[k];
                show.slideView->SetDecodeAhead(ahead);
                kSteps[k].ready(show);
                show.form->repaint();
                show.slideView->WaitForPrepared();
                const int before = show.slideView->PreparedPicturesUsed();
                const auto t0 = std::chrono::steady_clock::now();
                kSteps[k].step(show);
                const auto t1 = std::chrono::steady_clock::now();
                show.form->repaint();
                const auto t2 = std::chrono::steady_clock::now();
                t.step.push_back(Ms(t0, t1));
                t.repaint.push_back(Ms(t1, t2));
                t.prepared += show.slideView->PreparedPicturesUsed() - before;
            }
        }
        state.SetIterationTime(with[0].step.back() / 1000);
    }
    for (std::size_t k = 0; k < std::size(kSteps); ++k) {
        const std::string n = kSteps[k].name;
        state.counters[n + "_ms"] = Median(without[k].step);
        state.counters[n + "_repaint_ms"] = Median(without[k].repaint);
        state.counters[n + "_ahead_ms"] = Median(with[k].step);
        state.counters[n + "_ahead_repaint_ms"] = Median(with[k].repaint);
        state.counters[n + "_ahead_prepared"] = with[k].prepared;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    static const std::vector<bench::BenchPicture> pictures = bench::BenchPictures();
    for (const bench::BenchPicture& p : pictures) {
        if (p.label != "2MP" && p.label != "24MP")
            continue;
        benchmark::RegisterBenchmark(("OnAdvanceTick/" + p.label).c_str(), [&p](benchmark::State& s) { Tick(s, p); })
            ->Iterations(9)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const bench::BenchPicture& p : pictures) {
        if (p.label != "2MP" && p.label != "24MP" && p.label != "108MP")
            continue;
        benchmark::RegisterBenchmark(("Steps/" + p.label).c_str(), [&p](benchmark::State& s) { Steps(s, p); })
            ->Iterations(7)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    static const std::vector<bench::BenchPicture> formats = bench::FormatPictures();
    for (const bench::BenchPicture& p : formats)
        benchmark::RegisterBenchmark(("Steps/" + p.label).c_str(), [&p](benchmark::State& s) { Steps(s, p); })
            ->Iterations(7)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
