/*
 * Checks the messages the display power puts on the CEC bus at each closing and opening, and the
 * lines it tells the user. A fake device records what is sent, and a collecting sink records the
 * notes. The first group drives CecDisplayPower directly: Off and On only start the work, so
 * WaitUntilDone comes before the records are compared. The second group goes through
 * DesktopDisplaySleep with the CEC backend alone and polls the fake's record instead. Records grow
 * over a whole test, so each expectation repeats the messages and notes that came before.
 */
#include "CecDisplayBackend.h"
#include "CecDisplayPower.h"
#include "DisplaySleep.h"
#include "FakeCecDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <thread>

using namespace lumivane;
using lumivane::test::FakeCecAdapters;
using lumivane::test::FakeCecDevice;
using namespace std::chrono_literals;

namespace {

// The second value is the pause between wake checks. At 1 ms three checks take a few milliseconds,
// which is why the expected notes say "in 0 s".
constexpr CecTiming kQuick{50ms, 1ms};

// The sink keeps a pointer to this object, so a Notes must outlive the display power it is given
// to. The tests declare it first, so it is destroyed last.
struct Notes {
    std::mutex mutex;
    std::vector<std::string> lines;
    NoteSink Sink()
    {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
    }
    // Returns a copy made under the lock, so a test can compare it while further lines may still
    // come in.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// Turns messages into colon-separated hex for comparison. The first byte holds sender and
// receiver, a digit each: "40:36" goes from address 4 to the TV at 0 with opcode 36, <Standby>; a
// receiver of f is a broadcast.
std::vector<std::string> Texts(const std::vector<CecMessage>& messages)
{
    std::vector<std::string> texts;
    for (const CecMessage& m : messages)
        texts.push_back(CecMessageText(m));
    return texts;
}

struct TvCase {
    const char* what;
    FakeCecDevice::Tv tv;
    // How many power questions the fake TV answers as not yet on: 0 is on at the first check, 1 at
    // the second.
    int wakeChecks;
    std::vector<std::string> sentAtOpening;  // after the standby at closing
    const char* note;                         // "" for none
};

TEST(CecDisplayPower, StandbyAtClosingWakeAndCheckAtOpening)
{
    // Waking takes two messages: <Image View On> to the TV, then a broadcast <Active Source> with
    // physical address 1.0.0.0.
    const std::vector<std::string> wake{"40:04", "4f:82:10:00"};
    // <Give Device Power Status>, the question each wake check asks.
    const std::vector<std::string> check{"40:8f"};
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The wake is repeated once, after the first check that does not find the TV on; later checks
    // only ask. A TV that never wakes thus gets 2 + 1 + 2 + 1 + 1 = 7 messages. One that refuses
    // the question is asked once, since asking again would tell nothing.
    const std::array<TvCase, 5> cases{{
        {"on at the first check", FakeCecDevice::Tv::Wakes, 0, join({wake, check}), ""},
        {"going on at the first check: woken again, on at the second", FakeCecDevice::Tv::Wakes, 1,
            join({wake, check, wake, check}), ""},
        {"never wakes: three checks, one line", FakeCecDevice::Tv::NeverWakes, 0,
            join({wake, check, wake, check, check}),
            "display power: HDMI-CEC on /dev/cec-fake: the TV did not wake (standby after 3 checks in 0 s)"},
        {"never answers", FakeCecDevice::Tv::Silent, 0, join({wake, check, wake, check, check}),
            "display power: HDMI-CEC on /dev/cec-fake: the TV did not wake (no answer after 3 checks in 0 s)"},
        {"refuses the power question", FakeCecDevice::Tv::RefusesStatus, 0, join({wake, check}),
            "display power: HDMI-CEC on /dev/cec-fake: the TV does not report its power status; its wake is not "
            "checked"},
    }};
    for (const TvCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = std::make_shared<FakeCecDevice>(c.tv, c.wakeChecks);
        Notes notes;
        CecDisplayPower power(device, notes.Sink(), kQuick);
        power.Off();
        ASSERT_TRUE(power.WaitUntilDone(5s));
        EXPECT_EQ(Texts(device->Sent()), std::vector<std::string>{"40:36"});
        EXPECT_EQ(device->Status(), CecPowerStatus::Standby);
        power.On();
        ASSERT_TRUE(power.WaitUntilDone(5s));
        // The fake's record still holds the closing's message, so the expected list starts with
        // it.
        std::vector<std::string> expected{"40:36"};
        expected.insert(expected.end(), c.sentAtOpening.begin(), c.sentAtOpening.end());
        EXPECT_EQ(Texts(device->Sent()), expected);
        // No note must become an empty list; a list with one empty string would not match.
        EXPECT_EQ(notes.Lines(), std::string(c.note).empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{c.note});
        // A second closing and opening like the first: a problem is not told again.
        power.Off();
        power.On();
        ASSERT_TRUE(power.WaitUntilDone(5s));
        EXPECT_EQ(notes.Lines().size(), std::string(c.note).empty() ? 0u : 1u);
    }
}

TEST(CecDisplayPower, ABusThatTakesNothingIsToldOnceUntilItTakesAMessageAgain)
{
    auto device = std::make_shared<FakeCecDevice>(FakeCecDevice::Tv::Absent);
    Notes notes;
    CecDisplayPower power(device, notes.Sink(), kQuick);
    power.Off();
    power.On();
    power.Off();
    ASSERT_TRUE(power.WaitUntilDone(5s));
    // The attempts are recorded though nobody acknowledges them. The opening gives up after its
    // first message: neither 4f:82 nor the power question follows 40:04.
    EXPECT_EQ(Texts(device->Sent()), (std::vector<std::string>{"40:36", "40:04", "40:36"}));
    const std::string notTaken = "display power: HDMI-CEC on /dev/cec-fake: <Standby> not sent (not acknowledged)";
    // Three failed uses give one line, which names the message that failed first.
    EXPECT_EQ(notes.Lines(), std::vector<std::string>{notTaken});

    // The TV is back, then gone again: the new failure is told again.
    device->SetTv(FakeCecDevice::Tv::Wakes);
    // This <Standby> is acknowledged, which ends the first failure. Without it the failures below
    // would count as the same one and add no line.
    power.Off();
    ASSERT_TRUE(power.WaitUntilDone(5s));
    device->SetTv(FakeCecDevice::Tv::Absent);
    power.Off();
    // A second failure in a row, so the total stays at two notes and not three.
    power.Off();
    ASSERT_TRUE(power.WaitUntilDone(5s));
    EXPECT_EQ(notes.Lines(), (std::vector<std::string>{notTaken, notTaken}));
}

TEST(CecDisplayPower, TheAddressIsTheAdaptersAsItIsAtEachUse)
{
    // The HDMI link goes (the kernel drops the address) and comes back with another one.
    auto device = std::make_shared<FakeCecDevice>(FakeCecDevice::Tv::Wakes, 0);
    // The claim must fail too, or the display power would get itself a new address once the old
    // one is gone.
    device->SetClaim(std::nullopt, "no logical address (is the HDMI cable in?)");
    Notes notes;
    CecDisplayPower power(device, notes.Sink(), kQuick);
    power.Off();
    ASSERT_TRUE(power.WaitUntilDone(5s));
    EXPECT_EQ(Texts(device->Sent()), std::vector<std::string>{"40:36"});

    device->SetAddress(std::nullopt);
    power.On();
    power.Off();
    ASSERT_TRUE(power.WaitUntilDone(5s));
    EXPECT_EQ(Texts(device->Sent()), std::vector<std::string>{"40:36"}) << "nothing sent without an address";
    const std::string noAddress =
        "display power: HDMI-CEC on /dev/cec-fake: no logical address (is the HDMI cable in?)";
    EXPECT_EQ(notes.Lines(), std::vector<std::string>{noAddress});

    // The sender's digit follows the new address: 40:04 becomes 80:04, and 4f:82 becomes 8f:82.
    device->SetAddress(8);
    power.On();
    ASSERT_TRUE(power.WaitUntilDone(5s));
    EXPECT_EQ(Texts(device->Sent()), (std::vector<std::string>{"40:36", "80:04", "8f:82:10:00", "80:8f"}));

    // Lost once more: told again.
    device->SetAddress(std::nullopt);
    power.Off();
    ASSERT_TRUE(power.WaitUntilDone(5s));
    // One message before the loss and three at address 8; the closing without an address adds
    // none.
    EXPECT_EQ(device->Sent().size(), 4u);
    EXPECT_EQ(notes.Lines(), (std::vector<std::string>{noAddress, noAddress}));
}

struct ClaimCase {
    const char* what;
    // The address a claim yields, or nullopt when it fails, with the reason in problem.
    std::optional<std::uint8_t> claimed;
    const char* problem;
    std::vector<std::string> sent;  // at closing, opening, closing
    std::vector<std::string> notes;
};

TEST(CecDisplayPower, AnAdapterWithoutAnAddressClaimsOneBeforeItSends)
{
    const std::array<ClaimCase, 3> cases{{
        {"claimed as playback device 2", 8, "", {"80:36", "80:04", "8f:82:10:00", "80:8f", "80:36"}, {}},
        {"the claim is refused", std::nullopt, "cannot claim a logical address: Device or resource busy", {},
            {"display power: HDMI-CEC on /dev/cec-fake: cannot claim a logical address: Device or resource busy"}},
        {"the adapter's driver sets the addresses", std::nullopt,
            "no logical address, and the adapter's driver sets them", {},
            {"display power: HDMI-CEC on /dev/cec-fake: no logical address, and the adapter's driver sets them"}},
    }};
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = std::make_shared<FakeCecDevice>(FakeCecDevice::Tv::Wakes, 0);
        device->SetAddress(std::nullopt);
        device->SetClaim(c.claimed, c.problem);
        Notes notes;
        CecDisplayPower power(device, notes.Sink(), kQuick);
        power.Off();
        ASSERT_TRUE(power.WaitUntilDone(5s));
        EXPECT_EQ(device->Claims(), 1);
        // Without an address no <Standby> goes out, so the fake TV is still on.
        EXPECT_EQ(device->Status(), c.claimed ? CecPowerStatus::Standby : CecPowerStatus::On);
        power.On();
        ASSERT_TRUE(power.WaitUntilDone(5s));
        power.Off();
        ASSERT_TRUE(power.WaitUntilDone(5s));
        EXPECT_EQ(Texts(device->Sent()), c.sent);
        EXPECT_EQ(notes.Lines(), c.notes);
        // A claimed address stays the adapter's: claimed once; a refused claim is tried at each use.
        EXPECT_EQ(device->Claims(), c.claimed ? 1 : 3);
    }
}

TEST(CecDisplayPower, AClosingEndsTheWakeCheck)
{
    // Checks 10 s apart: the closing right after the opening must not wait for them.
    auto device = std::make_shared<FakeCecDevice>(FakeCecDevice::Tv::NeverWakes);
    Notes notes;
    CecDisplayPower power(device, notes.Sink(), CecTiming{50ms, 10s});
    power.On();
    power.Off();
    // The 5 s limit is shorter than the 10 s between checks, so this passes only if the closing
    // cuts the wait short.
    ASSERT_TRUE(power.WaitUntilDone(5s));
    // No 40:8f: the first check also comes after the pause, and the closing arrives before it.
    EXPECT_EQ(Texts(device->Sent()), (std::vector<std::string>{"40:04", "4f:82:10:00", "40:36"}));
    // A wake check ended by a closing is no failed wake, so nothing is told.
    EXPECT_TRUE(notes.Lines().empty());
}

} // namespace

