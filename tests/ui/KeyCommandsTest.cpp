/*
 * Looks up a table of keys through CommandForKey: Left and F1 must step back, Right and F2
 * forward, and the remaining rows, Up and Down among them, must give an empty optional.
 */
#include "KeyCommands.h"

#include <Qt>
#include <array>
#include <gtest/gtest.h>
#include <optional>

using namespace lumivane;

TEST(KeyCommands, TheStepKeysStepAndNoOtherKeyGivesACommand)
{
    struct Row {
        int key;
        std::optional<Command> command;
    };
    const std::array kRows = {
        Row{Qt::Key_Left, Command{CommandKind::Previous}},
        Row{Qt::Key_F1, Command{CommandKind::Previous}},
        Row{Qt::Key_Right, Command{CommandKind::Next}},
        Row{Qt::Key_F2, Command{CommandKind::Next}},
        Row{Qt::Key_Up, std::nullopt},
        Row{Qt::Key_Down, std::nullopt},
        Row{Qt::Key_Space, std::nullopt},
        Row{Qt::Key_Escape, std::nullopt},
        Row{Qt::Key_F3, std::nullopt},
        Row{Qt::Key_Home, std::nullopt},
        Row{Qt::Key_2, std::nullopt},
    };
    for (const Row& row : kRows) {
        // Names the key in a failure message, because a failing row is otherwise indistinguishable
        // from its neighbours.
        SCOPED_TRACE(testing::Message() << "key " << row.key);
        EXPECT_EQ(CommandForKey(row.key), row.command);
    }
}
