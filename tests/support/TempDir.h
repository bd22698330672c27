#pragma once
// Test support: a temporary folder removed with everything in it, small file helpers,
// and a way to run a check without root's power to ignore file modes.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumivane::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);

// Sets an environment variable (nullptr unsets it) for the life of the object, then puts
// back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs body in a child process as the unprivileged user nobody (uid/gid 65534) when
// this process is root, else as the current user; gives body's result, or -1 when the
// child could not drop its privileges or died.
int RunUnprivileged(const std::function<int()>& body);

} // namespace lumivane::test
