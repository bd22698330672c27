#pragma once
// What failed, for the operator: one line on a stream (standard error in the program,
// which the journal or a redirected log keeps) per distinct failure. The show itself
// carries on exactly as before; nothing more appears on screen and no file is written.
// Beside the failures, notes of what the program saw that an operator may need to know
// (the screen it covers), each written as it is given.
//
// A picture that keeps failing (or a setting that stays malformed) is reported again only when its file changes (another
// size, modification or status-change time, or another file under the name) or fails
// for another reason; a picture or folder that works again is forgotten, so a later
// failure of it is reported anew. At most kRememberedFailures failures are remembered,
// as 64-bit hashes; when that many are held the record starts afresh, so a show left for
// a month holds a few hundred kilobytes at most and repeats a line only after that many
// distinct failures. Music failures are rare events (an open at each show, a play that
// stops the music, the sound output lost and back) and are all reported.
//
// Lines start with "lumivane: "; control characters of paths and reasons are written as
// escapes (\n, \r, \t, \xHH), so one failure is always one line. Safe to use from any
// thread.
#include "FileStamp.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumivane {

// The kinds of failure the log tells, each with its line and its rule for telling a
// failure again (Tell). "Forgotten" is Forget: the subject works again.
enum class FailureKind : unsigned char {
    Picture,           // "picture <path>: <reason>"; once per file stamp and reason until forgotten
    PictureNote,       // "picture <path>: <note>": a picture loaded but not shown quite as its file
                       // asks; as Picture, under the same record (a picture either fails or is noted)
    Music,             // "music <path>: <reason>": the file did not open, or its play stopped; every time
    SoundOutputLost,   // "music <path>: sound output lost: <reason>"; every time (the player tells
                       // it once per outage); an empty reason is "no reason given"
    SoundOutputBack,   // "music <path>: sound output back"; every time
    SettingsNotSaved,  // "settings file <path>: <reason>"; every time
    Handler,           // "<handler>: <reason>": what a handler did not expect (a worker thread the
                       // system refused, memory that ran out); once per handler and reason, never forgotten
    Folder,            // "picture folder <path>: <reason>"; once per reason until forgotten (read)
    Remote,            // "remote control <broker>: <reason>"; once per reason until forgotten (reached)
    Setting,           // "setting <subject>=<value>: <reason>", subject SettingName(section, key):
                       // a value of opt.ini the program cannot use, and what it does instead;
                       // once per value until forgotten (usable or gone)
};

// One failure as told: what it is about and why.
struct FailureReport {
    std::string subject;  // a path, a handler's name, a broker, a setting's name
    std::string reason;   // why; for a setting, what the program does instead
    // Picture, PictureNote: the file as its reader saw it (none: it could not be looked
    // at). The file is not looked at here: on a share that stopped answering even a
    // stat would hang.
    std::optional<FileStamp> seen = std::nullopt;
    std::string value = {};  // Setting: the value that cannot be used
};

// A setting's name as its lines show it: "[<section>] <key>".
std::string SettingName(std::string_view section, std::string_view key);

class FailureLog {
public:
    static constexpr std::size_t kRememberedFailures = 8192;

    explicit FailureLog(std::ostream& out);
    FailureLog(const FailureLog&) = delete;
    FailureLog& operator=(const FailureLog&) = delete;

    // Writes the line of a failure of kind, unless its rule (at FailureKind) says that
    // it was told already.
    void Tell(FailureKind kind, const FailureReport& failure);
    // The subject works again (a picture loaded, a folder read, the broker reached, a
    // setting usable): its next failure of kind is told anew. Nothing for the kinds
    // told every time, nor for Handler.
    void Forget(FailureKind kind, const std::string& subject);
    // A line that tells no failure: "lumivane: " and the text.
    void Note(const std::string& text);

    // For tests: lines written so far, and failures remembered now.
    std::uint64_t LinesWritten() const;
    // Failures told so far (lines but the notes).
    std::uint64_t FailuresWritten() const;
    std::size_t Remembered() const;

private:
    // "lumivane: <what> <path>: <reason>", or "lumivane: <what>: <reason>" without a path.
    void writeLine(std::string_view what, const std::string* path, std::string_view reason);
    void writeText(std::string line);
    // Remembers key with value; true when it was not already held with that value.
    bool remember(std::uint64_t key, std::uint64_t value);

    mutable std::mutex mutex_;
    std::ostream& out_;
    std::unordered_map<std::uint64_t, std::uint64_t> remembered_;  // hash of kind and path -> of stamp and reason
    std::uint64_t lines_ = 0;
    std::uint64_t failureLines_ = 0;
};

// The program's log on standard error. It is never destroyed, so workers left behind at
// exit may still use it.
FailureLog& StandardErrorLog();

} // namespace lumivane
