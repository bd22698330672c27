#pragma once
// What identifies one state of a file's content without reading it.
#include <cstdint>
#include <optional>
#include <string>

namespace lumivane {

struct FileStamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;  // since the epoch
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path (links followed); none when it cannot be read. A stat
// can hang on a share that stopped answering: not for the GUI thread.
std::optional<FileStamp> StampOf(const std::string& path);

} // namespace lumivane
