// The picture folder scans' source on the real file system, telling the failure log.
#include "FailureLog.h"
#include "ReportingDirectorySource.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace lumivane;
using namespace lumivane::test;

TEST(ReportingDirectorySourceTest, ListsWhatThePlainOneListsAndTellsTheFailureLogWhatItCannotRead)
{
    TempDir dir;
    WriteFileBytes(dir / "a.jpg", "x");
    std::ostringstream out;
    FailureLog log(out);
    ReportingDirectorySource folders(log);
    DirListing reported, plain;
    EXPECT_TRUE(folders.list(dir.str() + "/", reported));
    // The plain source gives the names to expect, so their order is compared too.
    EXPECT_TRUE(PosixDirectorySource().list(dir.str() + "/", plain));
    EXPECT_EQ(reported.names, plain.names);
    EXPECT_EQ(out.str(), "");

    // A regular file named as a folder cannot be listed. Both calls return false, yet the log
    // holds a single line: the same failure of the same folder is not told a second time.
    DirListing none;
    EXPECT_FALSE(folders.list(dir.str() + "/a.jpg/", none));
    EXPECT_FALSE(folders.list(dir.str() + "/a.jpg/", none));
    EXPECT_EQ(out.str(), "lumivane: picture folder " + dir.str() + "/a.jpg/: Not a directory\n");
}
