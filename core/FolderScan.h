#pragma once
// The picture folder scan: appends the bare names of a folder's picture entries (by
// default "*.jpg"; the kinds opt.ini asks for) to a list, descending into sub-folders
// whose own names match, depth first.
#include "TextList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

// The kinds of picture a scan lists, by file name extension: a name matches when it ends
// in "." and one of them, letter case ignored. The default is "jpg" alone.
class PictureKinds {
public:
    PictureKinds();
    // extensions: without the dot, in lower case; an empty list is the default.
    explicit PictureKinds(std::vector<std::string> extensions);
    bool Matches(std::string_view name) const;
    const std::vector<std::string>& Extensions() const { return extensions_; }
    bool operator==(const PictureKinds&) const = default;

private:
    std::vector<std::string> extensions_;
};

// The extensions of a comma list such as "jpg, .PNG,webp": each item without the spaces
// around it and a leading dot, in lower case, the first of each kept in order; empty
// items are left out.
std::vector<std::string> ParsePictureExtensions(std::string_view list);

// One folder's matching entries as the directory-reading seam gives them: the names lie
// back to back in one buffer, so a listing of 100,000 entries costs a few allocations,
// not one per name. Each name is one path component (at most 255 bytes on Linux).
struct DirListing {
    struct Entry {
        std::size_t nameStart = 0;
        std::size_t nameLength = 0;
        bool isDirectory = false;  // after following a symbolic link
        // Identity of a directory entry's target, used to end the descent on link loops.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    std::string names;
    std::vector<Entry> entries;
    // The names a source lists: the scan's kinds.
    PictureKinds kinds;

    // Appends an entry named `name`; gives it for the caller to fill in the rest.
    Entry& add(std::string_view name);
    std::string_view name(const Entry& entry) const { return std::string_view(names).substr(entry.nameStart, entry.nameLength); }
};

// The directory-reading seam. list() appends to `out` the entries of `folder` whose
// names match out.kinds ("." and ".." never), in any order, and gives false when the
// folder cannot be read at all (missing, not a folder, unreadable).
class DirectorySource {
public:
    virtual ~DirectorySource() = default;
    virtual bool list(const std::string& folder, DirListing& out) = 0;
    // Identity of the folder itself; false when it cannot be determined.
    virtual bool identify(const std::string& folder, std::uint64_t& device, std::uint64_t& inode) = 0;
};

// opendir/readdir over the real file system.
DirectorySource& PosixDirectorySource();

// True when name ends in ".jpg", letter case ignored: PictureKinds().Matches(name).
bool MatchesPicturePattern(std::string_view name);

// ScanPictureFolder: an empty path lists nothing. Entries of each folder come sorted by
// name compared case-insensitively (ties byte by byte), so two scans of an unchanged
// folder agree. A matching directory is not listed but scanned in place; one reached
// twice on the same descent (a link loop) is not entered again. Never fails: an
// unreadable folder adds nothing.
void ScanPictureFolder(const std::string& path, TextList& list, DirectorySource& source = PosixDirectorySource(),
    const PictureKinds& kinds = PictureKinds());

// The same scan with its working buffers kept from one scan to the next, for a folder
// scanned again and again: the listings, their sorted orders and, with Replace, the
// names already in the list are reused, so once the first scan has sized them a rescan
// of an unchanged folder asks the heap for nothing. The buffers stay as large as the
// largest folder scanned (about 100 bytes per entry). One thread at a time.
class FolderScanner {
public:
    explicit FolderScanner(PictureKinds kinds = PictureKinds());
    ~FolderScanner();
    FolderScanner(const FolderScanner&) = delete;
    FolderScanner& operator=(const FolderScanner&) = delete;

    // As ScanPictureFolder: appends to list.
    void Append(const std::string& path, TextList& list, DirectorySource& source = PosixDirectorySource());
    // list becomes the scan of path, its old names overwritten in place.
    void Replace(const std::string& path, TextList& list, DirectorySource& source = PosixDirectorySource());

private:
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

} // namespace lumivane
