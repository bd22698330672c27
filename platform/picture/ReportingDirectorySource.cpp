/*
 * Passes folder calls on to PosixDirectorySource and reports how each listing went to the failure
 * log; identify reports nothing.
 */
#include "ReportingDirectorySource.h"

#include <cerrno>
#include <cstring>

namespace lumivane {

bool ReportingDirectorySource::list(const std::string& folder, DirListing& out)
{
    // Cleared so that a failure that sets no errno is told as "cannot be read", not with an older
    // reason.
    errno = 0;
    const bool ok = PosixDirectorySource().list(folder, out);
    // Saved before the log calls, which may change errno.
    const int error = errno;
    if (ok)
        log_.Forget(FailureKind::Folder, folder);
    else
        log_.Tell(FailureKind::Folder, {folder, error != 0 ? std::strerror(error) : "cannot be read"});
    return ok;
}

bool ReportingDirectorySource::identify(const std::string& folder, std::uint64_t& device, std::uint64_t& inode)
{
    return PosixDirectorySource().identify(folder, device, inode);
}

} // namespace lumivane
