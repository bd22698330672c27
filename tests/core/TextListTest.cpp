#include "TextList.h"

#include <gtest/gtest.h>

using namespace lumivane;

TEST(TextList, TextFormEndsEveryEntryWithCrLf)
{
    EXPECT_EQ(TextForm({}), "");
    EXPECT_EQ(TextForm({"a.jpg"}), "a.jpg\r\n");
    EXPECT_EQ(TextForm({"a.jpg", "B.JPG"}), "a.jpg\r\nB.JPG\r\n");
    EXPECT_NE(TextForm({"a.jpg", "b.jpg"}), TextForm({"b.jpg", "a.jpg"}));
    EXPECT_NE(TextForm({"a.jpg"}), TextForm({"A.jpg"}));
}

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
    TextList list{"a", "", " ", "\t\x01", "b", " c "};
    RemoveBlankEntries(list);
    EXPECT_EQ(list, (TextList{"a", "b", " c "}));
}
