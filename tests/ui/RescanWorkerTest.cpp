// The folder scans on their worker, over a directory source that can be held: a scan
// that does not end keeps no tick waiting past its bound, no second scan starts while
// one is in flight, and a result that comes late is compared and armed as any other.
#include "UiTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

// Lists a set of names for every folder; while held, every listing waits for release.
class HeldSource final : public DirectorySource {
public:
    bool list(const std::string&, DirListing& out) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++lists_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        for (const std::string& name : names_)
            out.add(name);
        return true;
    }
    bool identify(const std::string&, std::uint64_t&, std::uint64_t&) override { return false; }

    void setNames(std::vector<std::string> names)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        names_ = std::move(names);
    }
    void hold()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    int lists()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lists_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int lists_ = 0;
    std::vector<std::string> names_;
};

// Handles posted events until done() holds, at most two seconds.
template <typename Done>
bool ProcessEventsUntil(Done done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

const TextList kAB = {"a.jpg", "b.jpg"};
const TextList kABC = {"a.jpg", "b.jpg", "c.jpg"};
const TextList kABCD = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};

} // namespace

TEST(RescanWorker, AHeldScanBlocksFurtherScansAndItsLateResultIsComparedAsAnyOther)
{
    ProgramFolder folder;
    folder.writeSettings("正序", "10", "1000", folder.pics.c_str());
    const auto source = std::make_shared<HeldSource>();
    source->setNames({kAB.begin(), kAB.end()});
    WindowHarness h(folder, nullptr, source);
    h.form->ShowWindow();
    ASSERT_EQ(h.show->Snapshot().playlist, kAB);
    ASSERT_EQ(source->lists(), 1);

    // 5 s: a new picture is seen; the countdown of 10 s is armed.
    source->setNames({kABC.begin(), kABC.end()});
    h.clock.advance(5000);
    EXPECT_EQ(source->lists(), 2);
    EXPECT_EQ(h.show->Snapshot().rescanList, kABC);
    EXPECT_TRUE(h.show->Snapshot().restartCountdown.enabled);

    // 10 s: the folder stops answering. The tick leaves its scan in flight and keeps the
    // rescan list as it was.
    source->hold();
    source->setNames({kABCD.begin(), kABCD.end()});
    QElapsedTimer tick;
    tick.start();
    h.clock.advance(5000);
    EXPECT_LT(tick.elapsed(), 1500);  // one wait of its bound, not a hang
    EXPECT_EQ(source->lists(), 3);
    EXPECT_EQ(h.show->Snapshot().rescanList, kABC);

    // 15 s: the countdown copies the list of the last scan that ended, not an empty one;
    // the ticks of 15 s and 20 s start no second scan.
    h.clock.advance(5000);
    EXPECT_EQ(h.show->Snapshot().playlist, kABC);
    EXPECT_EQ(h.show->Snapshot().cursor, -1);
    EXPECT_FALSE(h.show->Snapshot().restartCountdown.enabled);
    h.clock.advance(5000);
    EXPECT_EQ(source->lists(), 3);

    // The folder answers: the late result is compared with the playlist and arms the
    // countdown as a tick would have.
    source->release();
    EXPECT_TRUE(ProcessEventsUntil([&] { return h.show->Snapshot().rescanList == kABCD; }));
    EXPECT_TRUE(h.show->Snapshot().restartCountdown.enabled);
    h.clock.advance(10000);
    EXPECT_EQ(h.show->Snapshot().playlist, kABCD);

    // And the next tick scans again, finds the lists equal and leaves the watch idle.
    const int before = source->lists();
    h.clock.advance(5000);
    EXPECT_GT(source->lists(), before);
    EXPECT_FALSE(h.show->Snapshot().restartCountdown.enabled);
}

TEST(RescanWorker, AShowWhoseScanDoesNotEndStartsEmptyAndTheFolderWatchFillsItLater)
{
    ProgramFolder folder;
    folder.writeSettings("正序", "1", "1000", folder.pics.c_str());
    const auto source = std::make_shared<HeldSource>();
    source->setNames({kAB.begin(), kAB.end()});
    source->hold();
    WindowHarness h(folder, nullptr, source);
    QElapsedTimer shown;
    shown.start();
    h.form->ShowWindow();
    EXPECT_LT(shown.elapsed(), 3000);
    EXPECT_TRUE(h.form->isVisible());
    EXPECT_TRUE(h.show->Snapshot().playlist.empty());
    EXPECT_EQ(h.show->Snapshot().restartDelaySeconds, 1);  // the show handler went on past its scan

    source->release();
    EXPECT_TRUE(ProcessEventsUntil([&] { return h.show->Snapshot().rescanList == kAB; }));
    EXPECT_TRUE(h.show->Snapshot().restartCountdown.enabled);
    h.clock.advance(1000);
    EXPECT_EQ(h.show->Snapshot().playlist, kAB);
}
