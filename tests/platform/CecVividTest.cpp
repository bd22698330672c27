// The CEC backend on the kernel's own CEC framework: the vivid driver's emulated HDMI
// output and input, each with a CEC adapter on one emulated bus. The input's adapter
// plays the TV here (logical address 0, answering the power question as a TV does); the
// display power drives the output's adapter through LinuxCecDevice. Skipped, with the
// reason, where the kernel has no vivid adapters (most containers: no module loading).
#include "CecDisplayPower.h"
#include "LinuxCecDevice.h"

#include <gtest/gtest.h>

#include <linux/cec.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace lumivane;
using namespace std::chrono_literals;

namespace {

// Device paths of the two ends of the bus. FindVivid hands this out only with both paths filled
// in, so its users need not test them for being empty.
struct VividAdapters {
    std::string tvPath;      // the HDMI input's adapter
    std::string sourcePath;  // the HDMI output's adapter
};

// Asks the adapter for its capabilities and takes both names from the one answer. A device that
// cannot be opened or queried gives an empty name and leaves driver untouched, so the caller must
// pass in a fresh string.
std::string AdapterName(const std::string& path, std::string& driver)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return {};
    cec_caps caps{};
    const bool ok = ::ioctl(fd, CEC_ADAP_G_CAPS, &caps) == 0;
    ::close(fd);
    if (!ok)
        return {};
    // The kernel's names sit in fixed arrays. strnlen keeps the copy inside the array even where a
    // name fills it without a terminating zero.
    driver.assign(caps.driver, strnlen(caps.driver, sizeof caps.driver));
    return std::string(caps.name, strnlen(caps.name, sizeof caps.name));
}

// Goes through the CEC devices and keeps the first vivid input and the first vivid output. One
// without the other is no bus to test on and counts as nothing found, which makes the test skip.
std::optional<VividAdapters> FindVivid()
{
    VividAdapters found;
    for (const std::string& path : LinuxCecDevice::DevicePaths()) {
        std::string driver;
        const std::string name = AdapterName(path, driver);
        // An adapter that could not be queried left driver empty and drops out here too.
        if (driver != "vivid")
            continue;
        if (name.find("vid-cap") != std::string::npos && found.tvPath.empty())
            found.tvPath = path;
        else if (name.find("vid-out") != std::string::npos && found.sourcePath.empty())
            found.sourcePath = path;
    }
    if (found.tvPath.empty() || found.sourcePath.empty())
        return std::nullopt;
    return found;
}

// Leaves the adapter as nobody configured it, as after boot: the display power has to
// claim its address.
bool Unconfigure(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    cec_log_addrs none{};
    const bool done = ::ioctl(fd, CEC_ADAP_S_LOG_ADDRS, &none) == 0;
    ::close(fd);
    return done;
}

// A TV on an adapter: claims logical address 0, follows the bus alone, and answers
// <Give Device Power Status> with its state, which <Standby> and <Image View On> set.
class EmulatedTv {
public:
    explicit EmulatedTv(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC))
    {
        if (fd_ < 0)
            return;
        // The descriptor is blocking, so the ioctl returns after the claim is settled and
        // log_addr[0] can be read at once. It is compared with the TV's address because a claim
        // can succeed with another address when 0 is taken.
        cec_log_addrs addresses{};
        addresses.cec_version = CEC_OP_CEC_VERSION_1_4;
        addresses.vendor_id = CEC_VENDOR_ID_NONE;
        addresses.num_log_addrs = 1;
        addresses.log_addr_type[0] = CEC_LOG_ADDR_TYPE_TV;
        addresses.primary_device_type[0] = CEC_OP_PRIM_DEVTYPE_TV;
        addresses.all_device_types[0] = CEC_OP_ALL_DEVTYPE_TV;
        std::strncpy(addresses.osd_name, "TV", sizeof addresses.osd_name - 1);
        // As a follower this descriptor receives the requests that other devices send. Exclusive
        // keeps other descriptors of the adapter from following as well.
        __u32 mode = CEC_MODE_INITIATOR | CEC_MODE_EXCL_FOLLOWER;
        ready_ = ::ioctl(fd_, CEC_ADAP_S_LOG_ADDRS, &addresses) == 0 && addresses.log_addr[0] == CEC_LOG_ADDR_TV
            && ::ioctl(fd_, CEC_S_MODE, &mode) == 0;
        // Started last, when the descriptor is configured and the members that serve() uses exist.
        // After a failure no thread runs and Ready() stays false.
        if (ready_)
            thread_ = std::thread([this] { serve(); });
    }
    ~EmulatedTv()
    {
        // The order matters: the thread uses fd_, so it is joined before the descriptor is closed.
        // That takes about 100 ms at most when the bus is quiet. The empty address list then gives
        // logical address 0 back, so a later run can claim it.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0) {
            cec_log_addrs none{};
            ::ioctl(fd_, CEC_ADAP_S_LOG_ADDRS, &none);
            ::close(fd_);
        }
    }
    bool Ready() const { return ready_; }
    bool On() const { return on_; }
    std::vector<std::uint8_t> Opcodes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return opcodes_;
    }

