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
#include <string>
#include <unordered_map>

namespace lumivane {

class FailureLog {
public:
    static constexpr std::size_t kRememberedFailures = 8192;

    explicit FailureLog(std::ostream& out);
    FailureLog(const FailureLog&) = delete;
    FailureLog& operator=(const FailureLog&) = delete;

    // A picture file that could not be loaded, and why (the loader's error text), with
    // its stamp as the reader saw it (none: it could not be looked at). The file is not
    // looked at here: on a share that stopped answering even a stat would hang.
    void PictureFailed(const std::string& path, const std::string& reason, const std::optional<FileStamp>& seen);
    // The same, looking at the file now; not for the GUI thread.
    void PictureFailed(const std::string& path, const std::string& reason)
    {
        PictureFailed(path, reason, StampOf(path));
    }
    // A picture file that loaded: a later failure of it is reported again.
    void PictureLoaded(const std::string& path);
    // A picture file that loaded but is not shown quite as its file asks, and why (the
    // loader's note, such as a colour profile it could not use), with its stamp as the
    // reader saw it. Told once per file stamp and note, as a failure is; forgotten as a
    // failure is, so a clean load in between makes it told again.
    void PictureLoadedWithNote(const std::string& path, const std::string& note, const std::optional<FileStamp>& seen);
    // The music file failed to open, or its play stopped on an error.
    void MusicFailed(const std::string& path, const std::string& reason);
    // The sound output went away while path played or opened, and why; and that it is
    // back. The player tells each once per outage.
    void MusicOutputLost(const std::string& path, const std::string& reason);
    void MusicOutputBack(const std::string& path);
    // The settings file at path could not be written, and why.
    void SettingsNotSaved(const std::string& path, const std::string& reason);
    // What a handler of the windows did not expect (a worker thread the system refused,
    // memory that ran out): the handler carries on, and the operator reads it here, once
    // per handler and reason.
    void HandlerFailed(const std::string& handler, const std::string& reason);
    // A picture folder that could not be read, and why; reported once until it is read.
    void FolderUnreadable(const std::string& folder, const std::string& reason);
    void FolderRead(const std::string& folder);
    // The remote control's broker could not be reached or refused the program, and why;
    // told once until the reason changes or the broker is reached (RemoteConnected).
    void RemoteFailed(const std::string& broker, const std::string& reason);
    void RemoteConnected(const std::string& broker);
    // A line that tells no failure: "lumivane: " and the text.
    void Note(const std::string& text);

    // A value in opt.ini that the program cannot use, and what it does instead; told
    // once until the value changes. "setting [<section>] <key>=<value>: <consequence>".
    void SettingMalformed(const std::string& section, const std::string& key, const std::string& value,
        const std::string& consequence);
    // The key's value is usable (or gone): a later malformed value is told anew.
    void SettingUsable(const std::string& section, const std::string& key);

    // For tests: lines written so far, and failures remembered now.
    std::uint64_t LinesWritten() const;
    // Failures told so far (lines but the notes).
    std::uint64_t FailuresWritten() const;
    std::size_t Remembered() const;

private:
    // "lumivane: <what> <path>: <reason>", or "lumivane: <what>: <reason>" without a path.
    void writeLine(const char* what, const std::string* path, const std::string& reason);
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
