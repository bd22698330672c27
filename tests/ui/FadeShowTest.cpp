// The crossfade's control on virtual time: which changes of picture carry guodu's fade
// and which cut, the reading of guodu, and the cut where no OpenGL can be had (the
// offscreen platform these tests run on), told once.
#include "UiTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

class FadeShow : public ::testing::Test {
protected:
    ProgramFolder folder;
    std::unique_ptr<WindowHarness> h;
    std::vector<Slide> slides;

    // Three pictures, the first tick at 3 s and one a second after it, then the sections.
    void start(const std::string& sections)
    {
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            folder.addPicture(name, 40, 30);
        folder.writeSettings("正序", "1", "1");
        WriteFileBytes(folder.dir / "opt.ini", ReadFileBytes(folder.dir / "opt.ini") + sections);
        h = std::make_unique<WindowHarness>(folder);
        QObject::connect(h->show.get(), &SlideShow::slideChanged, h->show.get(), [this](const Slide& s) { slides.push_back(s); });
        h->form->ShowWindow();
    }

    // The fade of the one slide the action showed.
    double fadeOf(const std::function<void()>& action)
    {
        slides.clear();
        action();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(slides.size(), 1u);
        return slides.empty() ? -1 : slides.back().fadeSeconds;
    }

    int linesWith(const std::string& text) const
    {
        const std::vector<std::string> lines = h->screenLines();
        std::vector<std::string> all = h->failureLines();
        all.insert(all.end(), lines.begin(), lines.end());
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
};

TEST_F(FadeShow, TheShowsOwnChangesFadeAndKeysAndCommandsFromAfarCut)
{
    start("[xiaoguo]\r\nguodu=1.5\r\n");
    EXPECT_EQ(h->show->FadeSeconds(), 1.5);
    struct Row {
        const char* what;
        std::function<void()> action;
        double fade;
    };
    const Row rows[] = {
        {"the first tick", [&] { h->clock.advance(3000); }, 1.5},
        {"a tick", [&] { h->clock.advance(1000); }, 1.5},
        {"Right", [&] { h->form->HandleKeyDown(Qt::Key_Right); }, 0},
        {"F1", [&] { h->form->HandleKeyDown(Qt::Key_F1); }, 0},
        {"next from afar", [&] { h->show->Do(Command{CommandKind::Next}); }, 0},
        {"steps gathered from afar", [&] {
             h->show->Do(Command{CommandKind::Next}, StepShowing::Gathered);
             h->show->Do(Command{CommandKind::Previous}, StepShowing::Gathered);
         }, 0},
        {"go to from afar", [&] { h->show->Do(Command{CommandKind::GoTo, 2}); }, 0},
        {"restart from afar", [&] { h->show->Do(Command{CommandKind::Restart}); }, 0},
        // The folder watch's restart shows its first picture at the next tick.
        {"the tick after a restart", [&] {
             h->show->Restart();
             h->clock.advance(1000);
         }, 1.5},
    };
    for (const Row& row : rows)
        EXPECT_EQ(fadeOf(row.action), row.fade) << row.what;
}

TEST_F(FadeShow, GuoduThatCannotBeReadIsToldOnceAndCuts)
{
    struct Row {
        const char* sections;
        double fade;
        bool told;
    };
    const Row rows[] = {
        {"", 0, false},
        {"[xiaoguo]\r\nguodu=\r\n", 0, false},
        {"[xiaoguo]\r\nguodu=0\r\n", 0, false},
        {"[xiaoguo]\r\nguodu= 0.25 \r\n", 0.25, false},
        {"[xiaoguo]\r\nguodu=5\r\n", 5, false},
        {"[xiaoguo]\r\nguodu=5.5\r\n", 0, true},
        {"[xiaoguo]\r\nguodu=1,5\r\n", 0, true},
        {"[xiaoguo]\r\nguodu=soft\r\n", 0, true},
        // The key belongs to its own section.
        {"[canshu]\r\nguodu=1\r\n", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sections);
        h.reset();
        start(row.sections);
        // Started a second time (a restart of the window does that): still told once.
        h->show->Start();
        EXPECT_EQ(h->show->FadeSeconds(), row.fade);
        EXPECT_EQ(linesWith("setting [xiaoguo] guodu="), row.told ? 1 : 0) << testing::PrintToString(h->failureLines());
        h->clock.advance(3000);
        EXPECT_EQ(slides.back().fadeSeconds, row.fade);
    }
}

TEST_F(FadeShow, WithoutOpenGLThePicturesCutAndThatIsToldOnce)
{
    start("[xiaoguo]\r\nguodu=1\r\n");
    for (int tick = 0; tick < 3; ++tick) {
        h->clock.advance(tick == 0 ? 3000 : 1000);
        // The picture is on show at once, fitted, with nothing over it.
        EXPECT_EQ(h->show->Snapshot().cursor, tick);
        EXPECT_TRUE(h->form->slideView->HasPicture());
        EXPECT_TRUE(h->form->slideView->isVisible());
        const QWidget* fade = h->form->findChild<QWidget*>(QStringLiteral("fadeView"));
        EXPECT_TRUE(fade == nullptr || !fade->isVisible());
    }
    EXPECT_EQ(linesWith("fades between pictures: no OpenGL on the offscreen platform; the pictures cut instead"), 1)
        << testing::PrintToString(h->screenLines());
}

} // namespace
