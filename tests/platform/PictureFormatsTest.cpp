#include "FailureLog.h"
#include "PictureFormats.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace lumivane;
using lumivane::test::TempDir;
using lumivane::test::WriteFileBytes;

// [neirong] leixing as the show's kinds: what the loader cannot decode is left out and
// told in one line; nothing usable, or no setting, is jpg alone, told nothing.
TEST(PictureFormatsTest, SettingGivesTheDecodedKindsAndTellsTheOthersOnce)
{
    struct Row {
        const char* ini;  // opt.ini's text
        std::vector<std::string> kinds;
        const char* told;  // the line told, "" for none
    };
    const Row rows[] = {
        {"[canshu]\npicpath=/p\n", {"jpg"}, ""},
        {"[neirong]\nleixing=\n", {"jpg"}, ""},
        {"[neirong]\nleixing=JPEG, jpg\n", {"jpeg", "jpg"}, ""},
        {"[neirong]\nleixing=jpg,BMP,tiff\n", {"jpg"},
            "lumivane: setting [neirong] leixing=jpg,BMP,tiff: cannot show .bmp, .tiff pictures (it shows "},
        {"[neirong]\nleixing=gif\n", {"jpg"}, "lumivane: setting [neirong] leixing=gif: cannot show .gif pictures"},
        // Clips, as far as GStreamer plays them (the test machine plays all five).
        {"[neirong]\nleixing=jpg,MP4,m4v,mov,mkv,webm\n", {"jpg", "mp4", "m4v", "mov", "mkv", "webm"}, ""},
        {"[neirong]\nleixing=mp4,avi\n", {"mp4"},
            "lumivane: setting [neirong] leixing=mp4,avi: cannot show .avi pictures (it shows "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ini);
        TempDir dir;
        WriteFileBytes(dir / "opt.ini", row.ini);
        std::ostringstream out;
        FailureLog log(out);
        const IniFile ini((dir / "opt.ini").string());
        EXPECT_EQ(PictureKindsToShow(ini, &log).Extensions(), row.kinds);
        EXPECT_EQ(PictureKindsToShow(ini, &log).Extensions(), row.kinds);
        const std::string told = out.str();
        if (*row.told == '\0') {
            EXPECT_EQ(told, "");
        } else {
            EXPECT_EQ(told.rfind(row.told, 0), 0u) << told;
            EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;  // once, for both reads
            EXPECT_NE(told.find("jpg, jpeg"), std::string::npos) << told;
        }
    }
    // Each kind the build decodes is taken from the setting.
    for (const std::string& ext : DecodedExtensions()) {
        TempDir dir;
        WriteFileBytes(dir / "opt.ini", "[neirong]\nleixing=" + ext + "\n");
        EXPECT_EQ(PictureKindsToShow(IniFile((dir / "opt.ini").string()), nullptr).Extensions(), std::vector<std::string>{ext});
    }
    EXPECT_TRUE(DecodesExtension("jpg"));
    EXPECT_TRUE(DecodesExtension("jpeg"));
    EXPECT_FALSE(DecodesExtension("JPG"));  // the setting's letters are folded before
    EXPECT_FALSE(DecodesExtension("bmp"));
}
