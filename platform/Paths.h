#pragma once
#include <string>

namespace lumivane {

// The full path of the running executable, as the kernel reports it (/proc/self/exe).
std::string ExecutablePath();

// The folder of an executable path with its final "/", followed by "opt.ini".
std::string SettingsFilePath(const std::string& executablePath);

} // namespace lumivane
