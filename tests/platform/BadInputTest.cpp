// The bad-input corpus through the folder scan and the slide view's loader.
#include "BadInputCorpus.h"
#include "Errors.h"
#include "FolderScan.h"
#include "JpegFixtures.h"
#include "PictureView.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* OutcomeName(BadInputOutcome o)
{
    switch (o) {
    case BadInputOutcome::Shown: return "shown";
    case BadInputOutcome::Failed: return "failed load";
    case BadInputOutcome::TooLarge: return "too large";
    }
    return "?";
}

} // namespace

TEST(BadInputTest, TheScanListsTheLoadableNamesAndEachLoadEndsAsExpectedKeepingThePreviousPicture)
{
    TempDir dir;
    const std::filesystem::path pics = dir / "pics";
    std::filesystem::create_directory(pics);
    const std::vector<BadInputEntry> entries = WriteBadInputCorpus(pics);

    // The scan ends (the link loop is not followed) and lists every name the show will
    // try, the picture inside x.jpg by its bare name; twice the same, so the folder watch
    // sees no change.
    TextList scanned, again;
    ScanPictureFolder(pics.string(), scanned);
    ScanPictureFolder(pics.string(), again);
    EXPECT_EQ(scanned, again);
    std::vector<std::string> expected;
    for (const BadInputEntry& e : entries)
        if (e.listed)
            expected.push_back(e.name);
    std::sort(expected.begin(), expected.end());
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(scanned, expected);

    const std::string before = (dir / "before.jpg").string();
    WriteFileBytes(before, EncodeJpeg(QuadrantPixels(200, 100), 200, 100));
    PictureView view;
    for (const BadInputEntry& e : entries) {
        SCOPED_TRACE(testing::Message() << '"' << e.name << "\" expected " << OutcomeName(e.outcome));
        view.LoadFromFile(before);
        const qint64 held = view.Pixels().cacheKey();
        const std::string path = (pics / e.name).string();
        if (e.unreadable) {
            // Root reads anything: the load runs as an ordinary user, in a child process
            // with a view of its own (a fork takes no worker thread along).
            const int result = RunUnprivileged([&] {
                PictureView view;
                view.LoadFromFile(before);
                const qint64 held = view.Pixels().cacheKey();
                try {
                    view.LoadFromFile(path);
                    return 1;
                } catch (const PictureError& error) {
                    if (!Contains(error.what(), e.message))
                        return 2;
                }
                return view.PictureWidth() == 200 && view.Pixels().cacheKey() == held ? 0 : 3;
            });
            EXPECT_EQ(result, 0) << "1: loaded, 2: other error, 3: held picture lost";
            continue;
        }
        try {
            view.LoadFromFile(path);
            EXPECT_EQ(e.outcome, BadInputOutcome::Shown) << "loaded";
            EXPECT_EQ(view.PictureWidth(), e.width);
            EXPECT_EQ(view.PictureHeight(), e.height);
        } catch (const PictureError& error) {
            EXPECT_NE(e.outcome, BadInputOutcome::Shown) << error.what();
            EXPECT_TRUE(Contains(error.what(), e.message)) << error.what();
            EXPECT_EQ(view.PictureWidth(), 200);
            EXPECT_EQ(view.PictureHeight(), 100);
            EXPECT_EQ(view.Pixels().cacheKey(), held);
        }
    }
}
