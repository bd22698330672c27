/*
 * Checks that a list lookup tolerates indexes out of range and that blank entries can be dropped
 * in place.
 */
#include "TextList.h"

#include <gtest/gtest.h>

using namespace lumivane;

TEST(TextList, EntriesOutsideTheListAreEmpty)
{
    const TextList list{"a", "b"};
    EXPECT_EQ(EntryAt(list, 0), "a");
    EXPECT_EQ(EntryAt(list, 1), "b");
    EXPECT_EQ(EntryAt(list, 2), "");
    EXPECT_EQ(EntryAt(list, -1), "");
    EXPECT_EQ(EntryAt({}, 0), "");
}

TEST(TextList, BlankEntriesAreRemovedOthersKeepTheirOrder)
{
    // Control characters count as blank too, but a kept entry is not trimmed: the one around c
    // retains its spaces.
    TextList list{"a", "", " ", "\t\x01", "b", " c "};
    RemoveBlankEntries(list);
    EXPECT_EQ(list, (TextList{"a", "b", " c "}));
}
