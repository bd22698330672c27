/*
 * Gives tests a scratch folder, whole-file reading and writing, environment variables set for a
 * scope, and a way to run code without root's rights. TempDir removes its folder and ScopedEnv
 * restores its variable on destruction. RunUnprivileged forks, so what the body changes in memory
 * stays in the child and only an exit code comes back.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivane::test {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumivane-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // mkdtemp admits only the owner; this lets a body that RunUnprivileged has moved to another
    // user work here too.
    std::filesystem::permissions(path_, std::filesystem::perms::all);
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Give every folder back its write bit so that removal cannot stop half-way.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    }
    // The iterator visits the contents, not path_ itself.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name)
{
    // Copied, since setenv may invalidate the text getenv returned. If the variable was unset,
    // old_ stays empty and the destructor unsets it.
    if (const char* old = std::getenv(name))
        old_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        ::setenv(name_, old_->c_str(), 1);
    else
        ::unsetenv(name_);
}

int RunUnprivileged(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::geteuid() == 0) {
            // The user is changed last: without root the process could no longer change its
            // groups.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(255);
        }
        int result = 255;
        try {
            result = body();
        } catch (...) {
            result = 254;
        }
        ::_exit(result);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    const int code = WEXITSTATUS(status);
    // 254 stands for an exception and 255 for a failed switch, so a body can report 0 to 253.
    return code >= 254 ? -1 : code;
}

} // namespace lumivane::test
