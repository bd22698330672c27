/*
 * Tests autostart entries by writing them through AutostartStore and reading the files back with a
 * small strict parser, so that a quoting mistake shows up as a changed or rejected value.
 * readEntry splits a file into keys, unescapeString takes off the file-level escapes, and
 * parseExec builds on it to recover the argument list. The tests that write use temporary folders;
 * they cover rewriting, awkward paths and names, rejected paths and folders that cannot be
 * written. The last test checks the choice of the default folder.
 */
#include "AutostartStore.h"
#include "Errors.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

// Reads an entry as a session would. The string escapes of the file format come off
// first; then the Exec value is split into arguments: outside double quotes a space
// separates, inside them a backslash takes the next of " ` $ \ literally; "%%" is a
// literal "%". Any other field code or an unclosed quote gives nullopt.
std::optional<std::string> unescapeString(const std::string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        // Moves on to the character after the backslash, so an escaped backslash is consumed as a
        // pair and cannot start another escape. A backslash at the very end has no partner and
        // makes the value invalid.
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

std::optional<std::vector<std::string>> parseExec(const std::string& value)
{
    // This layer has to come off before the quotes are looked at. One backslash in a quoted path
    // is stored as four: unescaping leaves two, and the quote rules below turn those into one.
    const std::optional<std::string> line = unescapeString(value);
    if (!line)
        return std::nullopt;
    std::vector<std::string> args;
    std::string arg;
    // Tracks whether an argument has begun, separately from its text, so that an empty pair of
    // quotes still counts as an argument.
    bool inArg = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line->size(); ++i) {
        const char c = (*line)[i];
        if (c == '%') {
            // Tested ahead of the quote state because a percent sign must be doubled both inside
            // and outside quotes.
            if (i + 1 == line->size() || (*line)[i + 1] != '%')
                return std::nullopt;  // a field code: none is written
            arg += '%';
            inArg = true;
            ++i;
        } else if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                if (i + 1 == line->size() || std::string("\"`$\\").find((*line)[i + 1]) == std::string::npos)
                    return std::nullopt;
                arg += (*line)[++i];
            } else if (c == '`' || c == '$') {
                return std::nullopt;  // must be escaped inside quotes
            } else {
                arg += c;
            }
        } else if (c == ' ') {
            // Without this test, leading spaces or a run of several spaces would add empty
            // arguments.
            if (inArg)
                args.push_back(arg);
            arg.clear();
            inArg = false;
        } else if (c == '"') {
            quoted = true;
            // Stays set after the closing quote, so text that follows directly is joined to the
            // same argument; only an unquoted space ends it.
            inArg = true;
        } else if (std::string("\t\n'\\><~|&;$*?#()`").find(c) != std::string::npos) {
            return std::nullopt;  // a reserved character outside quotes
        } else {
            arg += c;
            inArg = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inArg)
        args.push_back(arg);
    return args;
}

// The keys of the one group of an entry file.
std::map<std::string, std::string> readEntry(const std::filesystem::path& file)
{
    // Lines before the group header are ignored, and a key that occurs twice keeps its last value.
    std::map<std::string, std::string> keys;
    const std::string text = ReadFileBytes(file);
    std::size_t start = 0;
    bool inGroup = false;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // For a last line without a newline, end is the text size, so start lands one past it and
        // the loop stops.
        start = end + 1;
        if (line == "[Desktop Entry]")
            inGroup = true;
        else if (inGroup && line.find('=') != std::string::npos)
            keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return keys;
}

std::vector<std::string> filesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted to make comparisons with a
    // list repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// The run of spaces is deliberate test data: it must survive in both the file name and the Name
// key.
const std::string kName = "LumivaneV1.0      credit line";


} // namespace

