/*
 * Condenses one stat call into a stamp whose fields can be compared to notice a changed or
 * replaced file.
 */
#include "FileStamp.h"

#include <sys/stat.h>

#include <ctime>

namespace lumivane {

namespace {

std::int64_t Nanoseconds(const timespec& t)
{
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

std::optional<FileStamp> StampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

} // namespace lumivane
