#include "DisplaySleep.h"

#include <gtest/gtest.h>

#include <array>

using namespace lumivane;

namespace {

using Log = std::vector<std::string>;

// A backend that writes each call, under its name, to a log shared by the list.
class RecordingBackend final : public DisplayBackend {
public:
    // The log is held by reference and the destructor still writes to it, so a test must declare
    // the log before the object that owns the backends.
    RecordingBackend(std::string name, Log& log, PowerMeans means = {})
        : name_(std::move(name)), log_(log), means_(std::move(means))
    {
    }
    ~RecordingBackend() override { record("gone"); }
    PowerMeans Means() const override { return means_; }
    void SetWindow(QWidget* window) override { record(window ? "window" : "no window"); }
    void HoldAwake() override { record("hold"); }
    void ReleaseAwake() override { record("release"); }
    void Off() override { record("off"); }
    void On() override { record("on"); }

private:
    void record(const std::string& call) { log_.push_back(name_ + " " + call); }
    std::string name_;
    Log& log_;
    PowerMeans means_;
};

TEST(DesktopDisplaySleep, AsksEveryBackendInTheOrderOfTheList)
{
    Log log;
    Log notes;
    {
        std::vector<std::unique_ptr<DisplayBackend>> backends;
        backends.push_back(std::make_unique<RecordingBackend>("x11", log));
        backends.push_back(std::make_unique<RecordingBackend>("bus", log));
        backends.push_back(std::make_unique<RecordingBackend>("cec", log));
        DesktopDisplaySleep display(std::move(backends), [&](const std::string& line) {
            notes.push_back(line);
            log.push_back("told");
        });
        // Told first, then held awake at once.
        EXPECT_EQ(log, (Log{"told", "x11 hold", "bus hold", "cec hold"}));
        log.clear();

        // The backend only asks whether the pointer is null, so any address that is not null will
        // do.
        QWidget* const window = reinterpret_cast<QWidget*>(&log);  // passed on, never used
        display.SetWindow(window);
        display.SetWindow(nullptr);
        // The hold is given back everywhere before anything is switched off, and the
        // display is on everywhere before it is held again.
        display.Sleep();
        display.Wake();
        EXPECT_EQ(log, (Log{"x11 window", "bus window", "cec window", "x11 no window", "bus no window", "cec no window",
                           "x11 release", "bus release", "cec release", "x11 off", "bus off", "cec off", "x11 on",
                           "bus on", "cec on", "x11 hold", "bus hold", "cec hold"}));
        log.clear();
    }
    // The log was cleared before the block ended, so this also shows that destruction makes no
    // release or on call.
    EXPECT_EQ(log, (Log{"x11 gone", "bus gone", "cec gone"}));
    EXPECT_EQ(notes, Log{"display power: none"});
}

struct MeansCase {
    const char* what;
    // Each entry holds two lists: the means a backend uses, then those it did not find. The
    // expected line joins the first lists in backend order and puts the second ones together in
    // brackets at the end.
    std::vector<PowerMeans> backends;
    const char* line;
};

TEST(DesktopDisplaySleep, TellsWhatSwitchesTheDisplayAndWhatWasNotFoundOnceAtStart)
{
    // The size is written out, so it has to grow with a new row.
    const std::array<MeansCase, 5> cases{{
        {"no backend", {}, "display power: none"},
        {"a backend that only keeps awake", {{}}, "display power: none"},
        {"used by one, missing in the next", {{{"X11 DPMS"}, {}}, {{}, {"no HDMI-CEC adapter"}}},
            "display power: X11 DPMS (no HDMI-CEC adapter)"},
        {"nothing used", {{{}, {"the compositor offers no output power control"}}, {{}, {"no HDMI-CEC adapter"}}},
            "display power: none (the compositor offers no output power control, no HDMI-CEC adapter)"},
        {"several of one backend, in its order",
            {{{"X11 DPMS"}, {}}, {{"HDMI-CEC on /dev/cec0", "HDMI-CEC on /dev/cec1"}, {"HDMI-CEC on /dev/cec2: busy"}}},
            "display power: X11 DPMS, HDMI-CEC on /dev/cec0, HDMI-CEC on /dev/cec1 (HDMI-CEC on /dev/cec2: busy)"},
    }};
    for (const MeansCase& c : cases) {
        SCOPED_TRACE(c.what);
        Log log;
        std::vector<std::unique_ptr<DisplayBackend>> backends;
        for (const PowerMeans& means : c.backends)
            backends.push_back(std::make_unique<RecordingBackend>("b", log, means));
        Log notes;
        DesktopDisplaySleep display(std::move(backends), [&](const std::string& line) { notes.push_back(line); });
        EXPECT_EQ(notes, Log{c.line});
        EXPECT_EQ("display power: " + display.Means(), c.line);
        display.Sleep();
        display.Wake();
        // Sleeping and waking must not tell the line again.
        EXPECT_EQ(notes.size(), 1u);
    }
}

} // namespace
