#include "FolderScan.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

using namespace lumivane;
using lumivane::test::RunUnprivileged;
using lumivane::test::TempDir;
using lumivane::test::WriteFileBytes;

namespace {

class FolderScanTest : public ::testing::Test {
protected:
    TempDir dir;

    void touch(const std::string& relative) { WriteFileBytes(dir / relative, "x"); }
    void mkdir(const std::string& relative) { std::filesystem::create_directories(dir / relative); }
    TextList scan(const std::string& path, const PictureKinds& kinds = PictureKinds()) const
    {
        TextList list;
        ScanPictureFolder(path, list, PosixDirectorySource(), kinds);
        return list;
    }
};

} // namespace

// The name must end in ".jpg": "c.jpeg" and "jpg" fail, while ".jpg" with nothing before it
// passes. ".hidden.jpg" sorts ahead of ".jpg" because 'h' comes before 'j'.
TEST_F(FolderScanTest, ListsOnlyJpgNamesInAnyLetterCase)
{
    for (const char* name : {"a.jpg", "B.JPG", "c.jpeg", "d.png", "e.jpg.txt", "f.Jpg", ".hidden.jpg", "jpg", ".jpg"})
        touch(name);
    EXPECT_EQ(scan(dir.str()), (TextList{".hidden.jpg", ".jpg", "a.jpg", "B.JPG", "f.Jpg"}));
}

// The kinds opt.ini asks for: every listed extension, in one name order, letter case
// ignored, folders named like one of them scanned in place; the default is jpg alone.
TEST_F(FolderScanTest, ListsEveryKindAskedForInOneNameOrder)
{
    mkdir("sub.heic");
    mkdir("other");
    for (const char* name : {"a.jpg", "b.PNG", "c.webp", "d.heic", "e.avif", "f.jpeg", "g.gif", "h.png.txt", "png",
             ".png", "i.xpng", "sub.heic/j.heic", "sub.heic/k.png", "other/l.png"})
        touch(name);
    const PictureKinds kinds({"png", "webp", "heic", "avif", "jpg"});
    EXPECT_EQ(scan(dir.str(), kinds), (TextList{".png", "a.jpg", "b.PNG", "c.webp", "d.heic", "e.avif", "j.heic", "k.png"}));
    EXPECT_EQ(scan(dir.str()), (TextList{"a.jpg"}));
    EXPECT_EQ(scan(dir.str(), PictureKinds(std::vector<std::string>{})), (TextList{"a.jpg"}));
    EXPECT_EQ(scan(dir.str(), PictureKinds({"jpeg"})), (TextList{"f.jpeg"}));

    // The rescanning scanner keeps its kinds from scan to scan; sub.heic is no folder of
    // its kinds.
    FolderScanner scanner(PictureKinds({"png"}));
    TextList list;
    scanner.Replace(dir.str(), list);
    scanner.Replace(dir.str(), list);
    EXPECT_EQ(list, (TextList{".png", "b.PNG"}));
}

