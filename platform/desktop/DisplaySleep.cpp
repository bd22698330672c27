/*
 * Gives up the keep-awake hold before turning the display off, and retakes it after turning it on.
 */
#include "DisplaySleep.h"

#include "DisplayKeepAwake.h"
#include "DisplayPower.h"

namespace lumivane {

void DesktopDisplaySleep::Sleep()
{
    keepAwake_.Release();
    power_.Off();
}

void DesktopDisplaySleep::Wake()
{
    power_.On();
    keepAwake_.Take();
}

} // namespace lumivane
