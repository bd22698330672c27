/*
 * Sends a failure to the places its table row names: the report box first, then the failure log,
 * where the kind of failure picks the log's method. A handler's catch block enters through
 * TellUnexpected, which finds a reason and passes it to Tell.
 */
#include "ErrorPolicy.h"

#include "Errors.h"

namespace lumivane {

void ErrorPolicy::Tell(Failure failure, const std::string& subject, const std::string& reason,
    const std::optional<FileStamp>& seen) const
{
    if (Goes(failure, kErrorReport))
        prompts_.ShowErrorReport(QString::fromStdString(ErrorReportText(reason)));
    // TickError has had its box and returns here; SettingsNotSaved opens no box and goes on to the
    // log. Without a log the box is still shown.
    if (!Goes(failure, kFailureLog) || !failures_)
        return;
    switch (failure) {
    case Failure::PictureFailed:
        failures_->PictureFailed(subject, reason, seen);
        break;
    case Failure::PictureNote:
        failures_->PictureLoadedWithNote(subject, reason, seen);
        break;
    case Failure::MusicFailed:
        failures_->MusicFailed(subject, reason);
        break;
    case Failure::SoundOutput:
        failures_->MusicOutputLost(subject, reason);
        break;
    case Failure::FolderUnreadable:
        failures_->FolderUnreadable(subject, reason);
        break;
    case Failure::SettingsNotSaved:
        failures_->SettingsNotSaved(subject, reason);
        break;
    case Failure::SettingMalformed:
        // Told by the opening hours with its section, key and value.
        break;
    case Failure::TickError:
    case Failure::StartError:
    case Failure::MenuActionError:
    case Failure::HandlerUnexpected:
        failures_->HandlerFailed(subject, reason);
        break;
    }
}

void ErrorPolicy::TellUnexpected(const char* handler) const
{
    std::string reason = "unknown error";
    try {
        // Rethrows the exception being handled to learn its type. Outside a catch block there is
        // none, and this would end the program.
        throw;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        // Not one of ours nor the library's: no text to tell but that.
    }
    Tell(Failure::HandlerUnexpected, handler, reason);
}

} // namespace lumivane
