/*
 * Looks a Qt key code up in a small constant table that gives each step command two keys.
 */
#include "KeyCommands.h"

#include <Qt>
#include <array>

namespace lumivane {
namespace {

struct KeyCommand {
    Qt::Key key;
    CommandKind command;
};

constexpr std::array kKeyCommands{
    KeyCommand{Qt::Key_Left, CommandKind::Previous},
    KeyCommand{Qt::Key_F1, CommandKind::Previous},
    KeyCommand{Qt::Key_Right, CommandKind::Next},
    KeyCommand{Qt::Key_F2, CommandKind::Next},
};

} // namespace

std::optional<Command> CommandForKey(int qtKey)
{
    for (const KeyCommand& entry : kKeyCommands)
        if (entry.key == qtKey)
            return Command{entry.command};
    // Escape ends here too: MainWindow recognises it by its typed character and fits the slide.
    return std::nullopt;
}

} // namespace lumivane
