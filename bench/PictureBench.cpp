// Load-to-displayable time of the picture loader against a plain libjpeg decode of the
// same file at the same M/8 scale, run alternately in one process. "Displayable" is the
// picture decoded, upright, and resampled to the bounds it is shown at.
//
// And the cost of colour management: the same picture with a Display P3 profile embedded
// against it untagged, run alternately, each made displayable as the picture worker makes
// it (decoded, resampled to its fit and converted to sRGB: FitAndConvert).
#include "BenchPictures.h"
#include "PictureGeometry.h"
#include "PictureLoader.h"
#include "SlideLayout.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace lumivane;
using namespace lumivane::bench;

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

void LoadToDisplayable(benchmark::State& state, const BenchPicture& picture, QSize area)
{
    const int scale = DecodeScaleEighths(picture.width, picture.height, area.width(), area.height());
    const SlideBounds fit = FitBounds(area.width(), area.height(), picture.width, picture.height, {}).bounds;
    const QSize shownSize(fit.width, fit.height);
    PictureLoader loader;
    // As in a running show, the picture on display stays alive while the next one loads.
    LoadedPicture shown = loader.Load(picture.path, area);
    QImage shownPixels = ScaleForDisplay(shown.pixels, shownSize);
    PlainDecode(picture.path, scale);

    std::vector<double> ours, loaderOnly, yardstick;
    bool oursFirst = true;
    const auto runOurs = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        LoadedPicture next = loader.Load(picture.path, area);
        const auto t1 = std::chrono::steady_clock::now();
        QImage nextPixels = ScaleForDisplay(next.pixels, shownSize);
        benchmark::DoNotOptimize(nextPixels.constBits());
        const auto t2 = std::chrono::steady_clock::now();
        ours.push_back(Seconds(t0, t2));
        loaderOnly.push_back(Seconds(t0, t1));
        shown = std::move(next);
        shownPixels = std::move(nextPixels);
    };
    const auto runYardstick = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(PlainDecode(picture.path, scale));
        yardstick.push_back(Seconds(t0, std::chrono::steady_clock::now()));
    };
    for (auto _ : state) {
        if (oursFirst) {
            runOurs();
            runYardstick();
        } else {
            runYardstick();
            runOurs();
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(ours.back());
    }
    const double oursMs = Median(ours) * 1000, loaderMs = Median(loaderOnly) * 1000, yardMs = Median(yardstick) * 1000;
    state.counters["scale_eighths"] = scale;
    state.counters["ours_ms"] = oursMs;
    state.counters["loader_only_ms"] = loaderMs;
    state.counters["yardstick_ms"] = yardMs;
    state.counters["ratio"] = oursMs / yardMs;
    state.counters["loader_only_ratio"] = loaderMs / yardMs;
}

void TaggedAgainstUntagged(benchmark::State& state, const BenchPicture& picture, const std::string& taggedPath, QSize area)
{
    const SlideBounds fit = FitBounds(area.width(), area.height(), picture.width, picture.height, {}).bounds;
    const QSize shownSize(fit.width, fit.height);
    PictureLoader loader;
    bool onTables = false;
    double convertedPixels = 0;
    const auto displayable = [&](const std::string& path) {
        LoadedPicture p = loader.Load(path, area);
        FitAndConvert(p, shownSize);
        return p;
    };
    // The conversion alone, on the pixels FitAndConvert converts: the decode or its fit,
    // whichever is smaller. Untimed work around it.
    const auto convertOnly = [&] {
        LoadedPicture p = loader.Load(taggedPath, area);
        onTables = p.toSrgb.RunsOnTables();
        const auto pixels = [](QSize s) { return static_cast<qint64>(s.width()) * s.height(); };
        QImage converted = pixels(shownSize) < pixels(p.pixels.size()) ? ScaleForDisplay(p.pixels, shownSize)
                                                                       : p.pixels.copy();
        convertedPixels = static_cast<double>(pixels(converted.size()));
        const auto t0 = std::chrono::steady_clock::now();
        p.toSrgb.ConvertImage(converted);
        return Seconds(t0, std::chrono::steady_clock::now());
    };
    // As in a running show: the picture on display stays alive while the next one loads,
    // and the profile was read with the first tagged picture.
    LoadedPicture shown = displayable(picture.path);
    shown = displayable(taggedPath);

    std::vector<double> untagged, tagged, converting;
    bool taggedFirst = true;
    const auto run = [&](bool isTagged) {
        const auto t0 = std::chrono::steady_clock::now();
        LoadedPicture next = displayable(isTagged ? taggedPath : picture.path);
        benchmark::DoNotOptimize(next.pixels.constBits());
        (isTagged ? tagged : untagged).push_back(Seconds(t0, std::chrono::steady_clock::now()));
        shown = std::move(next);
    };
    for (auto _ : state) {
        run(taggedFirst);
        run(!taggedFirst);
        taggedFirst = !taggedFirst;
        converting.push_back(convertOnly());
        state.SetIterationTime(tagged.back());
    }
    state.counters["untagged_ms"] = Median(untagged) * 1000;
    state.counters["tagged_ms"] = Median(tagged) * 1000;
    state.counters["convert_ms"] = Median(converting) * 1000;
    state.counters["ratio"] = Median(tagged) / Median(untagged);
    state.counters["fit_mp"] = static_cast<double>(fit.width) * fit.height / 1e6;
    state.counters["converted_mp"] = convertedPixels / 1e6;
    state.counters["on_tables"] = onTables ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    static const std::vector<BenchPicture> pictures = BenchPictures();
    for (const QSize area : {QSize(1920, 1080), QSize(3840, 2160)})
        for (const BenchPicture& p : pictures) {
            const std::string name = "LoadToDisplayable/" + p.label + "/" + std::to_string(area.width()) + "x" +
                                     std::to_string(area.height());
            benchmark::RegisterBenchmark(name.c_str(), [&p, area](benchmark::State& s) { LoadToDisplayable(s, p, area); })
                ->Iterations(9)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    static std::vector<std::pair<const BenchPicture*, std::string>> tagged;
    for (const BenchPicture& p : pictures)
        if (p.label == "2MP" || p.label == "24MP" || p.label == "108MP")
            tagged.emplace_back(&p, TaggedCopy(p));
    for (const QSize area : {QSize(1920, 1080), QSize(3840, 2160)})
        for (const auto& [p, taggedPath] : tagged) {
            const std::string name = "TaggedAgainstUntagged/" + p->label + "/" + std::to_string(area.width()) + "x" +
                                     std::to_string(area.height());
            benchmark::RegisterBenchmark(name.c_str(), [p = p, path = taggedPath, area](benchmark::State& s) {
                TaggedAgainstUntagged(s, *p, path, area);
            })
                ->Iterations(15)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
