#include "FailureLog.h"

#include <array>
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

// When a kind of failure is told again.
enum class Repeat {
    EveryTime,
    UntilForgotten,  // once per subject and version (stamp and reason, or a setting's value) until Forget
    OncePerReason,   // once per subject and reason, never forgotten
};

// How each kind is told: the line and the repeat rule stated at FailureKind.
struct KindRule {
    FailureKind kind;
    char record;                 // its subjects' records, apart from other kinds' of the same name
    std::string_view what;       // the line's first words; empty: the subject itself (a handler)
    Repeat repeat;
    std::string_view versionTag; // tells a note from a failure of the same stamp and text
    bool byValue;                // a setting: the line shows the value, which is the version
    std::string_view lead;       // words before the reason ("<lead>: <reason>")
    std::string_view noReason;   // what stands for an empty reason
};

constexpr std::array kKindRules{
    KindRule{FailureKind::Picture, 'p', "picture", Repeat::UntilForgotten, "", false, "", ""},
    KindRule{FailureKind::PictureNote, 'p', "picture", Repeat::UntilForgotten, "loaded", false, "", ""},
    KindRule{FailureKind::Music, 'm', "music", Repeat::EveryTime, "", false, "", ""},
    KindRule{FailureKind::SoundOutputLost, 'm', "music", Repeat::EveryTime, "", false, "sound output lost",
        "no reason given"},
    KindRule{FailureKind::SoundOutputBack, 'm', "music", Repeat::EveryTime, "", false, "sound output back", ""},
    KindRule{FailureKind::SettingsNotSaved, 'w', "settings file", Repeat::EveryTime, "", false, "", ""},
    KindRule{FailureKind::Handler, 'h', "", Repeat::OncePerReason, "", false, "", ""},
    KindRule{FailureKind::Folder, 'f', "picture folder", Repeat::UntilForgotten, "", false, "", ""},
    KindRule{FailureKind::Remote, 'r', "remote control", Repeat::UntilForgotten, "", false, "", ""},
    KindRule{FailureKind::Setting, 's', "setting", Repeat::UntilForgotten, "", true, "", ""},
};

constexpr bool RulesInKindOrder()
{
    for (std::size_t i = 0; i < kKindRules.size(); ++i)
        if (static_cast<std::size_t>(kKindRules[i].kind) != i)
            return false;
    return true;
}
static_assert(RulesInKindOrder() && kKindRules.back().kind == FailureKind::Setting);

const KindRule& ruleOf(FailureKind kind) { return kKindRules[static_cast<std::size_t>(kind)]; }

} // namespace

std::string SettingName(std::string_view section, std::string_view key)
{
    std::string name = "[";
    name += section;
    name += "] ";
    name += key;
    return name;
}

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

void FailureLog::writeLine(std::string_view what, const std::string* path, std::string_view reason)
{
    std::string line = "lumivane: ";
    appendEscaped(line, what);
    if (path) {
        line += ' ';
        appendEscaped(line, *path);
    }
    line += ": ";
    appendEscaped(line, reason);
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

void FailureLog::Tell(FailureKind kind, const FailureReport& failure)
{
    const KindRule& rule = ruleOf(kind);
    std::string reason(rule.lead);
    const std::string_view given = failure.reason.empty() ? rule.noReason : std::string_view(failure.reason);
    if (!reason.empty() && !given.empty())
        reason += ": ";
    reason += given;

    std::lock_guard lock(mutex_);
    switch (rule.repeat) {
    case Repeat::EveryTime:
        break;
    case Repeat::UntilForgotten: {
        const std::uint64_t version =
            mix(mix(stampOf(failure.seen), rule.versionTag), rule.byValue ? failure.value : failure.reason);
        if (!remember(keyOf(rule.record, failure.subject), version))
            return;
        break;
    }
    case Repeat::OncePerReason:
        if (!remember(mix(mix(keyOf(rule.record, failure.subject), std::string_view("", 1)), reason), 0))
            return;
        break;
    }
    if (rule.what.empty()) {
        // A handler's name stands first, as the C string it is given as.
        writeLine(failure.subject.c_str(), nullptr, reason);
    } else if (rule.byValue) {
        const std::string shown = failure.subject + "=" + failure.value;
        writeLine(rule.what, &shown, reason);
    } else {
        writeLine(rule.what, &failure.subject, reason);
    }
}

void FailureLog::Forget(FailureKind kind, const std::string& subject)
{
    const KindRule& rule = ruleOf(kind);
    if (rule.repeat != Repeat::UntilForgotten)
        return;
    std::lock_guard lock(mutex_);
    if (!remembered_.empty())
        remembered_.erase(keyOf(rule.record, subject));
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
