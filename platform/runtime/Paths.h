#pragma once
#include <string>

namespace lumivane {

// The full path of the running executable, as the kernel reports it (/proc/self/exe);
// empty when it cannot be read.
std::string ExecutablePath();

// The folder of an executable path with its final "/", followed by "opt.ini"; empty for
// an empty executable path (a settings file that reads as missing and cannot be written).
std::string SettingsFilePath(const std::string& executablePath);

} // namespace lumivane
