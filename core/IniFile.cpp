#include "IniFile.h"

#include "AtomicFile.h"
#include "Errors.h"
#include "TextCodec.h"
#include "TextTrim.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumivane {

namespace {

constexpr std::size_t kMaxValueBytes = 2047;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The file's content as lines of bytes in its working encoding: GB18030 files are
// worked on as they are; UTF-8 and UTF-16 files as UTF-8.
struct Document {
    TextEncoding fileEncoding = TextEncoding::Gb18030;
    std::string text;  // working bytes, BOM removed

    TextEncoding workingEncoding() const
    {
        return fileEncoding == TextEncoding::Gb18030 ? TextEncoding::Gb18030 : TextEncoding::Utf8;
    }
};

// The file's bytes, read whole. Missing: no file at that path. Unreadable: a file is
// there (or may be) but could not be read to its end: no permission, not a regular file,
// a read error on the way.
enum class ReadState { Read, Missing, Unreadable };

ReadState readWholeFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    if (path.empty())
        return ReadState::Missing;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadState::Missing : ReadState::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadState::Unreadable;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            bytes.clear();
            return ReadState::Unreadable;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadState::Read;
}

Document parseDocument(std::string bytes)
{
    Document doc;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        doc.fileEncoding = TextEncoding::Utf16Le;
        doc.text = DecodeToUtf8(std::string_view(bytes).substr(2), doc.fileEncoding);
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
        doc.fileEncoding = TextEncoding::Utf16Be;
        doc.text = DecodeToUtf8(std::string_view(bytes).substr(2), doc.fileEncoding);
    } else if (std::string_view(bytes).starts_with(kUtf8Bom)) {
        doc.fileEncoding = TextEncoding::Utf8;
        doc.text = bytes.substr(kUtf8Bom.size());
    } else {
        doc.text = std::move(bytes);
    }
    return doc;
}

std::string serialise(const Document& doc)
{
    switch (doc.fileEncoding) {
    case TextEncoding::Gb18030: return doc.text;
    case TextEncoding::Utf8: return std::string(kUtf8Bom) + doc.text;
    case TextEncoding::Utf16Le: return "\xFF\xFE" + EncodeFromUtf8(doc.text, doc.fileEncoding);
    case TextEncoding::Utf16Be: return "\xFE\xFF" + EncodeFromUtf8(doc.text, doc.fileEncoding);
    }
    return doc.text;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// One line of the document: [begin, contentEnd) without its line end; next is where the
// following line starts.
struct Line {
    std::size_t begin, contentEnd, next;
};

// Lines end in CR LF, LF or a CR alone; the last line may have no line end.
std::vector<Line> splitLines(const std::string& text)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
        std::size_t next = end;
        if (end < text.size())
            next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

// The section name of a header line "[name]", or nullopt for any other line.
std::optional<std::string_view> sectionName(std::string_view line)
{
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    line.remove_prefix(1);
    const std::size_t close = line.find(']');
    if (close != std::string_view::npos)
        line = line.substr(0, close);
    return TrimBlanks(line);
}

// Where a section's lines lie and where its key lies, as found by the first-occurrence rule.
struct Location {
    std::optional<std::size_t> header;      // index of the section's header line
    std::optional<std::size_t> key;         // index of the key's line
    std::optional<std::size_t> lastKey;     // index of the section's last key line
    std::size_t afterSection = 0;           // index of the first line after the section
};

Location locate(const std::string& text, const std::vector<Line>& lines, std::string_view section, std::string_view key)
{
    Location loc;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line(text.data() + lines[i].begin, lines[i].contentEnd - lines[i].begin);
        const auto name = sectionName(line);
        if (!loc.header) {
            if (name && equalsIgnoringAsciiCase(*name, section))
                loc.header = i;
            continue;
        }
        if (name) {
            loc.afterSection = i;
            return loc;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        loc.lastKey = i;
        if (!loc.key && equalsIgnoringAsciiCase(TrimBlanks(line.substr(0, eq)), key))
            loc.key = i;
    }
    loc.afterSection = lines.size();
    return loc;
}

std::string toWorking(std::string_view utf8, const Document& doc)
{
    return doc.workingEncoding() == TextEncoding::Utf8 ? std::string(utf8) : EncodeFromUtf8(utf8, TextEncoding::Gb18030);
}

// error: the errno of the call that failed; 0 where no call said why.
[[noreturn]] void writeError(const std::string& path, int error = 0)
{
    throw SettingsWriteError("Unable to write to " + path, error);
}

// The path that a rename must replace: the file a symbolic link points to, so that the
// link stays a link.
std::string resolveTarget(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

// Replaces the file's content as one step: a reader sees either the old or the new file.
// Falls back to rewriting in place only where the folder cannot hold a temporary file
// but the file itself may be written.
void saveAtomically(const std::string& displayPath, const std::string& bytes)
{
    const std::string target = resolveTarget(displayPath);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        // A file without any write permission bit is read-only for every user: root,
        // whom the system would let through, leaves it alone as well.
        if (!S_ISREG(st.st_mode))
            writeError(displayPath, S_ISDIR(st.st_mode) ? EISDIR : 0);
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            writeError(displayPath, EACCES);
        // Opening for writing without truncating tells whether the file may be written,
        // by the same rules a direct write would meet.
        const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0)
            writeError(displayPath, errno);
        ::close(probe);
    }

    switch (ReplaceFileAtomically(target, bytes, ".opt.ini.")) {
    case ReplaceResult::Replaced: return;
    case ReplaceResult::Failed: writeError(displayPath);
    case ReplaceResult::NoTemporaryFile: break;
    }
    if (!exists)
        writeError(displayPath);
    const int inPlace = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (inPlace < 0)
        writeError(displayPath, errno);
    const bool ok = WriteAll(inPlace, bytes) && ::fsync(inPlace) == 0;
    ::close(inPlace);
    if (!ok)
        writeError(displayPath);
}

} // namespace

