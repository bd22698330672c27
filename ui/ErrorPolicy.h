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
#include <cstddef>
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
    SettingMalformed,   // a value of opt.ini not usable (the opening hours, the fade's length)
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
    FailureKind logKind;  // the failure log's kind for it, where it goes there
};

inline constexpr std::array kErrorPolicy{
    ErrorPolicyRow{Failure::TickError, kErrorReport, FailureKind::Handler},
    ErrorPolicyRow{Failure::StartError, kErrorReport, FailureKind::Handler},
    ErrorPolicyRow{Failure::MenuActionError, kErrorReport, FailureKind::Handler},
    ErrorPolicyRow{Failure::PictureFailed, kFailureLog, FailureKind::Picture},
    ErrorPolicyRow{Failure::PictureNote, kFailureLog, FailureKind::PictureNote},
    ErrorPolicyRow{Failure::MusicFailed, kFailureLog, FailureKind::Music},
    ErrorPolicyRow{Failure::SoundOutput, kFailureLog, FailureKind::SoundOutputLost},
    ErrorPolicyRow{Failure::FolderUnreadable, kFailureLog, FailureKind::Folder},
    ErrorPolicyRow{Failure::SettingMalformed, kFailureLog, FailureKind::Setting},
    ErrorPolicyRow{Failure::HandlerUnexpected, kFailureLog, FailureKind::Handler},
    ErrorPolicyRow{Failure::SettingsNotSaved, kSettingsDialog | kFailureLog, FailureKind::SettingsNotSaved},
};

constexpr bool RowsInFailureOrder()
{
    for (std::size_t i = 0; i < kErrorPolicy.size(); ++i)
        if (static_cast<std::size_t>(kErrorPolicy[i].failure) != i)
            return false;
    return true;
}
// One row per failure, in the order of Failure, so that each has its row.
static_assert(RowsInFailureOrder() && kErrorPolicy.back().failure == Failure::SettingsNotSaved);

// The row of failure in the table.
constexpr const ErrorPolicyRow& RowOf(Failure failure) { return kErrorPolicy[static_cast<std::size_t>(failure)]; }

// The destinations of failure in the table.
constexpr unsigned DestinationsOf(Failure failure) { return RowOf(failure).destinations; }

// Applies the table for the windows and the show. The prompts and the failure log (none:
// nowhere) must outlive it.
class ErrorPolicy {
public:
    ErrorPolicy(Prompts& prompts, FailureLog* failures) : prompts_(prompts), failures_(failures) {}

    // Tells failure of subject (a path, a handler's name) and its reason where the table
    // sends it; seen is the stamp of a picture as its reader saw it. The settings
    // dialog's part is the dialog's own to show (Shows).
    void Tell(Failure failure, const std::string& subject, const std::string& reason,
        const std::optional<FileStamp>& seen = std::nullopt) const
    {
        Tell(failure, FailureReport{subject, reason, seen});
    }
    // The same with all the failure log may show of it (a setting's value).
    void Tell(Failure failure, const FailureReport& report) const;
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
