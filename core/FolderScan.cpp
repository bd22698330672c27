#include "FolderScan.h"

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
std::vector<std::uint32_t> sortedOrder(const DirListing& listing)
{
    const std::size_t count = listing.entries.size();
    std::string keys = listing.names;
    for (char& c : keys)
        c = lowerAscii(c);
    const auto key = [&](std::size_t i) {
        const DirListing::Entry& e = listing.entries[i];
        return std::string_view(keys.data() + e.nameStart, e.nameLength);
    };

    std::size_t shared = count == 0 ? 0 : key(0).size();
    const std::string_view first = count == 0 ? std::string_view() : key(0);
    for (std::size_t i = 1; i < count && shared > 0; ++i) {
        const std::string_view k = key(i);
        const std::size_t n = std::min(shared, k.size());
        std::size_t j = 0;
        while (j < n && k[j] == first[j])
            ++j;
        shared = j;
    }

    struct SortKey {
        std::uint64_t head;
        std::uint32_t index;
    };
    std::vector<SortKey> order(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view k = key(i);
        std::uint64_t head = 0;
        for (std::size_t j = shared; j < shared + 8; ++j)
            head = (head << 8) | (j < k.size() ? static_cast<unsigned char>(k[j]) : 0u);
        order[i] = SortKey{head, static_cast<std::uint32_t>(i)};
    }
    std::sort(order.begin(), order.end(), [&](const SortKey& a, const SortKey& b) {
        if (a.head != b.head)
            return a.head < b.head;
        if (const int c = key(a.index).compare(key(b.index)); c != 0)
            return c < 0;
        return listing.name(listing.entries[a.index]) < listing.name(listing.entries[b.index]);
    });

    std::vector<std::uint32_t> indices(count);
    for (std::size_t i = 0; i < count; ++i)
        indices[i] = order[i].index;
    return indices;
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
            if (!MatchesPicturePattern(name))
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

void scanFolder(const std::string& folder, TextList& list, DirectorySource& source, std::vector<DirId>& descent)
{
    DirListing listing;
    if (!source.list(folder, listing))
        return;
    // Room for the whole folder at once (the rescan list keeps its room from the last
    // tick), growing by doubling so that many nested folders stay linear.
    const std::size_t needed = list.size() + listing.entries.size();
    if (list.capacity() < needed)
        list.reserve(std::max(needed, 2 * list.capacity()));
    // The names are made in list order, so walking the list later walks memory in order.
    for (const std::uint32_t i : sortedOrder(listing)) {
        const DirListing::Entry& entry = listing.entries[i];
        if (!entry.isDirectory) {
            list.emplace_back(listing.name(entry));
            continue;
        }
        const DirId id{entry.device, entry.inode};
        if (std::find(descent.begin(), descent.end(), id) != descent.end())
            continue;  // a link back into the path being scanned
        descent.push_back(id);
        scanFolder(folder + std::string(listing.name(entry)) + "/", list, source, descent);
        descent.pop_back();
    }
}

} // namespace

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
    static PosixSource source;
    return source;
}

bool MatchesPicturePattern(std::string_view name)
{
    if (name.size() < 4)
        return false;
    const std::string_view ext = name.substr(name.size() - 4);
    return ext[0] == '.' && lowerAscii(ext[1]) == 'j' && lowerAscii(ext[2]) == 'p' && lowerAscii(ext[3]) == 'g';
}

void ScanPictureFolder(const std::string& path, TextList& list, DirectorySource& source)
{
    if (path.empty())
        return;
    const std::string folder = path.back() == '/' ? path : path + "/";
    std::vector<DirId> descent;
    DirId root{};
    if (source.identify(folder, root.device, root.inode))
        descent.push_back(root);
    scanFolder(folder, list, source, descent);
}

} // namespace lumivane