IniFile::IniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    std::string bytes;
    if (readWholeFile(fileName_, bytes) != ReadState::Read)
        return std::string(defaultValue);  // an unreadable file reads as a missing one
    const Document doc = parseDocument(std::move(bytes));
    const std::string sectionW = toWorking(section, doc);
    const std::string keyW = toWorking(key, doc);
    const auto lines = splitLines(doc.text);
    const Location loc = locate(doc.text, lines, sectionW, keyW);
    if (!loc.key)
        return std::string(defaultValue);

    const Line& line = lines[*loc.key];
    std::string_view content(doc.text.data() + line.begin, line.contentEnd - line.begin);
    std::string_view value = TrimBlanks(content.substr(content.find('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    value = CutToCharacterBoundary(value, kMaxValueBytes, doc.workingEncoding());
    return doc.workingEncoding() == TextEncoding::Utf8 ? std::string(value) : DecodeToUtf8(value, TextEncoding::Gb18030);
}

std::vector<std::string> IniFile::ReadKeys(std::string_view section) const
{
    std::vector<std::string> keys;
    std::string bytes;
    if (readWholeFile(fileName_, bytes) != ReadState::Read)
        return keys;
    const Document doc = parseDocument(std::move(bytes));
    const std::string sectionW = toWorking(section, doc);
    const auto lines = splitLines(doc.text);
    const Location loc = locate(doc.text, lines, sectionW, {});
    if (!loc.header)
        return keys;
    std::vector<std::string_view> seen;
    for (std::size_t i = *loc.header + 1; i < loc.afterSection; ++i) {
        const std::string_view line(doc.text.data() + lines[i].begin, lines[i].contentEnd - lines[i].begin);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = TrimBlanks(line.substr(0, eq));
        if (key.empty() || std::any_of(seen.begin(), seen.end(), [key](std::string_view k) { return equalsIgnoringAsciiCase(k, key); }))
            continue;
        seen.push_back(key);
        keys.push_back(doc.workingEncoding() == TextEncoding::Utf8 ? std::string(key) : DecodeToUtf8(key, TextEncoding::Gb18030));
    }
    return keys;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    // No file name: the folder of the program is unknown, and no other place is guessed.
    if (fileName_.empty() || value.find_first_of("\r\n") != std::string_view::npos || key.find_first_of("\r\n=") != std::string_view::npos
        || section.find_first_of("\r\n]") != std::string_view::npos)
        writeError(fileName_);

    // A file that is there but cannot be read whole is not taken for a missing one: the
    // rewrite would drop every line of it but the one written.
    Document doc;
    std::string bytes;
    switch (readWholeFile(fileName_, bytes)) {
    case ReadState::Read: doc = parseDocument(std::move(bytes)); break;
    case ReadState::Missing: break;
    case ReadState::Unreadable: writeError(fileName_);
    }
    const std::string sectionW = toWorking(section, doc);
    const std::string keyW = toWorking(key, doc);
    const std::string valueW = toWorking(value, doc);
    const auto lines = splitLines(doc.text);
    const Location loc = locate(doc.text, lines, sectionW, keyW);

    std::string& text = doc.text;
    if (loc.key) {
        // Keep the key as the file spells it, and the line's own ending.
        const Line& line = lines[*loc.key];
        const std::string_view content(text.data() + line.begin, line.contentEnd - line.begin);
        const std::string spelledKey(TrimBlanks(content.substr(0, content.find('='))));
        // A last line without a line end gets CR LF after its new value.
        const std::string lineEnd = line.next == line.contentEnd ? "\r\n" : "";
        text.replace(line.begin, line.contentEnd - line.begin, spelledKey + "=" + valueW + lineEnd);
    } else if (loc.header) {
        const Line& after = lines[loc.lastKey ? *loc.lastKey : *loc.header];
        std::string insert = keyW + "=" + valueW + "\r\n";
        std::size_t at = after.next;
        if (after.next == after.contentEnd) {  // the line has no line end: give it one
            insert = "\r\n" + keyW + "=" + valueW;
            at = after.contentEnd;
        }
        text.insert(at, insert);
    } else {
        // A lone CR ends a line too: the section goes after it, not after a blank line.
        if (!text.empty() && text.back() != '\n' && text.back() != '\r')
            text += "\r\n";
        text += "[" + sectionW + "]\r\n" + keyW + "=" + valueW + "\r\n";
    }
    saveAtomically(fileName_, serialise(doc));
}

} // namespace lumivane
