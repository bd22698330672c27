#pragma once
// Where each kind of failure goes, stated once for the whole program.
//
// A modal box stops whoever stands in front of the display, and on a display left alone
// nobody does: a box stays until someone comes. So the error report (a modal box) is kept
// to the failures the program's behaviour shows in one: what escapes a timer's tick or the
// start of the show (a value of opt.ini that is no integer), and what escapes a menu
// action (the autostart entry not written), where a person has just clicked. Everything
// that happens unattended goes to the failure log (standard error, the journal), once per
// distinct failure. The settings dialog's Save has its person in front of it: a failed
// write is shown in the dialog, and the failure log hears of it too.
//
// Some rows are told by the platform layer itself, which stands below this table and
// follows it: the folder scans' source (ReportingDirectorySource), the music player's
// sound output and the opening hours' malformed values go to the failure log.
#include "FailureLog.h"
#include "FileStamp.h"
#include "Prompts.h"

#include <array>
#include <exception>
#include <optional>
#include <string>

namespace lumivane {

enum class Failure {
    TickError,          // escaped a timer's tick or an opening or closing of the show
    StartError,         // escaped the start of the show
    MenuActionError,    // escaped a menu action
    PictureFailed,      // a picture could not be loaded
    PictureNote,        // a picture loaded, not quite as its file asks
    MusicFailed,        // the music could not be opened, or its play stopped
    SoundOutput,        // the sound output lost and back (the music player)
    FolderUnreadable,   // a picture folder could not be read (the folder scans' source)
    SettingMalformed,   // a value of opt.ini not usable (the opening hours)
    HandlerUnexpected,  // what a handler did not expect: a worker refused, memory run out
    SettingsNotSaved,   // the settings dialog's Save could not write opt.ini
};

// Where a failure goes; a failure may go to more than one place.
enum FailureDestination : unsigned {
    kErrorReport = 1u << 0,     // the modal error report
    kFailureLog = 1u << 1,      // the failure log
    kSettingsDialog = 1u << 2,  // shown in the settings dialog, under its fields
};

struct ErrorPolicyRow {
    Failure failure;
    unsigned destinations;
};

inline constexpr std::array kErrorPolicy{
    ErrorPolicyRow{Failure::TickError, kErrorReport},
    ErrorPolicyRow{Failure::StartError, kErrorReport},
    ErrorPolicyRow{Failure::MenuActionError, kErrorReport},
    ErrorPolicyRow{Failure::PictureFailed, kFailureLog},
    ErrorPolicyRow{Failure::PictureNote, kFailureLog},
    ErrorPolicyRow{Failure::MusicFailed, kFailureLog},
    ErrorPolicyRow{Failure::SoundOutput, kFailureLog},
    ErrorPolicyRow{Failure::FolderUnreadable, kFailureLog},
    ErrorPolicyRow{Failure::SettingMalformed, kFailureLog},
    ErrorPolicyRow{Failure::HandlerUnexpected, kFailureLog},
    ErrorPolicyRow{Failure::SettingsNotSaved, kSettingsDialog | kFailureLog},
};

// The destinations of failure in the table; 0 for none.
constexpr unsigned DestinationsOf(Failure failure)
{
    for (const ErrorPolicyRow& row : kErrorPolicy)
        if (row.failure == failure)
            return row.destinations;
    return 0;
}

// Applies the table for the windows and the show. The prompts and the failure log (none:
// nowhere) must outlive it.
class ErrorPolicy {
public:
    ErrorPolicy(Prompts& prompts, FailureLog* failures) : prompts_(prompts), failures_(failures) {}

    // Tells failure of subject (a path, a handler's name) and its reason where the table
    // sends it; seen is the stamp of a picture as its reader saw it. The settings
    // dialog's part is the dialog's own to show (Shows).
    void Tell(Failure failure, const std::string& subject, const std::string& reason,
        const std::optional<FileStamp>& seen = std::nullopt) const;
    // The same for an exception (its message is the reason).
    void Tell(Failure failure, const std::string& subject, const std::exception& error) const
    {
        Tell(failure, subject, error.what());
    }
    // In a catch block: what the handler named did not expect, told as the table says for
    // HandlerUnexpected; the handler carries on.
    void TellUnexpected(const char* handler) const;

    // Whether failure goes to destination.
    static constexpr bool Goes(Failure failure, FailureDestination destination)
    {
        return (DestinationsOf(failure) & destination) != 0;
    }

    FailureLog* Log() const { return failures_; }

private:
    Prompts& prompts_;
    FailureLog* failures_;
};

} // namespace lumivane