private:
    // The TV's thread: takes one message at a time, records its opcode, then changes state or
    // answers.
    void serve()
    {
        while (!stop_) {
            cec_msg msg{};
            // Milliseconds. The wait ends even on a silent bus, so stop_ is looked at again.
            msg.timeout = 100;
            // A message of one byte is a poll: it has a header but no opcode in msg[1].
            if (::ioctl(fd_, CEC_RECEIVE, &msg) != 0 || msg.len < 2)
                continue;
            {
                // Recorded before any reply goes out, so a sender that has its answer will find
                // the request in Opcodes(). The lock is released before the transmit.
                std::lock_guard<std::mutex> lock(mutex_);
                opcodes_.push_back(msg.msg[1]);
            }
            switch (msg.msg[1]) {
            case CEC_MSG_STANDBY:
                on_ = false;
                break;
            case CEC_MSG_IMAGE_VIEW_ON:
                on_ = true;
                break;
            case CEC_MSG_GIVE_DEVICE_POWER_STATUS: {
                cec_msg reply{};
                reply.len = 3;
                // The header holds the sender in the high four bits and the receiver in the low
                // four. A question from address 4 to the TV arrives as 0x40 and is answered with
                // 0x04.
                reply.msg[0] = static_cast<__u8>((CEC_LOG_ADDR_TV << 4) | (msg.msg[0] >> 4));
                reply.msg[1] = CEC_MSG_REPORT_POWER_STATUS;
                reply.msg[2] = on_ ? CEC_OP_POWER_STATUS_ON : CEC_OP_POWER_STATUS_STANDBY;
                ::ioctl(fd_, CEC_TRANSMIT, &reply);
                break;
            }
            default:
                break;
            }
        }
    }

    int fd_ = -1;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    // Starts on, so that the first <Standby> makes a visible change. Atomic because the test reads
    // it while serve() writes it.
    std::atomic<bool> on_{true};
    std::mutex mutex_;
    std::vector<std::uint8_t> opcodes_;
    std::thread thread_;
};

TEST(CecOnTheKernelsVividAdapters, StandbyAndWakeReachTheTvAndItsWakeIsChecked)
{
    const std::optional<VividAdapters> vivid = FindVivid();
    if (!vivid) {
        GTEST_SKIP() << (std::filesystem::exists("/sys/module/vivid")
                ? "the vivid module is loaded without CEC adapters (load it with an HDMI input and output)"
                : "no vivid CEC adapters: this kernel has not loaded the vivid driver (modprobe vivid "
                  "needs the module and the right to load it, which containers lack)");
    }
    EmulatedTv tv(vivid->tvPath);
    ASSERT_TRUE(tv.Ready()) << "the TV side could not claim logical address 0 on " << vivid->tvPath;
    ASSERT_TRUE(Unconfigure(vivid->sourcePath)) << vivid->sourcePath;
    std::string problem;
    std::shared_ptr<LinuxCecDevice> source = LinuxCecDevice::Open(vivid->sourcePath, problem);
    ASSERT_TRUE(source) << problem;
    EXPECT_FALSE(source->LogicalAddress(problem)) << "unconfigured";

    std::vector<std::string> notes;
    std::mutex notesMutex;
    CecDisplayPower power(source, [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(notesMutex);
        notes.push_back(line);
    }, CecTiming{1000ms, 200ms});
    power.Off();
    ASSERT_TRUE(power.WaitUntilDone(10s));
    EXPECT_FALSE(tv.On()) << "<Standby> reached the TV";
    power.On();
    ASSERT_TRUE(power.WaitUntilDone(10s));
    EXPECT_TRUE(tv.On()) << "<Image View On> reached the TV";
    const std::vector<std::uint8_t> seen = tv.Opcodes();
    EXPECT_NE(std::find(seen.begin(), seen.end(), CEC_MSG_ACTIVE_SOURCE), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), CEC_MSG_GIVE_DEVICE_POWER_STATUS), seen.end());
    // The address claimed before the <Standby>: a playback device's.
    const std::optional<std::uint8_t> claimed = source->LogicalAddress(problem);
    ASSERT_TRUE(claimed) << problem;
    EXPECT_TRUE(*claimed == CEC_LOG_ADDR_PLAYBACK_1 || *claimed == CEC_LOG_ADDR_PLAYBACK_2
        || *claimed == CEC_LOG_ADDR_PLAYBACK_3) << int(*claimed);
    EXPECT_FALSE(source->Gone());
    std::lock_guard<std::mutex> lock(notesMutex);
    EXPECT_TRUE(notes.empty()) << notes.front();
}

} // namespace
