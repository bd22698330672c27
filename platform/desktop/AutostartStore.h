#pragma once
// The programs that start with the user's desktop session: freedesktop autostart
// entries, one file <folder>/<entry name>.desktop per value name. Writing a name again
// replaces its entry, so there is one entry per name.
#include <filesystem>
#include <optional>
#include <string>

namespace lumivane {

class AutostartStore {
public:
    // $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME holds an absolute path, else
    // $HOME/.config/autostart (the home folder from the user database when HOME is unset).
    static std::filesystem::path DefaultFolder();

    explicit AutostartStore(std::filesystem::path folder = DefaultFolder());

    const std::filesystem::path& Folder() const { return folder_; }

    // The file that holds the entry of name (UTF-8). It lies directly inside the folder
    // whatever the name holds: "/", "%", control characters and a leading "." are
    // written as %XX, so different names give different files.
    std::filesystem::path EntryPath(const std::string& name) const;

    // Writes the entry of name that starts the program at programPath, replacing the
    // entry of the same name; missing folders are made (mode 0700). The entry appears
    // whole or not at all. Throws AutostartError "Failed to set data for '<name>'"
    // when the path cannot be written safely (a line break, not UTF-8) or the folder or
    // the file cannot be written.
    void WriteString(const std::string& name, const std::string& programPath) const;

    // The value of the Exec key that runs programPath with no arguments: the path in
    // double quotes with ", `, $ and \ escaped, % doubled, then the string escapes of the
    // file format applied on top. nullopt when the path cannot be written safely.
    static std::optional<std::string> ExecValue(const std::string& programPath);

private:
    std::filesystem::path folder_;
};

} // namespace lumivane