TEST(PictureExtensionsTest, CommaListReadsAsLowerCaseExtensionsEachOnce)
{
    struct Row {
        const char* value;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"", {}},
        {"jpg", {"jpg"}},
        {"JPG,Png , webp,.HEIC", {"jpg", "png", "webp", "heic"}},
        {" ,, jpg,,", {"jpg"}},
        {"png,PNG,.png,jpg", {"png", "jpg"}},
        {"\tavif\t", {"avif"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(ParsePictureExtensions(row.value), row.expected);
    }
}

TEST_F(FolderScanTest, OrderIsByNameIgnoringCaseAndStableAcrossScans)
{
    for (const char* name : {"010.jpg", "002.jpg", "B.jpg", "a.jpg", "b.jpg", "A.jpg", "001.jpg"})
        touch(name);
    // Names equal but for case still need a fixed order: the capital, being the lower byte, goes
    // first. Otherwise the result could depend on the order in which the directory returns them.
    const TextList expected{"001.jpg", "002.jpg", "010.jpg", "A.jpg", "a.jpg", "B.jpg", "b.jpg"};
    EXPECT_EQ(scan(dir.str()), expected);
    EXPECT_EQ(scan(dir.str() + "/"), expected);
}

// Only ASCII letters fold: punctuation between 'Z' and 'a' sorts before every letter,
// bytes above 127 after them, and a name that is a prefix of another comes first. Names
// sharing a long start are ordered by what follows it, however far in that lies.
TEST_F(FolderScanTest, OrderFoldsOnlyAsciiLettersAndPutsPrefixesFirst)
{
    struct Row {
        std::vector<std::string> names;  // created in this order
        TextList expected;
    };
    // In the second row two names differ just in case, and the first differing byte decides: 'I'
    // is below 'i', so "IMG_2024_0001_a.jpg" precedes "img_2024_0001_A.jpg" despite the later 'a'.
    // In the third, digits compare as characters, so 10 comes before 2.
    const Row rows[] = {
        {{"_x.jpg", "B.jpg", "a.jpg.jpg", "A.JPG", "\xC3\xA9.jpg", "Z.jpg", "[.jpg", "a.jpgz.jpg"},
            {"[.jpg", "_x.jpg", "A.JPG", "a.jpg.jpg", "a.jpgz.jpg", "B.jpg", "Z.jpg", "\xC3\xA9.jpg"}},
        {{"IMG_2024_0001_b.jpg", "IMG_2024_0001.jpg", "img_2024_0001_A.jpg", "IMG_2024_0001_a.jpg",
             "IMG_2024_0001_a.jpg.jpg", "IMG_2024_0002.jpg"},
            {"IMG_2024_0001.jpg", "IMG_2024_0001_a.jpg", "img_2024_0001_A.jpg", "IMG_2024_0001_a.jpg.jpg",
                "IMG_2024_0001_b.jpg", "IMG_2024_0002.jpg"}},
        {{"same_start_long_tail_2.jpg", "same_start_long_tail_10.jpg", "same_start.jpg"},
            {"same_start.jpg", "same_start_long_tail_10.jpg", "same_start_long_tail_2.jpg"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.names.front());
        // Names of the previous row would otherwise be listed again. This removes the directory
        // itself as well, so it has to be created anew.
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        for (const auto& name : row.names)
            touch(name);
        EXPECT_EQ(scan(dir.str()), row.expected);
    }
}

// A folder whose name matches is replaced in the list by its contents, at its own sorted position,
// and those are bare names without the folder. "more" does not match, so its y.jpg stays out.
TEST_F(FolderScanTest, MatchingSubFoldersAreScannedInPlaceOthersNever)
{
    touch("a.jpg");
    mkdir("more.jpg");
    touch("more.jpg/x.jpg");
    touch("more.jpg/y.png");
    mkdir("more.jpg/deeper.jpg");
    touch("more.jpg/deeper.jpg/z.jpg");
    touch("n.jpg");
    mkdir("more");
    touch("more/y.jpg");
    // more.jpg holds deeper.jpg (sorting before x.jpg), whose z.jpg comes first.
    EXPECT_EQ(scan(dir.str()), (TextList{"a.jpg", "z.jpg", "x.jpg", "n.jpg"}));
}

TEST_F(FolderScanTest, AppendsWithoutClearingSortingOrDeduplicating)
{
    touch("a.jpg");
    mkdir("sub.jpg");
    touch("sub.jpg/a.jpg");
    TextList list{"kept"};
    ScanPictureFolder(dir.str(), list);
    ScanPictureFolder(dir.str(), list);
    // One scan adds two names, the file and the one in sub.jpg, so two scans add four after the
    // entry already there.
    EXPECT_EQ(list, (TextList{"kept", "a.jpg", "a.jpg", "a.jpg", "a.jpg"}));
}

TEST_F(FolderScanTest, EmptyMissingOrUnreadableFoldersAddNothing)
{
    touch("file.jpg");
    TextList list{"kept"};
    ScanPictureFolder("", list);  // not even the current directory
    ScanPictureFolder((dir / "missing").string(), list);
    // A path that names a file is not a folder to scan, even though the file itself would match.
    ScanPictureFolder((dir / "file.jpg").string(), list);
    EXPECT_EQ(list, TextList{"kept"});

    mkdir("closed");
    touch("closed/a.jpg");
    ::chmod((dir / "closed").c_str(), 0);
    const std::string closed = (dir / "closed").string();
    // Root can read a folder whatever its mode, so the check has to run without privileges to mean
    // anything.
    const int added = RunUnprivileged([&] {
        TextList l;
        ScanPictureFolder(closed, l);
        return static_cast<int>(l.size());
    });
    EXPECT_EQ(added, 0);
}

// Both links have matching names and lead back to the top folder, so following them without a stop
// would list a.jpg again and again. The expected list has each file once, and neither link appears
// as a name.
TEST_F(FolderScanTest, ALinkLoopEndsTheDescent)
{
    touch("a.jpg");
    std::filesystem::create_directory_symlink(dir.path(), dir / "loop.jpg");
    mkdir("sub.jpg");
    std::filesystem::create_directory_symlink(dir.path(), dir / "sub.jpg/back.jpg");
    touch("sub.jpg/s.jpg");
    EXPECT_EQ(scan(dir.str()), (TextList{"a.jpg", "s.jpg"}));
}

TEST_F(FolderScanTest, LinksToFilesAreListedAndBrokenLinksToo)
{
    touch("real.jpg");
    std::filesystem::create_symlink(dir / "real.jpg", dir / "alias.jpg");
    // The target does not exist, so the link cannot be told to be a file or a folder; it is listed
    // by its name.
    std::filesystem::create_symlink(dir / "gone", dir / "broken.jpg");
    EXPECT_EQ(scan(dir.str()), (TextList{"alias.jpg", "broken.jpg", "real.jpg"}));
}

TEST_F(FolderScanTest, RelativePathsResolveAgainstTheCurrentDirectory)
{
    touch("a.jpg");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const TextList list = scan(".");
    // The current directory belongs to the whole process, so it is put back before the comparison
    // and later tests start from the usual place.
    std::filesystem::current_path(previous);
    EXPECT_EQ(list, TextList{"a.jpg"});
}

// A scanner kept from scan to scan reuses its buffers and the list's names: whatever the
// folder turned into since, each scan must list exactly what a fresh scan lists, with
// nothing left over from a longer list or a deeper folder before it.
TEST_F(FolderScanTest, AKeptScannerListsWhatAFreshScanLists)
{
    FolderScanner scanner;
    // These names were not produced by a scan, so the first Replace must remove them as well.
    TextList replaced{"left over from before.jpg", "another.jpg"};
    TextList appended{"kept"};
    const std::string missing = (dir / "missing").string();
    // The steps run in order, each on the folder the one before left behind. The list and the
    // nesting first grow and then shrink, which is when stale entries in reused buffers would
    // show.
    const std::function<void()> changes[] = {
        [&] {
            touch("b.jpg");
            mkdir("n.jpg/deeper.jpg");
            touch("n.jpg/deeper.jpg/z.jpg");
            touch("n.jpg/y.jpg");
        },
        [&] {  // more and longer names at every depth
            for (int i = 0; i < 40; ++i)
                touch("a_rather_long_camera_name_" + std::to_string(i) + ".jpg");
            touch("n.jpg/deeper.jpg/another_long_name_in_the_deepest_folder.jpg");
        },
        [&] {  // fewer, shorter, and the nested folders gone
            std::filesystem::remove_all(dir / "n.jpg");
            // Removes the even numbers, leaving 20 of the 40 long names.
            for (int i = 0; i < 40; i += 2)
                std::filesystem::remove(dir / ("a_rather_long_camera_name_" + std::to_string(i) + ".jpg"));
        },
        [&] {  // a link loop appears
            std::filesystem::create_directory_symlink(dir.path(), dir / "loop.jpg");
            mkdir("s.jpg");
            touch("s.jpg/s.jpg");
        },
    };
    for (std::size_t step = 0; step < std::size(changes); ++step) {
        SCOPED_TRACE(step);
        changes[step]();
        scanner.Replace(dir.str(), replaced);
        EXPECT_EQ(replaced, scan(dir.str()));
        // Append must leave earlier results in place, so just the part from this index on is
        // compared with a fresh scan.
        const std::size_t before = appended.size();
        scanner.Append(dir.str(), appended);
        EXPECT_EQ(TextList(appended.begin() + static_cast<std::ptrdiff_t>(before), appended.end()), scan(dir.str()));
        EXPECT_EQ(appended.front(), "kept");
    }
    // Replace empties the list even when the folder cannot be opened. The scan after it shows that
    // the scanner still works following such a failure.
    scanner.Replace(missing, replaced);
    EXPECT_TRUE(replaced.empty());
    scanner.Replace(dir.str(), replaced);
    EXPECT_EQ(replaced, scan(dir.str()));
}
