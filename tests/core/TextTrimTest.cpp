// The one blank trim the settings file, the opening hours, the remote's settings and the
// picture kinds share: spaces and tabs go, nothing else does.
#include "TextTrim.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

using namespace lumivane;

TEST(TextTrim, OnlySpacesAndTabsAroundTheTextGo)
{
    struct Row {
        std::string_view text;
        std::string_view trimmed;
    };
    static constexpr std::array kRows{
        Row{"", ""},
        Row{" \t \t", ""},
        Row{"08:30", "08:30"},
        Row{" \t08:30-12:00\t ", "08:30-12:00"},
        Row{"a b\tc", "a b\tc"},  // blanks inside stay
        // A line break, a CR, a control character and a non-breaking space are text.
        Row{"\r\nvalue\r", "\r\nvalue\r"},
        Row{"\x01 x \x01", "\x01 x \x01"},
        Row{"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
        // GBK and UTF-8 bytes beyond ASCII are never blanks, whatever the sign of char.
        Row{" \xd5\xfd\xd0\xf2 ", "\xd5\xfd\xd0\xf2"},
        Row{"\t\xe6\xa9\xb1\xe7\xaa\x97\t", "\xe6\xa9\xb1\xe7\xaa\x97"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        EXPECT_EQ(TrimBlanks(row.text), row.trimmed);
    }
}
