#pragma once
// Replacing a file's content in one step: a reader, or a crash at any moment, finds
// either the old file or the new one, never part of it.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lumivane {

// Writes all of bytes to fd, going on after interrupted and short writes. False when a
// write fails or writes nothing (a write that makes no progress would repeat for ever).
bool WriteAll(int fd, std::string_view bytes);

enum class ReplaceResult {
    Replaced,
    NoTemporaryFile,  // the folder takes no new file; nothing was changed
    Failed,           // nothing was changed, and no temporary file is left behind
};

// Writes bytes to a temporary file in path's folder, named tempPrefix and six random
// characters (a hidden name that no reader takes for the file), makes it durable, renames
// it over path and makes the rename durable. The new file keeps the mode of the file it
// replaces, and its owner where this process may give it one (as root); a file made new
// gets newFileMode, or 0666 less the umask when none is given. path itself is replaced:
// a symbolic link there is replaced, not followed.
ReplaceResult ReplaceFileAtomically(const std::string& path, std::string_view bytes, std::string_view tempPrefix,
    std::optional<mode_t> newFileMode = std::nullopt);

} // namespace lumivane
