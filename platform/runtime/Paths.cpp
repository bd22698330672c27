#include "Paths.h"

#include <climits>
#include <unistd.h>

namespace lumivane {

std::string ExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string SettingsFilePath(const std::string& executablePath)
{
    // An unknown executable path names no file: never one in the current directory.
    if (executablePath.empty())
        return {};
    const std::size_t slash = executablePath.rfind('/');
    return (slash == std::string::npos ? std::string() : executablePath.substr(0, slash + 1)) + "opt.ini";
}

} // namespace lumivane
