/*
 * Writes one-line messages to a stream and holds back repeats. A failure that can recur is
 * remembered as a hashed key, made from a kind letter and a path or name, with a hash of its
 * details; a line is written when the key is new or the details differ. The matching success calls
 * erase the key, so the next failure is news again. Notes, music and settings file lines skip this
 * memory. Public methods lock the mutex, while remember, writeLine and writeText expect it to be
 * held.
 */
#include "FailureLog.h"

#include <iostream>
#include <string_view>
#include <sys/stat.h>

namespace lumivane {

namespace {

// 64-bit FNV-1a, continued over several pieces.
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
// Pieces are chained without a boundary: "ab" then "c" hashes like "a" then "bc". Callers that
// join two texts of varying length must put a separator between them.
std::uint64_t mix(std::uint64_t h, std::string_view bytes)
{
    for (const unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}
std::uint64_t mix(std::uint64_t h, std::uint64_t value)
{
    return mix(h, std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
}

// The kind goes in first, so one path can have separate entries as a picture and as a folder.
std::uint64_t keyOf(char kind, const std::string& path) { return mix(mix(kFnvOffset, std::string_view(&kind, 1)), path); }

// What tells one version of a file from another under the same name: its identity, its
// size, and when its contents or its status last changed. A file that cannot be looked
// at has a stamp of its own.
std::uint64_t stampOf(const std::optional<FileStamp>& seen)
{
    if (!seen)
        return kFnvOffset;
    std::uint64_t h = kFnvOffset;
    for (const std::uint64_t v : {seen->device, seen->inode, std::uint64_t(seen->sizeBytes),
             std::uint64_t(seen->modifiedNs), std::uint64_t(seen->changedNs)})
        h = mix(h, v);
    return h;
}

// Keeps each message on one line, whatever a file name holds: a newline becomes \n and byte 0x1b
// becomes \x1b. Backslashes are doubled, so a name that really contains \n still reads
// differently. Bytes from 0x80 up pass unchanged, which leaves UTF-8 readable.
void appendEscaped(std::string& line, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else if (c == '\t')
            line += "\\t";
        else if (c == '\\')
            line += "\\\\";
        else if (u < 0x20 || u == 0x7f) {
            line += "\\x";
            line += kHex[u >> 4];
            line += kHex[u & 15];
        } else
            line += c;
    }
}

} // namespace

FailureLog::FailureLog(std::ostream& out) : out_(out) {}

// Returns true when the line is news. For one key, reason A gives true, A again false, then B
// true, and A after that true once more, as just the latest value is kept.
bool FailureLog::remember(std::uint64_t key, std::uint64_t value)
{
    const auto it = remembered_.find(key);
    if (it != remembered_.end()) {
        if (it->second == value)
            return false;
        it->second = value;
        return true;
    }
    // Bounds the memory by forgetting everything at once; failures that persist are then logged
    // one more time.
    if (remembered_.size() >= kRememberedFailures)
        remembered_.clear();
    remembered_.emplace(key, value);
    return true;
}

void FailureLog::writeLine(const char* what, const std::string* path, const std::string& reason)
{
    std::string line = "lumivane: ";
    appendEscaped(line, what);
    if (path) {
        line += ' ';
        appendEscaped(line, *path);
    }
    line += ": ";
    appendEscaped(line, reason);
    // Notes go straight to writeText, so they count in LinesWritten but not here. A picture loaded
    // with a note does count here.
    ++failureLines_;
    writeText(std::move(line));
}

void FailureLog::writeText(std::string line)
{
    line += '\n';
    // One write per line, flushed at once: the journal gets whole lines as they happen.
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    ++lines_;
}

void FailureLog::Note(const std::string& text)
{
    std::string line = "lumivane: ";
    appendEscaped(line, text);
    std::lock_guard lock(mutex_);
    writeText(std::move(line));
}

void FailureLog::PictureFailed(const std::string& path, const std::string& reason, const std::optional<FileStamp>& seen)
{
    // The file's stamp is part of the value, so a replaced file that fails for the same reason is
    // logged again.
    const std::uint64_t stamp = mix(stampOf(seen), reason);
    std::lock_guard lock(mutex_);
    if (remember(keyOf('p', path), stamp))
        writeLine("picture", &path, reason);
}

void FailureLog::PictureLoadedWithNote(
    const std::string& path, const std::string& note, const std::optional<FileStamp>& seen)
{
    // Under the key of the picture's failures: a picture is either failing or noted, and
    // each change between the two is news.
    const std::uint64_t stamp = mix(mix(stampOf(seen), std::string_view("loaded")), note);
    std::lock_guard lock(mutex_);
    if (remember(keyOf('p', path), stamp))
        writeLine("picture", &path, note);
}

void FailureLog::PictureLoaded(const std::string& path)
{
    std::lock_guard lock(mutex_);
    // With nothing remembered, the usual case of a picture that loads skips hashing its path.
    if (!remembered_.empty())
        remembered_.erase(keyOf('p', path));
}

void FailureLog::MusicFailed(const std::string& path, const std::string& reason)
{
    std::lock_guard lock(mutex_);
    writeLine("music", &path, reason);
}

void FailureLog::MusicOutputLost(const std::string& path, const std::string& reason)
{
    std::lock_guard lock(mutex_);
    writeLine("music", &path, "sound output lost: " + (reason.empty() ? std::string("no reason given") : reason));
}

void FailureLog::MusicOutputBack(const std::string& path)
{
    std::lock_guard lock(mutex_);
    writeLine("music", &path, "sound output back");
}

void FailureLog::SettingsNotSaved(const std::string& path, const std::string& reason)
{
    std::lock_guard lock(mutex_);
    writeLine("settings file", &path, reason);
}

void FailureLog::HandlerFailed(const std::string& handler, const std::string& reason)
{
    std::lock_guard lock(mutex_);
    // Here the reason is part of the key and the value is constant, so two reasons that alternate
    // are logged once each rather than at every change. The single byte between them keeps handler
    // and reason apart in the hash.
    if (remember(mix(mix(keyOf('h', handler), std::string_view("", 1)), reason), 0))
        writeLine(handler.c_str(), nullptr, reason);
}

void FailureLog::FolderUnreadable(const std::string& folder, const std::string& reason)
{
    std::lock_guard lock(mutex_);
    if (remember(keyOf('f', folder), mix(kFnvOffset, reason)))
        writeLine("picture folder", &folder, reason);
}

void FailureLog::FolderRead(const std::string& folder)
{
    std::lock_guard lock(mutex_);
    if (!remembered_.empty())
        remembered_.erase(keyOf('f', folder));
}

void FailureLog::RemoteFailed(const std::string& broker, const std::string& reason)
{
    std::lock_guard lock(mutex_);
    if (remember(keyOf('r', broker), mix(kFnvOffset, reason)))
        writeLine("remote control", &broker, reason);
}

void FailureLog::RemoteConnected(const std::string& broker)
{
    std::lock_guard lock(mutex_);
    if (!remembered_.empty())
        remembered_.erase(keyOf('r', broker));
}

void FailureLog::SettingMalformed(const std::string& section, const std::string& key, const std::string& value,
    const std::string& consequence)
{
    std::lock_guard lock(mutex_);
    // The value is the malformed text itself: abc read ten times gives one line, and a change to
    // xyz gives another.
    if (remember(keyOf('s', section + ']' + key), mix(kFnvOffset, value))) {
        const std::string setting = "[" + section + "] " + key + "=" + value;
        writeLine("setting", &setting, consequence);
    }
}

void FailureLog::SettingUsable(const std::string& section, const std::string& key)
{
    std::lock_guard lock(mutex_);
    if (!remembered_.empty())
        remembered_.erase(keyOf('s', section + ']' + key));
}

std::uint64_t FailureLog::FailuresWritten() const
{
    std::lock_guard lock(mutex_);
    return failureLines_;
}

std::uint64_t FailureLog::LinesWritten() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

// Can fall without any success being reported, as remember empties a full map before adding to it.
std::size_t FailureLog::Remembered() const
{
    std::lock_guard lock(mutex_);
    return remembered_.size();
}

FailureLog& StandardErrorLog()
{
    // Never destroyed: workers left behind at exit (a read of a share that stopped
    // answering) may still tell it something while the program's statics are being
    // destroyed. std::cerr itself is never destroyed either.
    static FailureLog* const log = new FailureLog(std::cerr);
    return *log;
}

} // namespace lumivane
