#include "Errors.h"
#include "IniFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumivane;
using lumivane::test::ReadFileBytes;
using lumivane::test::RunUnprivileged;
using lumivane::test::TempDir;
using lumivane::test::WriteFileBytes;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "opt.ini";

    std::string read(std::string_view key) const { return IniFile(file.string()).ReadString("canshu", key, key); }
};

} // namespace

TEST_F(IniFileTest, MissingFileSectionOrKeyReadsAsTheDefault)
{
    EXPECT_EQ(read("picpath"), "picpath");
    WriteFileBytes(file, "[other]\r\npicpath=x\r\n");
    EXPECT_EQ(read("picpath"), "picpath");
    WriteFileBytes(file, "[canshu]\r\ndaojs=5\r\n");
    EXPECT_EQ(read("picpath"), "picpath");
    std::filesystem::create_directory(dir / "folder.ini");
    EXPECT_EQ(IniFile((dir / "folder.ini").string()).ReadString("canshu", "daojs", "daojs"), "daojs");
}

TEST_F(IniFileTest, ReadsValuesTrimmedAndUnquoted)
{
    struct Row {
        const char* line;
        const char* expected;
    };
    constexpr std::array kRows = {
        Row{"daojs=5", "5"},
        Row{"daojs=  5  ", "5"},
        Row{"daojs=\t5\t", "5"},
        Row{"  daojs  =5", "5"},
        Row{"DAOJS=5", "5"},
        Row{"daojs=\"5\"", "5"},
        Row{"daojs='5'", "5"},
        Row{"daojs=  \" 5 \"  ", " 5 "},
        Row{"daojs=\"5'", "\"5'"},
        Row{"daojs=\"", "\""},
        Row{"daojs=", ""},
        Row{"daojs=   ", ""},
        Row{"daojs=a=b", "a=b"},
        Row{"daojs=C:\\pics\\", "C:\\pics\\"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.line);
        WriteFileBytes(file, std::string("[CanShu]\r\n") + row.line + "\r\n");
        EXPECT_EQ(read("daojs"), row.expected);
    }
}

TEST_F(IniFileTest, FirstSectionAndFirstKeyCount)
{
    WriteFileBytes(file, "[canshu]\r\ndaojs=1\r\ndaojs=2\r\n[canshu]\r\ndaojs=3\r\nqiehuan=9\r\n");
    EXPECT_EQ(read("daojs"), "1");
    EXPECT_EQ(read("qiehuan"), "qiehuan");  // the second section is never searched
}

