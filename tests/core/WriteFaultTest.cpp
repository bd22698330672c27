// The atomic file replacement when write() misbehaves. This program is linked with
// --wrap=write: every write() call of the code under test goes through scriptedWrite,
// which plays a script of results (write nothing, write a few bytes, fail with errno)
// and then writes for real.
#include "AtomicFile.h"
#include "Errors.h"
#include "IniFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <unistd.h>

using namespace lumivane;
using lumivane::test::ReadFileBytes;
using lumivane::test::TempDir;
using lumivane::test::WriteFileBytes;

namespace {

// One scripted write(): errorCode > 0 fails with that errno; otherwise at most bytes are
// written (0: nothing written, the call returns 0).
struct ScriptedWrite {
    int errorCode = 0;
    std::size_t bytes = 0;
};

std::deque<ScriptedWrite> script;
int writeCalls = 0;

} // namespace

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size)
{
    ++writeCalls;
    if (script.empty())
        return __real_write(fd, data, size);
    const ScriptedWrite next = script.front();
    script.pop_front();
    if (next.errorCode > 0) {
        errno = next.errorCode;
        return -1;
    }
    if (next.bytes == 0)
        return 0;
    return __real_write(fd, data, std::min(size, next.bytes));
}

namespace {

std::size_t EntriesIn(const std::filesystem::path& folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

class WriteFaultTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "opt.ini";
    const std::string before = "[canshu]\r\ndaojs=1\r\n";

    void SetUp() override { WriteFileBytes(file, before); }
    void TearDown() override { script.clear(); }
    void play(std::deque<ScriptedWrite> writes)
    {
        script = std::move(writes);
        writeCalls = 0;
    }
};

} // namespace

TEST_F(WriteFaultTest, AWriteThatWritesNothingOrFailsEndsTheReplacement)
{
    struct Row {
        const char* what;
        std::deque<ScriptedWrite> writes;
        int calls;  // write() calls made before giving up
    };
    const Row rows[] = {
        {"nothing written", {{0, 0}}, 1},
        {"a few bytes, then nothing", {{0, 3}, {0, 0}}, 2},
        {"an I/O error", {{EIO, 0}}, 1},
        {"a full disk after a few bytes", {{0, 5}, {ENOSPC, 0}}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        play(r.writes);
        EXPECT_EQ(ReplaceFileAtomically(file.string(), "[canshu]\r\ndaojs=2\r\n", ".opt.ini."), ReplaceResult::Failed);
        EXPECT_EQ(writeCalls, r.calls);
        EXPECT_EQ(ReadFileBytes(file), before);
        EXPECT_EQ(EntriesIn(dir.path()), 1u);  // no temporary file left
    }
}

TEST_F(WriteFaultTest, InterruptedAndShortWritesGoOnToTheEnd)
{
    const std::string after = "[canshu]\r\ndaojs=2\r\npicpath=/slides\r\n";
    play({{EINTR, 0}, {0, 4}, {EINTR, 0}, {0, 7}});
    EXPECT_EQ(ReplaceFileAtomically(file.string(), after, ".opt.ini."), ReplaceResult::Replaced);
    EXPECT_EQ(writeCalls, 5);
    EXPECT_EQ(ReadFileBytes(file), after);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST_F(WriteFaultTest, TheSettingsFileReportsAWriteThatWritesNothing)
{
    play({{0, 0}});
    try {
        IniFile(file.string()).WriteString("canshu", "daojs", "2");
        ADD_FAILURE() << "no write error";
    } catch (const SettingsWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + file.string());
    }
    EXPECT_EQ(writeCalls, 1);
    EXPECT_EQ(ReadFileBytes(file), before);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST_F(WriteFaultTest, ATargetThatCannotBeReplacedLeavesNoTemporaryFile)
{
    const auto folder = dir / "opt.ini.d";
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(folder / "x");  // a non-empty folder: rename fails
    WriteFileBytes(folder / "x" / "keep", "k");
    EXPECT_EQ(ReplaceFileAtomically(folder.string(), "data", ".opt.ini."), ReplaceResult::Failed);
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
    EXPECT_EQ(ReplaceFileAtomically((dir / "missing" / "opt.ini").string(), "data", ".opt.ini."),
        ReplaceResult::NoTemporaryFile);
}
