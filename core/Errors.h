#pragma once
// Errors of the program carry the program's own message text (UTF-8), exactly as the
// user sees it in the error report. Each kind is caught exactly where the rules say.
#include <stdexcept>
#include <string>

namespace lumivane {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not a valid integer: "'<text>' is not a valid integer value".
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A settings file that could not be written: "Unable to write to <path>".
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// A timer the platform refused: "Not enough timers available".
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

// The media layer refused a request (open failed, no device open).
class EMCIDeviceError : public Exception {
public:
    using Exception::Exception;
};

// A picture that could not be loaded (unknown extension, unreadable, undecodable).
class EPictureError : public Exception {
public:
    using Exception::Exception;
};

// The autostart store could not take an entry: "Failed to set data for '<name>'".
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

// The text of the default error report for a message: a full stop is added when the
// message's last character sorts after "." (multi-byte UTF-8 always does).
std::string ErrorReportText(std::string message);

} // namespace lumivane
