/*
 * Builds the new content in a temporary file beside the target and renames it into place only once
 * mode, owner and data are settled. The flag ok carries the outcome through these steps, so a
 * failure skips the later ones, and any failure up to the rename ends in removing the temporary
 * file.
 */
#include "AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {

bool WriteAll(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ReplaceResult ReplaceFileAtomically(const std::string& path, std::string_view bytes, std::string_view tempPrefix,
    std::optional<mode_t> newFileMode)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    // The same folder means the same file system, which rename needs: "a/b" with prefix ".t" gives
    // "a/.tXXXXXX".
    std::string temp = (slash == std::string::npos ? std::string() : folder) + std::string(tempPrefix) + "XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return ReplaceResult::NoTemporaryFile;

    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    bool ok = WriteAll(fd, bytes);
    if (ok && exists) {
        ok = ::fchmod(fd, st.st_mode & 07777) == 0;
        if (ok && ::geteuid() == 0)
            ok = ::fchown(fd, st.st_uid, st.st_gid) == 0;
    } else if (ok) {
        mode_t mode = 0;
        if (newFileMode) {
            mode = *newFileMode;
        } else {
            // The umask can only be read by setting it, so the second call puts it back; 022 gives
            // mode 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ok = ::fchmod(fd, mode) == 0;
    }
    // Synced before the rename, or a crash could leave the new name on incomplete data.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when ok is already false.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return ReplaceResult::Failed;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return ReplaceResult::Replaced;
}

} // namespace lumivane
