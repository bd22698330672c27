#include "FolderScan.h"

#include "TextTrim.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The order of one folder's entries: names compared with ASCII letters folded to lower
// case (a shorter name first when it is a prefix of the other), ties byte by byte.
//
// Folding inside every comparison made the sort cost more than reading the folder, so
// the whole name buffer is folded once. Names in a picture folder mostly share a long
// start ("IMG_", "photo_2024-05-17_0"); the sort skips what all keys share and first
// compares the next 8 bytes packed big-endian into one integer, which settles nearly
// every comparison. Zero padding keeps a shorter key first, as no name holds a NUL byte.
//
// Each sorted entry carries what the scan needs next, so walking the result does not
// jump around the listing.
struct SortedEntry {
    std::uint64_t head;  // see above
    std::size_t nameStart;
    std::uint32_t index;        // into listing.entries
    std::uint16_t nameLength;   // a file name is at most a few hundred bytes
    bool isDirectory;
};

// One folder level's working buffers, kept for the next scan.
struct LevelBuffers {
    DirListing listing;
    std::string keys;
    std::vector<SortedEntry> order;
};

// Sorts level.listing into level.order.
void sortEntries(LevelBuffers& level)
{
    const DirListing& listing = level.listing;
    const std::size_t count = listing.entries.size();
    std::string& keys = level.keys;
    keys.assign(listing.names);
    for (char& c : keys)
        c = lowerAscii(c);

    std::size_t shared = 0;
    if (count > 0) {
        const DirListing::Entry& e = listing.entries[0];
        const std::string_view first(keys.data() + e.nameStart, e.nameLength);
        shared = first.size();
        for (std::size_t i = 1; i < count && shared > 0; ++i) {
            const DirListing::Entry& other = listing.entries[i];
            const std::size_t n = std::min(shared, other.nameLength);
            const char* k = keys.data() + other.nameStart;
            std::size_t j = 0;
            while (j < n && k[j] == first[j])
                ++j;
            shared = j;
        }
    }

    std::vector<SortedEntry>& order = level.order;
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const DirListing::Entry& e = listing.entries[i];
        const char* k = keys.data() + e.nameStart;
        std::uint64_t head = 0;
        for (std::size_t j = shared; j < shared + 8; ++j)
            head = (head << 8) | (j < e.nameLength ? static_cast<unsigned char>(k[j]) : 0u);
        order[i] = SortedEntry{
            head, e.nameStart, static_cast<std::uint32_t>(i), static_cast<std::uint16_t>(e.nameLength), e.isDirectory};
    }
    const auto text = [](const std::string& buffer, const SortedEntry& e) {
        return std::string_view(buffer.data() + e.nameStart, e.nameLength);
    };
    std::sort(order.begin(), order.end(), [&](const SortedEntry& a, const SortedEntry& b) {
        if (a.head != b.head)
            return a.head < b.head;
        if (const int c = text(keys, a).compare(text(keys, b)); c != 0)
            return c < 0;
        return text(listing.names, a) < text(listing.names, b);
    });
}

class PosixSource final : public DirectorySource {
public:
    bool list(const std::string& folder, DirListing& out) override
    {
        const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            return false;
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            ::close(dirFd);
            return false;
        }
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name(e->d_name);
            if (!out.kinds.Matches(name))
                continue;  // "." and ".." never match
            DirListing::Entry& entry = out.add(name);
            // A regular file needs no stat; only what may lead to a folder is looked at.
            const bool mayBeDirectory = e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
            if (mayBeDirectory) {
                struct stat st {};
                if (::fstatat(dirFd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
                    entry.isDirectory = true;
                    entry.device = st.st_dev;
                    entry.inode = st.st_ino;
                }
            }
        }
        ::closedir(dir);
        return true;
    }

    bool identify(const std::string& folder, std::uint64_t& device, std::uint64_t& inode) override
    {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return false;
        device = st.st_dev;
        inode = st.st_ino;
        return true;
    }
};

struct DirId {
    std::uint64_t device, inode;
    bool operator==(const DirId&) const = default;
};

// Fills a list from position `used` on, overwriting the names already there before
// adding new ones.
struct ListFiller {
    TextList& list;
    std::size_t used;

    void reserveFor(std::size_t more)
    {
        // Room for the whole folder at once, growing by doubling so that many nested
        // folders stay linear.
        const std::size_t needed = used + more;
        if (list.capacity() < needed)
            list.reserve(std::max(needed, 2 * list.capacity()));
    }
    void add(std::string_view name)
    {
        if (used < list.size())
            list[used].assign(name);
        else
            list.emplace_back(name);
        ++used;
    }
};

} // namespace

