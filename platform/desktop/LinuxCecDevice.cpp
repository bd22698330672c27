#include "LinuxCecDevice.h"

#include <linux/cec.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lumivane {

namespace {

// A signal arriving during a blocking call is not a failure, so the call is made again. After any
// other error errno is left for the caller to read.
int ioctlRetrying(int fd, unsigned long request, void* argument)
{
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

// The status is a set of bits and several can be set at once; the first match in this order names
// the problem, and anything else reads "failed".
std::string transmitProblem(std::uint8_t status)
{
    if (status & CEC_TX_STATUS_NACK)
        return "not acknowledged";
    if (status & CEC_TX_STATUS_ARB_LOST)
        return "arbitration lost";
    if (status & CEC_TX_STATUS_LOW_DRIVE)
        return "low drive on the bus";
    if (status & CEC_TX_STATUS_TIMEOUT)
        return "timed out";
    return "failed";
}

} // namespace

std::vector<std::string> LinuxCecDevice::DevicePaths()
{
    std::vector<std::string> paths;
    glob_t found{};
    if (::glob("/dev/cec[0-9]*", 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i)
            paths.emplace_back(found.gl_pathv[i]);
    }
    ::globfree(&found);
    // cec10 after cec9.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        // Shorter names go first: "/dev/cec9" has 9 characters and "/dev/cec10" has 10, whereas
        // plain text order would put the 1 before the 9.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return paths;
}

std::unique_ptr<LinuxCecDevice> LinuxCecDevice::Open(const std::string& path, std::string& problem)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    cec_caps caps{};
    if (ioctlRetrying(fd, CEC_ADAP_G_CAPS, &caps) != 0) {
        // The text is taken before the descriptor is closed, since closing may change errno.
        problem = std::string("not a CEC adapter: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!(caps.capabilities & CEC_CAP_TRANSMIT)) {
        problem = "the adapter cannot transmit";
        ::close(fd);
        return nullptr;
    }
    // The length is bounded by the array, so a name that fills it without a terminator is not read
    // past its end.
    const std::string driver(caps.driver, strnlen(caps.driver, sizeof caps.driver));
    return std::unique_ptr<LinuxCecDevice>(new LinuxCecDevice(path, fd, driver, caps.capabilities));
}

LinuxCecDevice::~LinuxCecDevice()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int LinuxCecDevice::control(unsigned long request, void* argument)
{
    const int result = ioctlRetrying(fd_, request, argument);
    if (result == -1 && errno == ENODEV)
        gone_ = true;
    return result;
}

bool LinuxCecDevice::Gone()
{
    if (gone_)
        return true;
    // The one request that takes no lock of the adapter: it answers at once, even while
    // a worker's transmit waits for the bus.
    cec_caps caps{};
    control(CEC_ADAP_G_CAPS, &caps);
    return gone_;
}

std::string LinuxCecDevice::noAddressProblem()
{
    if (PhysicalAddress() == kCecNoPhysicalAddress)
        return "no logical address (is the HDMI cable in?)";
    return "no logical address (none was free on the bus, or a claim is under way)";
}

std::optional<std::uint8_t> LinuxCecDevice::LogicalAddress(std::string& problem)
{
    // Read at each use: the kernel drops the addresses when the HDMI link goes and claims
    // them again, maybe others, when it comes back.
    cec_log_addrs addresses{};
    if (control(CEC_ADAP_G_LOG_ADDRS, &addresses) != 0) {
        problem = std::strerror(errno);
        return std::nullopt;
    }
    if (addresses.num_log_addrs > 0 && addresses.log_addr[0] != CEC_LOG_ADDR_INVALID)
        return addresses.log_addr[0];
    problem = addresses.num_log_addrs > 0 ? noAddressProblem() : "no logical address";
    return std::nullopt;
}

std::optional<std::uint8_t> LinuxCecDevice::ClaimLogicalAddress(std::string& problem)
{
    // Without an address of its own an adapter cannot send <Standby> (the kernel lets an
    // unconfigured adapter send <Image View On> alone).
    if (!(capabilities_ & CEC_CAP_LOG_ADDRS)) {
        problem = "no logical address, and the adapter's driver sets them";
        return std::nullopt;
    }
    cec_log_addrs addresses{};
    if (control(CEC_ADAP_G_LOG_ADDRS, &addresses) != 0) {
        problem = std::strerror(errno);
        return std::nullopt;
    }
    if (addresses.num_log_addrs > 0) {
        // Configured already, by this program earlier or by another: the kernel claims
        // those addresses itself when it can. Not overwritten.
        if (addresses.log_addr[0] != CEC_LOG_ADDR_INVALID)
            return addresses.log_addr[0];
        problem = noAddressProblem();
        return std::nullopt;
    }
    // Nobody configured the adapter: claim a playback device's address. With a valid
    // physical address this blocks until the claim is done; without one the kernel keeps
    // the request and claims when the HDMI link comes.
    addresses = {};
    addresses.cec_version = CEC_OP_CEC_VERSION_1_4;
    addresses.vendor_id = CEC_VENDOR_ID_NONE;
    addresses.num_log_addrs = 1;
    addresses.log_addr_type[0] = CEC_LOG_ADDR_TYPE_PLAYBACK;
    addresses.primary_device_type[0] = CEC_OP_PRIM_DEVTYPE_PLAYBACK;
    addresses.all_device_types[0] = CEC_OP_ALL_DEVTYPE_PLAYBACK;
    std::strncpy(addresses.osd_name, "Lumivane", sizeof addresses.osd_name - 1);
    if (control(CEC_ADAP_S_LOG_ADDRS, &addresses) != 0) {
        problem = std::string("cannot claim a logical address: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (addresses.log_addr[0] == CEC_LOG_ADDR_INVALID) {
        problem = noAddressProblem();
        return std::nullopt;
    }
    return addresses.log_addr[0];
}

std::uint16_t LinuxCecDevice::PhysicalAddress()
{
    __u16 address = CEC_PHYS_ADDR_INVALID;
    if (control(CEC_ADAP_G_PHYS_ADDR, &address) != 0)
        return kCecNoPhysicalAddress;
    return address;
}

CecExchange LinuxCecDevice::Transmit(const CecMessage& message, std::optional<CecOpcode> reply,
    std::chrono::milliseconds replyWait)
{
    CecExchange exchange;
    if (message.empty() || message.size() > CEC_MAX_MSG_SIZE) {
        exchange.problem = "not a CEC message";
        return exchange;
    }
    cec_msg msg{};
    msg.len = static_cast<__u32>(message.size());
    std::copy(message.begin(), message.end(), msg.msg);
    if (reply) {
        msg.reply = static_cast<__u8>(*reply);
        msg.timeout = static_cast<__u32>(std::max<long long>(1, replyWait.count()));
    }
    if (control(CEC_TRANSMIT, &msg) != 0) {
        exchange.problem = std::strerror(errno);
        return exchange;
    }
    if (!(msg.tx_status & CEC_TX_STATUS_OK)) {
        exchange.problem = transmitProblem(msg.tx_status);
        return exchange;
    }
    exchange.sent = true;
    // The kernel puts the reply (or the <Feature Abort>) in place of the message sent.
    if (reply && (msg.rx_status & CEC_RX_STATUS_OK))
        exchange.reply.assign(msg.msg, msg.msg + std::min<__u32>(msg.len, CEC_MAX_MSG_SIZE));
    return exchange;
}

} // namespace lumivane
