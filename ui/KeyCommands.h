#pragma once
// The keys of the show window and the commands they give. Modifiers held with a key do
// not change its command; auto-repeat gives it again.
#include "Command.h"

#include <optional>

namespace lumivane {

// The command of a key (a Qt key code); none for a key that gives none.
std::optional<Command> CommandForKey(int qtKey);

} // namespace lumivane
