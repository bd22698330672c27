#pragma once
// What can be asked of the show, by a key or from afar: one vocabulary for every input.
// Tables map inputs to it (keys in ui/KeyCommands, the remote's topics in RemoteControl);
// SlideShow::Do carries each one out.
#include <cstdint>

namespace lumivane {

enum class CommandKind {
    Next,        // one picture forward
    Previous,    // one picture back
    Restart,     // the show over from its first picture, shown at once
    Pause,       // the advance timer stopped; steps still move the show
    Resume,
    DisplayOff,  // dark until the opening hours' next boundary
    DisplayOn,
    GoTo,        // the picture at number (from 1, in the show's order as its position is told)
};

struct Command {
    CommandKind kind = CommandKind::Next;
    std::int32_t number = 0;  // GoTo's picture; 0 for every other kind

    bool operator==(const Command&) const = default;
};

} // namespace lumivane
