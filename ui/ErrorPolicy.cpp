#include "ErrorPolicy.h"

#include "Errors.h"

namespace lumivane {

void ErrorPolicy::Tell(Failure failure, const FailureReport& report) const
{
    if (Goes(failure, kErrorReport))
        prompts_.ShowErrorReport(QString::fromStdString(ErrorReportText(report.reason)));
    if (Goes(failure, kFailureLog) && failures_)
        failures_->Tell(RowOf(failure).logKind, report);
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
