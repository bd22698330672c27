/*
 * Judges from the environment alone, without connecting, whether a session bus can be reached, and
 * marks the bus disabled for this process where it cannot.
 */
#include "SessionBus.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace lumivane {

namespace {

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
constexpr std::string_view kDisabled = "disabled:";

} // namespace

bool SessionBusReachable()
{
    if (const char* address = std::getenv(kAddressVariable); address && *address)
        return std::string_view(address) != kDisabled;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void DisableSessionBusAutolaunch()
{
    // The last argument lets setenv replace a variable that is set but empty, which counts as
    // unreachable too.
    if (!SessionBusReachable())
        ::setenv(kAddressVariable, std::string(kDisabled).c_str(), 1);
}

} // namespace lumivane
