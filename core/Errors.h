#pragma once
// Errors of the program carry the program's own message text (UTF-8), exactly as the
// user sees it in the error report. Each kind is caught exactly where the rules say.
#include <stdexcept>
#include <string>

namespace lumivane {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not a valid integer: "'<text>' is not a valid integer value".
class IntegerFormatError : public Error {
public:
    using Error::Error;
};

// A settings file that could not be written: "Unable to write to <path>", and, where the
// system said why, its error number (EACCES, EROFS, ...); 0 where it did not.
class SettingsWriteError : public Error {
public:
    explicit SettingsWriteError(const std::string& message, int systemError = 0)
        : Error(message), systemError_(systemError) {}
    int SystemError() const { return systemError_; }

private:
    int systemError_;
};

// A timer the platform refused: "Not enough timers available".
class TimerUnavailableError : public Error {
public:
    using Error::Error;
};

// The media layer refused a request (open failed, no device open).
class MusicError : public Error {
public:
    using Error::Error;
};

// The system refused a worker thread: "Cannot start a worker thread: <reason>".
class WorkerStartError : public Error {
public:
    using Error::Error;
};

// A picture that could not be loaded (unknown extension, unreadable, undecodable).
class PictureError : public Error {
public:
    using Error::Error;
};

// The autostart store could not take an entry: "Failed to set data for '<name>'".
class AutostartError : public Error {
public:
    using Error::Error;
};

// The text of the default error report for a message: a full stop is added when the
// message's last character sorts after "." (multi-byte UTF-8 always does).
std::string ErrorReportText(std::string message);

} // namespace lumivane