TEST_F(IniFileTest, LineEndingsOfAnyKindAndNoFinalLineEnd)
{
    for (const char* text : {"[canshu]\ndaojs=4\nqiehuan=3", "[canshu]\rdaojs=4\rqiehuan=3\r", "[canshu]\r\ndaojs=4\rqiehuan=3"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        WriteFileBytes(file, text);
        EXPECT_EQ(read("daojs"), "4");
        EXPECT_EQ(read("qiehuan"), "3");
    }
}

TEST_F(IniFileTest, WritesKeepEachLinesOwnEndAndEndAnUnendedLastLine)
{
    struct Row {
        const char* before;
        const char* key;
        const char* after;
    };
    const std::array rows = {
        // A replaced value on a last line without a line end gets CR LF.
        Row{"[canshu]\r\ndaojs=5", "daojs", "[canshu]\r\ndaojs=1\r\n"},
        Row{"[canshu]\ndaojs=5\n", "daojs", "[canshu]\ndaojs=1\n"},
        Row{"[canshu]\rdaojs=5\rqiehuan=3\r", "daojs", "[canshu]\rdaojs=1\rqiehuan=3\r"},
        // A key added after a last line ending in a lone CR goes after the CR (found by
        // fuzzing: it once went between "5" and the CR).
        Row{"[canshu]\r\nqiehuan=5\r", "daojs", "[canshu]\r\nqiehuan=5\rdaojs=1\r\n"},
        // A key added after a last line without a line end: the line end goes before it.
        Row{"[canshu]\r\nqiehuan=5", "daojs", "[canshu]\r\nqiehuan=5\r\ndaojs=1"},
        // A section added after a last line ending in a lone CR follows it directly (found
        // by fuzzing: a blank line came between them).
        Row{"[other]\r\nx=5\r", "daojs", "[other]\r\nx=5\r[canshu]\r\ndaojs=1\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(r.before)));
        WriteFileBytes(file, r.before);
        IniFile(file.string()).WriteString("canshu", r.key, "1");
        EXPECT_EQ(ReadFileBytes(file), r.after);
        EXPECT_EQ(read(r.key), "1");
    }
}

TEST_F(IniFileTest, ValuesAreCutTo2047Bytes)
{
    WriteFileBytes(file, "[canshu]\r\npicpath=" + std::string(3000, 'a') + "\r\n");
    EXPECT_EQ(read("picpath"), std::string(2047, 'a'));
    // A double-byte character split by the cut is dropped, not decoded half.
    WriteFileBytes(file, "[canshu]\r\npicpath=" + std::string(2046, 'a') + "\xD5\xFD" + "\r\n");
    EXPECT_EQ(read("picpath"), std::string(2046, 'a'));
}

TEST_F(IniFileTest, GbkBytesReadAsChineseText)
{
    WriteFileBytes(file, "[canshu]\r\nbiaozhi=\xD5\xFD\xD0\xF2\r\npicpath=D:\\\xCD\xBC\xC6\xAC\r\n");
    EXPECT_EQ(read("biaozhi"), "正序");
    EXPECT_EQ(read("picpath"), "D:\\图片");
}

TEST_F(IniFileTest, WriteCreatesAMissingFileAsAFirstSaveDoes)
{
    IniFile ini(file.string());
    ini.WriteString("canshu", "biaozhi", "正序");
    ini.WriteString("canshu", "daojs", "5");
    ini.WriteString("canshu", "musicpath", "/music/背景.mp3");
    ini.WriteString("canshu", "qiehuan", "3");
    ini.WriteString("canshu", "picpath", "/slides");
    EXPECT_EQ(ReadFileBytes(file),
        "[canshu]\r\nbiaozhi=\xD5\xFD\xD0\xF2\r\ndaojs=5\r\nmusicpath=/music/\xB1\xB3\xBE\xB0.mp3\r\nqiehuan=3\r\npicpath=/slides\r\n");
    EXPECT_EQ(read("musicpath"), "/music/背景.mp3");
}

TEST_F(IniFileTest, WriteKeepsEveryOtherLineAndItsSpelling)
{
    const std::string before = "; shop window\r\n[other]\r\nx=1\r\n\r\n[CANSHU]\r\nDaoJS = 7\r\n; note\r\nqiehuan=3\r\n\r\n[tail]\r\ny=2\r\n";
    WriteFileBytes(file, before);
    IniFile ini(file.string());
    ini.WriteString("canshu", "daojs", "9");
    ini.WriteString("canshu", "picpath", "/p");
    EXPECT_EQ(ReadFileBytes(file),
        "; shop window\r\n[other]\r\nx=1\r\n\r\n[CANSHU]\r\nDaoJS=9\r\n; note\r\nqiehuan=3\r\npicpath=/p\r\n\r\n[tail]\r\ny=2\r\n");
}

TEST_F(IniFileTest, WriteAppendsAMissingSectionAfterALineEnd)
{
    WriteFileBytes(file, "[other]\nx=1");
    IniFile(file.string()).WriteString("canshu", "daojs", "5");
    EXPECT_EQ(ReadFileBytes(file), "[other]\nx=1\r\n[canshu]\r\ndaojs=5\r\n");
    // A section whose last line has no line end gets one before the new key.
    WriteFileBytes(file, "[canshu]\nx=1");
    IniFile(file.string()).WriteString("canshu", "daojs", "5");
    EXPECT_EQ(ReadFileBytes(file), "[canshu]\nx=1\r\ndaojs=5");
}

TEST_F(IniFileTest, BlanksAroundAWrittenValueAreStoredAndReadBackWithout)
{
    IniFile(file.string()).WriteString("canshu", "daojs", "  5 ");
    EXPECT_EQ(ReadFileBytes(file), "[canshu]\r\ndaojs=  5 \r\n");
    EXPECT_EQ(read("daojs"), "5");
}

TEST_F(IniFileTest, LineBreaksInAValueAreRefusedAndNothingIsWritten)
{
    WriteFileBytes(file, "[canshu]\r\ndaojs=5\r\n");
    for (const char* value : {"1\r\nqiehuan=0", "1\nx", "1\r"}) {
        SCOPED_TRACE(value);
        try {
            IniFile(file.string()).WriteString("canshu", "picpath", value);
            ADD_FAILURE() << "written";
        } catch (const SettingsWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + file.string());
        }
        EXPECT_EQ(ReadFileBytes(file), "[canshu]\r\ndaojs=5\r\n");
    }
}

TEST_F(IniFileTest, Utf16FilesAreReadAndWrittenAsUtf16)
{
    // "[canshu]\r\nbiaozhi=逆序\r\n" in UTF-16LE with its byte-order mark.
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"[canshu]\r\nbiaozhi=逆序\r\n")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    WriteFileBytes(file, utf16);
    EXPECT_EQ(read("biaozhi"), "逆序");
    IniFile(file.string()).WriteString("canshu", "daojs", "5");
    const std::string after = ReadFileBytes(file);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(after.substr(0, utf16.size()), utf16);
    EXPECT_EQ(read("daojs"), "5");
    EXPECT_EQ(read("biaozhi"), "逆序");
}