struct FolderScanner::Buffers {
    PictureKinds kinds;
    // One set per folder depth below the scanned path; a nested folder is scanned while
    // its parent's order is being walked.
    std::vector<std::unique_ptr<LevelBuffers>> byDepth;
    std::vector<DirId> descent;

    void scanFolder(const std::string& folder, ListFiller& out, DirectorySource& source, std::size_t depth)
    {
        if (byDepth.size() <= depth)
            byDepth.push_back(std::make_unique<LevelBuffers>());
        LevelBuffers& level = *byDepth[depth];
        level.listing.names.clear();
        level.listing.entries.clear();
        level.listing.kinds = kinds;
        if (!source.list(folder, level.listing))
            return;
        out.reserveFor(level.listing.entries.size());
        sortEntries(level);
        for (const SortedEntry& sorted : level.order) {
            const std::string_view name(level.listing.names.data() + sorted.nameStart, sorted.nameLength);
            if (!sorted.isDirectory) {
                out.add(name);
                continue;
            }
            const DirListing::Entry& entry = level.listing.entries[sorted.index];
            const DirId id{entry.device, entry.inode};
            if (std::find(descent.begin(), descent.end(), id) != descent.end())
                continue;  // a link back into the path being scanned
            descent.push_back(id);
            scanFolder(folder + std::string(name) + "/", out, source, depth + 1);
            descent.pop_back();
        }
    }

    void scan(const std::string& path, ListFiller& out, DirectorySource& source)
    {
        if (path.empty())
            return;
        const std::string folder = path.back() == '/' ? path : path + "/";
        descent.clear();
        DirId root{};
        if (source.identify(folder, root.device, root.inode))
            descent.push_back(root);
        scanFolder(folder, out, source, 0);
    }
};

DirListing::Entry& DirListing::add(std::string_view name)
{
    Entry& entry = entries.emplace_back();
    entry.nameStart = names.size();
    entry.nameLength = name.size();
    names.append(name);
    return entry;
}

DirectorySource& PosixDirectorySource()
{
    // Never destroyed: a scan worker left behind in a read that never ended may still
    // reach it while the program's statics are being destroyed at exit.
    static PosixSource* const source = new PosixSource;
    return *source;
}

PictureKinds::PictureKinds() : extensions_{"jpg"} {}

PictureKinds::PictureKinds(std::vector<std::string> extensions) : extensions_(std::move(extensions))
{
    if (extensions_.empty())
        extensions_ = {"jpg"};
}

bool PictureKinds::Matches(std::string_view name) const
{
    for (const std::string& ext : extensions_) {
        if (name.size() < ext.size() + 1 || name[name.size() - ext.size() - 1] != '.')
            continue;
        const std::string_view tail = name.substr(name.size() - ext.size());
        if (std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) { return lowerAscii(a) == b; }))
            return true;
    }
    return false;
}

bool MatchesPicturePattern(std::string_view name)
{
    static const PictureKinds* const jpg = new PictureKinds;
    return jpg->Matches(name);
}

std::vector<std::string> ParsePictureExtensions(std::string_view list)
{
    std::vector<std::string> extensions;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string_view item = TrimBlanks(list.substr(start, comma - start));
        start = comma + 1;
        if (!item.empty() && item.front() == '.')
            item.remove_prefix(1);
        if (item.empty())
            continue;
        std::string ext(item);
        for (char& c : ext)
            c = lowerAscii(c);
        if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end())
            extensions.push_back(std::move(ext));
    }
    return extensions;
}

void ScanPictureFolder(const std::string& path, TextList& list, DirectorySource& source, const PictureKinds& kinds)
{
    FolderScanner(kinds).Append(path, list, source);
}

FolderScanner::FolderScanner(PictureKinds kinds) : buffers_(std::make_unique<Buffers>())
{
    buffers_->kinds = std::move(kinds);
}
FolderScanner::~FolderScanner() = default;

void FolderScanner::Append(const std::string& path, TextList& list, DirectorySource& source)
{
    ListFiller out{list, list.size()};
    buffers_->scan(path, out, source);
}

void FolderScanner::Replace(const std::string& path, TextList& list, DirectorySource& source)
{
    ListFiller out{list, 0};
    buffers_->scan(path, out, source);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(out.used), list.end());
}

} // namespace lumivane