namespace {

// Polls the fake's record until it holds count messages or 5 s have passed.
std::vector<std::string> SentOnceThere(const FakeCecDevice& device, std::size_t count)
{
    // 500 rounds of 10 ms make the 5 s. On a timeout the messages there so far are returned, and
    // the caller's comparison fails showing them.
    for (int i = 0; i < 500 && device.Sent().size() < count; ++i)
        std::this_thread::sleep_for(10ms);
    return Texts(device.Sent());
}

// The display service with the CEC backend alone, as the program has it on a system
// without X11 and Wayland.
DesktopDisplaySleep CecAlone(bool wanted, std::shared_ptr<CecAdapters> adapters, const NoteSink& note)
{
    // Filled with push_back because a unique_ptr cannot be copied out of an initializer list.
    std::vector<std::unique_ptr<DisplayBackend>> backends;
    backends.push_back(std::make_unique<CecDisplayBackend>(wanted, std::move(adapters), note));
    return DesktopDisplaySleep(std::move(backends), note);
}

TEST(DisplayPowerWithCec, UsesEachAdapterAndTellsItOnceAtStart)
{
    auto adapters = std::make_shared<FakeCecAdapters>();
    auto first = std::make_shared<FakeCecDevice>();
    auto second = std::make_shared<FakeCecDevice>();
    adapters->Plug("/dev/cec0", first);
    adapters->Plug("/dev/cec1", second);
    // A null device with a reason stands for an adapter that is there but cannot be opened.
    adapters->Plug("/dev/cec2", nullptr, "Permission denied");
    Notes notes;
    {
        // The inner scope ends the service before the notes are compared, while the sink's Notes
        // still lives.
        DesktopDisplaySleep power = CecAlone(true, adapters, notes.Sink());
        EXPECT_EQ(power.Means(),
            "HDMI-CEC on /dev/cec0, HDMI-CEC on /dev/cec1 (HDMI-CEC on /dev/cec2: Permission denied)");
        power.Sleep();
        power.Sleep();  // already off: nothing more
        EXPECT_EQ(SentOnceThere(*first, 1), std::vector<std::string>{"40:36"});
        EXPECT_EQ(SentOnceThere(*second, 1), std::vector<std::string>{"40:36"});
        power.Wake();
        // The exact list also shows that the second Sleep sent nothing: another 40:36 would stand
        // before 40:04. It holds only as long as the wake check's 40:8f has not been sent yet.
        EXPECT_EQ(SentOnceThere(*first, 3), (std::vector<std::string>{"40:36", "40:04", "4f:82:10:00"}));
    }
    // The adapter that cannot be opened is told at start, not again at each closing.
    EXPECT_EQ(notes.Lines(), std::vector<std::string>{"display power: HDMI-CEC on /dev/cec0, HDMI-CEC on /dev/cec1 "
                                                      "(HDMI-CEC on /dev/cec2: Permission denied)"});
}

TEST(DisplayPowerWithCec, FollowsAdaptersThatGoAndComeAtEachClosingAndOpening)
{
    auto adapters = std::make_shared<FakeCecAdapters>();
    auto unplugged = std::make_shared<FakeCecDevice>();
    adapters->Plug("/dev/cec0", unplugged);
    Notes notes;
    DesktopDisplaySleep power = CecAlone(true, adapters, notes.Sink());
    power.Sleep();
    EXPECT_EQ(SentOnceThere(*unplugged, 1), std::vector<std::string>{"40:36"});
    power.Wake();
    EXPECT_EQ(SentOnceThere(*unplugged, 3), (std::vector<std::string>{"40:36", "40:04", "4f:82:10:00"}));

    adapters->Unplug("/dev/cec0");
    // With no adapter left this sends nothing, but the display still counts as off; otherwise the
    // Wake below would have nothing to do.
    power.Sleep();
    // Plugged in again (a new device on the same name), and one more that is new, and one
    // that cannot be opened.
    auto back = std::make_shared<FakeCecDevice>();
    auto added = std::make_shared<FakeCecDevice>();
    adapters->Plug("/dev/cec0", back);
    adapters->Plug("/dev/cec1", added);
    adapters->Plug("/dev/cec2", nullptr, "Permission denied");
    power.Wake();
    // Both new devices get the wake though neither was sent a <Standby>: an opening addresses the
    // adapters present at that moment.
    EXPECT_EQ(SentOnceThere(*back, 2), (std::vector<std::string>{"40:04", "4f:82:10:00"}));
    EXPECT_EQ(SentOnceThere(*added, 2), (std::vector<std::string>{"40:04", "4f:82:10:00"}));
    power.Sleep();
    EXPECT_EQ(SentOnceThere(*back, 3), (std::vector<std::string>{"40:04", "4f:82:10:00", "40:36"}));
    EXPECT_EQ(SentOnceThere(*added, 3), (std::vector<std::string>{"40:04", "4f:82:10:00", "40:36"}));
    // The adapters present at start share one line; later changes get a line each. The adapter
    // that cannot be opened is told once, though a further Sleep follows.
    EXPECT_EQ(notes.Lines(), (std::vector<std::string>{
                                 "display power: HDMI-CEC on /dev/cec0",
                                 "display power: HDMI-CEC on /dev/cec0: the adapter is gone",
                                 "display power: HDMI-CEC on /dev/cec0: adapter found",
                                 "display power: HDMI-CEC on /dev/cec1: adapter found",
                                 "display power: HDMI-CEC on /dev/cec2: Permission denied",
                             }));
}

TEST(DisplayPowerWithCec, TheSettingTurnsCecOff)
{
    auto adapters = std::make_shared<FakeCecAdapters>();
    auto device = std::make_shared<FakeCecDevice>();
    adapters->Plug("/dev/cec0", device);
    Notes notes;
    {
        // The adapter is plugged in and could be opened, so only the false given here keeps the
        // bus silent.
        DesktopDisplaySleep power = CecAlone(false, adapters, notes.Sink());
        power.Sleep();
        power.Wake();
        EXPECT_EQ(power.Means(), "none (HDMI-CEC turned off in the settings)");
    }
    EXPECT_TRUE(device->Sent().empty());
    // The line told at start is the text of Means after the prefix, so the reason for having no
    // means reaches the user too.
    EXPECT_EQ(notes.Lines(), std::vector<std::string>{"display power: none (HDMI-CEC turned off in the settings)"});
}

} // namespace