TEST_F(IniFileTest, Utf8FilesWithAByteOrderMarkAreReadAndWrittenAsUtf8)
{
    WriteFileBytes(file, "\xEF\xBB\xBF[canshu]\r\nbiaozhi=正序\r\n");
    EXPECT_EQ(read("biaozhi"), "正序");
    IniFile(file.string()).WriteString("canshu", "picpath", "/图片");
    EXPECT_EQ(ReadFileBytes(file), "\xEF\xBB\xBF[canshu]\r\nbiaozhi=正序\r\npicpath=/图片\r\n");
}

TEST_F(IniFileTest, AWriteThroughASymbolicLinkKeepsTheLink)
{
    const auto real = dir / "real.ini";
    WriteFileBytes(real, "[canshu]\r\ndaojs=1\r\n");
    std::filesystem::create_symlink(real, file);
    IniFile(file.string()).WriteString("canshu", "daojs", "2");
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(ReadFileBytes(real), "[canshu]\r\ndaojs=2\r\n");
}

TEST_F(IniFileTest, AFailedWriteReportsThePathAndLeavesTheFileAsItWas)
{
    const std::string before = "[canshu]\r\ndaojs=1\r\n";
    // A read-only file in a folder anyone may write: a rename would replace it.
    WriteFileBytes(file, before);
    ::chmod(dir.str().c_str(), 0777);
    ::chmod(file.c_str(), 0444);
    const std::string path = file.string();
    const int readOnlyFile = RunUnprivileged([&] {
        try {
            IniFile(path).WriteString("canshu", "daojs", "2");
            return 1;
        } catch (const SettingsWriteError& e) {
            return std::string(e.what()) == "Unable to write to " + path ? 0 : 2;
        }
    });
    EXPECT_EQ(readOnlyFile, 0);
    EXPECT_EQ(ReadFileBytes(file), before);
    // The same for this process's own user, root included: a file without write
    // permission bits stays as it is whoever runs the program.
    EXPECT_THROW(IniFile(path).WriteString("canshu", "daojs", "2"), SettingsWriteError);
    EXPECT_EQ(ReadFileBytes(file), before);

    // A missing file in a folder that may not be written.
    const auto locked = dir / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    const std::string lockedPath = (locked / "opt.ini").string();
    const int lockedFolder = RunUnprivileged([&] {
        try {
            IniFile(lockedPath).WriteString("canshu", "daojs", "2");
            return 1;
        } catch (const SettingsWriteError&) {
            return 0;
        }
    });
    EXPECT_EQ(lockedFolder, 0);
    EXPECT_FALSE(std::filesystem::exists(locked / "opt.ini"));
}

TEST_F(IniFileTest, AFileThatIsThereButCannotBeReadIsNeverRewritten)
{
    // Write-only for its owner: a read takes it for missing, a write must not, or the
    // file would be replaced by the one key written.
    const std::string before = "[other]\r\nx=1\r\n[canshu]\r\ndaojs=1\r\nqiehuan=3\r\n";
    WriteFileBytes(file, before);
    ::chmod(dir.str().c_str(), 0777);
    ::chmod(file.c_str(), 0200);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    const std::string path = file.string();
    const int result = RunUnprivileged([&] {
        if (IniFile(path).ReadString("canshu", "daojs", "daojs") != "daojs")
            return 3;
        try {
            IniFile(path).WriteString("canshu", "daojs", "2");
            return 1;
        } catch (const SettingsWriteError& e) {
            return std::string(e.what()) == "Unable to write to " + path ? 0 : 2;
        }
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFileBytes(file), before);

    // A folder in the file's place cannot be read as a file either.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_EQ(read("daojs"), "daojs");
    EXPECT_THROW(IniFile(path).WriteString("canshu", "daojs", "2"), SettingsWriteError);
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(IniFileTest, AnEmptyFileNameReadsAsMissingAndCannotBeWritten)
{
    // What the program has when its own path is unknown; nothing relative to the
    // current directory is read or written.
    WriteFileBytes(file, "[canshu]\r\ndaojs=1\r\n");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const std::string value = IniFile("").ReadString("canshu", "daojs", "daojs");
    bool threw = false;
    try {
        IniFile("").WriteString("canshu", "daojs", "2");
    } catch (const SettingsWriteError&) {
        threw = true;
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(value, "daojs");
    EXPECT_TRUE(threw);
    EXPECT_EQ(ReadFileBytes(file), "[canshu]\r\ndaojs=1\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(IniFileTest, AWriteLeavesNoTemporaryFileBehindAndKeepsTheMode)
{
    WriteFileBytes(file, "[canshu]\r\n");
    ::chmod(file.c_str(), 0640);
    IniFile(file.string()).WriteString("canshu", "daojs", "3");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}
