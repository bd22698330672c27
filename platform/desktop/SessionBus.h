#pragma once
// Whether a D-Bus session bus is there, and keeping D-Bus from starting one of its own.

namespace lumivane {

// True when DBUS_SESSION_BUS_ADDRESS names a bus (and is not "disabled:") or
// $XDG_RUNTIME_DIR/bus is a socket.
bool SessionBusReachable();

// Without a reachable session bus, libdbus would start one for the X display
// (dbus-launch --autolaunch) the first time Qt asks for the bus (the accessibility bridge
// does so when a message box opens), and that bus outlives the program. Sets
// DBUS_SESSION_BUS_ADDRESS to "disabled:" in that case, so that every connection attempt
// fails at once. Call before the application object is made.
void DisableSessionBusAutolaunch();

} // namespace lumivane
