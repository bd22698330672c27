#pragma once
// The real file system's folders (PosixDirectorySource) for the picture folder scans, each
// folder that cannot be read told to the failure log, and each one read again told too, so
// that a later failure of it is told anew. What a scan lists through it is unchanged.
#include "FailureLog.h"
#include "FolderScan.h"

#include <cstdint>
#include <string>

namespace lumivane {

class ReportingDirectorySource final : public DirectorySource {
public:
    // log must outlive this source, and every scan worker holding it.
    explicit ReportingDirectorySource(FailureLog& log) : log_(log) {}

    bool list(const std::string& folder, DirListing& out) override;
    bool identify(const std::string& folder, std::uint64_t& device, std::uint64_t& inode) override;

private:
    FailureLog& log_;
};

} // namespace lumivane
