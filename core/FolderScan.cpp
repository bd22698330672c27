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

bool nameLess(const DirEntry& a, const DirEntry& b)
{
    const std::string& x = a.name;
    const std::string& y = b.name;
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto cx = static_cast<unsigned char>(lowerAscii(x[i]));
        const auto cy = static_cast<unsigned char>(lowerAscii(y[i]));
        if (cx != cy)
            return cx < cy;
    }
    if (x.size() != y.size())
        return x.size() < y.size();
    return x < y;
}

class PosixSource final : public DirectorySource {
public:
    bool list(const std::string& folder, std::vector<DirEntry>& out) override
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
            DirEntry entry;
            entry.name.assign(name);
            bool mayBeDirectory = e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
            if (mayBeDirectory) {
                struct stat st {};
                if (::fstatat(dirFd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
                    entry.isDirectory = true;
                    entry.device = st.st_dev;
                    entry.inode = st.st_ino;
                }
            }
            out.push_back(std::move(entry));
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
    std::vector<DirEntry> entries;
    if (!source.list(folder, entries))
        return;
    std::sort(entries.begin(), entries.end(), nameLess);
    for (auto& entry : entries) {
        if (!entry.isDirectory) {
            list.push_back(std::move(entry.name));
            continue;
        }
        const DirId id{entry.device, entry.inode};
        if (std::find(descent.begin(), descent.end(), id) != descent.end())
            continue;  // a link back into the path being scanned
        descent.push_back(id);
        scanFolder(folder + entry.name + "/", list, source, descent);
        descent.pop_back();
    }
}

} // namespace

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