TEST(AutostartStore, WritesAnEntryAndRewritingKeepsOne)
{
    TempDir home;
    const AutostartStore store(home / "config" / "autostart");  // neither folder exists yet
    store.WriteString(kName, "/opt/first/lumivane");
    store.WriteString(kName, "/opt/second/lumivane");

    // The second write must replace the first under the same name; a leftover temporary file would
    // also show up in this list.
    EXPECT_EQ(filesIn(store.Folder()), std::vector<std::string>{kName + ".desktop"});
    const auto keys = readEntry(store.EntryPath(kName));
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(unescapeString(keys.at("Name")), kName);
    EXPECT_EQ(parseExec(keys.at("Exec")), std::vector<std::string>{"/opt/second/lumivane"});
    struct stat st {};
    ASSERT_EQ(::stat(store.EntryPath(kName).c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions for an
    // exact comparison.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AutostartStore, TheExecLineGivesBackThePathExactly)
{
    // Each path holds characters that one of the two layers treats specially. A folder named 100%,
    // for example, has to be written with %% because parseExec rejects a lone percent sign.
    static constexpr std::array<const char*, 9> kPaths = {
        "/opt/lumivane",
        "/home/shop window/my show/lumivane",
        "/a/\"double\" and 'single'/lumivane",
        "/a/$HOME/${PATH}/lumivane",
        "/a/100%/%f %u %%/lumivane",
        "/a/back\\slash\\\\two\\/lumivane",
        "/a/`date`;|&<>~*?#()/lumivane",
        "/a/tab\there/ends in space /lumivane",
        "/图片/放映 程序/lumivane",
    };
    TempDir home;
    const AutostartStore store(home.path());
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        store.WriteString(kName, path);
        const auto exec = readEntry(store.EntryPath(kName)).at("Exec");
        // Comparing with a one-element list also catches a path that was split at a space, and a
        // value the parser rejects compares unequal as nullopt.
        EXPECT_EQ(parseExec(exec), std::vector<std::string>{path}) << "Exec=" << exec;
    }
}

TEST(AutostartStore, EntryFilesStayInsideTheFolderOneFilePerName)
{
    // Several names are chosen to collide under a careless mapping: turning the slash into an
    // underscore would merge a/b with a_b, and encoding it as %2F without also encoding the
    // percent sign would merge it with a%2Fb.
    static constexpr std::array<const char*, 10> kNames = {
        "../../escaped", "a/b", "a_b", ".hidden", "..", "", "100%", "a%2Fb", "two\nlines", "设置 程序",
    };
    TempDir home;
    const AutostartStore store(home / "autostart");
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(store.EntryPath(name).parent_path(), store.Folder());
        store.WriteString(name, "/opt/lumivane");
        ASSERT_TRUE(std::filesystem::is_regular_file(store.EntryPath(name)));
        EXPECT_EQ(unescapeString(readEntry(store.EntryPath(name)).at("Name")), name);
    }
    // As many files as names means no two names shared a file, including the empty name and the
    // dotted ones.
    EXPECT_EQ(filesIn(store.Folder()).size(), kNames.size());
    EXPECT_EQ(filesIn(home.path()), std::vector<std::string>{"autostart"});
}

TEST(AutostartStore, APathThatCannotBeWrittenSafelyFailsAndWritesNothing)
{
    // Line breaks, a byte that is not valid UTF-8 and an empty path are refused with an error
    // rather than altered to fit.
    static constexpr std::array<const char*, 4> kPaths = {"/opt/line\nbreak/lumivane", "/opt/carriage\rreturn",
        "/opt/not-utf8-\xff/lumivane", ""};
    TempDir home;
    const AutostartStore store(home / "autostart");
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        try {
            store.WriteString(kName, path);
            ADD_FAILURE() << "no error";
        } catch (const AutostartError& e) {
            EXPECT_STREQ(e.what(), ("Failed to set data for '" + kName + "'").c_str());
        }
    }
    // The folder did not exist beforehand, so its absence shows that the path is rejected before
    // anything is created.
    EXPECT_FALSE(std::filesystem::exists(store.Folder()));
}

TEST(AutostartStore, AFolderThatCannotBeWrittenGivesTheError)
{
    // Each setup leaves the entry unwritable for an unprivileged user.
    struct Case {
        const char* what;
        const char* lockedFolder;  // made read-only, relative to the home
        const char* storeFolder;
    };
    static constexpr std::array<Case, 3> kCases = {{
        {"autostart folder read-only", "config/autostart", "config/autostart"},
        {"config folder read-only, autostart missing", "config", "config/autostart"},
        {"entry folder is a file", nullptr, "config/file"},
    }};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        // Folders and the plain file are made before any permissions change, since a locked folder
        // would no longer take them from an ordinary user.
        std::filesystem::create_directories(home / "config");
        WriteFileBytes(home / "config" / "file", "");
        if (c.lockedFolder) {
            std::filesystem::create_directories(home / c.lockedFolder);
            std::filesystem::permissions(home / c.lockedFolder, std::filesystem::perms(0555));
        }
        const AutostartStore store(home / c.storeFolder);
        // Root ignores the read-only mode, so the write runs as an ordinary user. The lambda
        // reports by number, with 0 meaning that the expected error came.
        const int result = RunUnprivileged([&] {
            try {
                store.WriteString(kName, "/opt/lumivane");
            } catch (const AutostartError& e) {
                return std::string(e.what()) == "Failed to set data for '" + kName + "'" ? 0 : 2;
            }
            return 1;
        });
        EXPECT_EQ(result, 0) << "1: written, 2: wrong text";
        EXPECT_FALSE(std::filesystem::exists(store.EntryPath(kName)));
        // In the other cases the folder is missing or is a plain file, and listing it would throw.
        if (std::filesystem::is_directory(store.Folder())) {
            EXPECT_TRUE(filesIn(store.Folder()).empty());  // no temporary file left behind
        }
    }
}

TEST(AutostartStore, DefaultFolderFollowsTheBaseDirectoryRules)
{
    struct Case {
        const char* config;  // XDG_CONFIG_HOME, nullptr for unset
        const char* home;
        const char* expected;
    };
    static constexpr std::array<Case, 4> kCases = {{
        {"/cfg", "/home/u", "/cfg/autostart"},
        {nullptr, "/home/u", "/home/u/.config/autostart"},
        {"", "/home/u", "/home/u/.config/autostart"},
        {"relative/cfg", "/home/u", "/home/u/.config/autostart"},  // relative paths are ignored
    }};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.config ? c.config : "(unset)");
        // Both overrides need names so that they last until the expectation has run; a temporary
        // would end at its own semicolon.
        const ScopedEnv config("XDG_CONFIG_HOME", c.config);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(AutostartStore::DefaultFolder(), std::filesystem::path(c.expected));
    }
}
