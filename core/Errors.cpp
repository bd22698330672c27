/*
 * Completes an error message's closing punctuation for display.
 */
#include "Errors.h"

namespace lumivane {

std::string ErrorReportText(std::string message)
{
    // Unsigned, since UTF-8 bytes would compare as negative where char is signed.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

} // namespace lumivane
