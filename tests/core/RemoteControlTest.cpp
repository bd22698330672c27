/*
 * Checks the MQTT remote control without a broker or a socket: addresses, names, settings and
 * payloads go in as text, and topics, commands, JSON and waiting times come out as values to
 * compare. Most tests are a table of rows walked by one loop, which puts the row's text into the
 * failure message. Settings and password tests write real files in a TempDir and read them back,
 * so parsing and file modes are covered together. The reconnect tests never sleep; they add the
 * returned waits to a clock of their own. The tests keep no common state, so they can run in any
 * order.
 */
#include "RemoteControl.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <vector>

using namespace lumivane;
using lumivane::test::TempDir;
using lumivane::test::WriteFileBytes;

// An accepted address is compared whole: the flag is true for mqtts, the brackets of an IPv6 host
// are gone, and a missing port comes from the scheme, 1883 for mqtt and 8883 for mqtts.
TEST(RemoteControl, ParsesBrokerAddressesAndRejectsTheRest)
{
    struct Row {
        const char* text;
        std::optional<BrokerAddress> expected;
    };
    // std::array takes its size from the rows, so a new row needs no count changed, but each has
    // to spell out Row. Ports are tried at their edges: 65535 passes, 0 and 65536 do not, and
    // "+1883" shows that a sign is refused although many number parsers take it. Paths and
    // user:password parts are refused, not dropped.
    const std::array kRows = {
        Row{"mqtt://broker.local", BrokerAddress{false, "broker.local", 1883}},
        Row{"mqtts://broker.local", BrokerAddress{true, "broker.local", 8883}},
        Row{"mqtt://127.0.0.1:1884", BrokerAddress{false, "127.0.0.1", 1884}},
        Row{"mqtts://[::1]:8884", BrokerAddress{true, "::1", 8884}},
        Row{"mqtt://[fe80::1]", BrokerAddress{false, "fe80::1", 1883}},
        Row{"mqtt://host:65535", BrokerAddress{false, "host", 65535}},
        Row{"", std::nullopt},
        Row{"broker.local", std::nullopt},
        Row{"http://broker.local", std::nullopt},
        Row{"MQTT://broker.local", std::nullopt},
        Row{"mqtt://", std::nullopt},
        Row{"mqtt://:1883", std::nullopt},
        Row{"mqtt://host:", std::nullopt},
        Row{"mqtt://host:0", std::nullopt},
        Row{"mqtt://host:65536", std::nullopt},
        Row{"mqtt://host:+1883", std::nullopt},
        Row{"mqtt://host:18x3", std::nullopt},
        Row{"mqtt://host/path", std::nullopt},
        Row{"mqtt://user:pw@host", std::nullopt},
        Row{"mqtt://[::1", std::nullopt},
        Row{"mqtt://[]:1883", std::nullopt},
        Row{"mqtt://[::1]x", std::nullopt},
        Row{"mqtt://ho st", std::nullopt},
    };
    // A nullopt equals only another nullopt, so one comparison covers both kinds of row: a refused
    // address has to give nothing, an accepted one the exact parts.
    for (const Row& row : kRows)
        EXPECT_EQ(ParseBrokerAddress(row.text), row.expected) << row.text;
}

// Loopback is decided from the text of the host.
TEST(RemoteControl, TellsLoopbackHosts)
{
    for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "::1"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"broker", "127.0.0", "127.0.0.256", "127.0.0.1.5", "127.example.com", "128.0.0.1",
             "10.0.0.1", "", "localhost.example.com", "::2"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

// One name gives two forms: a topic level that may keep characters beyond ASCII, and an id of
// ASCII letters, digits, '_' and '-' alone.
TEST(RemoteControl, MakesNamesSafeForTopicsAndIds)
{
    struct Row {
        std::string name;
        std::string topicLevel;
        std::string id;
    };
    // Built at run time as 1000 characters of three UTF-8 bytes each, 3000 bytes, to show that a
    // long name is not cut short.
    const std::string longChinese = [] {
        std::string name;
        for (int i = 0; i < 1000; ++i)
            name += "橱";
        return name;
    }();
    // Each byte becomes '_' and two hex digits, so one character takes nine places and the id is
    // 9000 long.
    const std::string longChineseId = [] {
        std::string id;
        for (int i = 0; i < 1000; ++i)
            id += "_e6_a9_b1";
        return id;
    }();
    // "Café 2" shows both rules at once: é is the bytes c3 a9, giving "_c3_a9" in the id, and the
    // blank gives one more '_', hence "Caf_c3_a9__2". In the last group the bytes are, in order,
    // not UTF-8, the control character U+0085, the noncharacter U+FFFE, a lone surrogate, and an
    // overlong form of '/'. For these the topic level has to equal the id.
    const std::vector<Row> kRows = {
        // ASCII: as it always was, '_' for every byte but letters, digits, '_' and '-'.
        {"chuangkou-1_A", "chuangkou-1_A", "chuangkou-1_A"},
        {"a/b+c#d e", "a_b_c_d_e", "a_b_c_d_e"},
        {"shop/window", "shop_window", "shop_window"},
        {"+", "_", "_"},
        {"#", "_", "_"},
        {"  ", "__", "__"},
        {"a\tb.c:d", "a_b_c_d", "a_b_c_d"},
        {"", "lumivane", "lumivane"},
        {std::string(3000, 'x'), std::string(3000, 'x'), std::string(3000, 'x')},
        // Beyond ASCII: the characters in the topic, their bytes in hex in the id.
        {"窗口", "窗口", "_e7_aa_97_e5_8f_a3"},
        {"一楼", "一楼", "_e4_b8_80_e6_a5_bc"},
        {"二楼", "二楼", "_e4_ba_8c_e6_a5_bc"},
        {"橱窗", "橱窗", "_e6_a9_b1_e7_aa_97"},
        {"前台", "前台", "_e5_89_8d_e5_8f_b0"},
        {"Café 2", "Café_2", "Caf_c3_a9__2"},
        {"一楼/东", "一楼_东", "_e4_b8_80_e6_a5_bc___e4_b8_9c"},
        {"一楼_东", "一楼_东", "_e4_b8_80_e6_a5_bc___e4_b8_9c"},
        {"一楼 #1", "一楼__1", "_e4_b8_80_e6_a5_bc____1"},
        {longChinese, longChinese, longChineseId},
        // Not text a broker takes in a topic: the id's form there too.
        {"\xb3\xf7\xb4\xb0", "_b3_f7_b4_b0", "_b3_f7_b4_b0"},
        {"a\xc2\x85", "a_c2_85", "a_c2_85"},
        {"\xef\xbf\xbe", "_ef_bf_be", "_ef_bf_be"},
        {"\xed\xa0\x80", "_ed_a0_80", "_ed_a0_80"},
        {"\xe0\x80\xaf", "_e0_80_af", "_e0_80_af"},
    };
    for (const Row& row : kRows) {
        // The label is cut at 40 bytes so that the 3000-byte names don't flood a failure report.
        // The cut may fall inside a character, which does no harm in a label.
        SCOPED_TRACE(row.name.substr(0, 40));
        EXPECT_EQ(TopicSafeName(row.name), row.topicLevel);
        EXPECT_EQ(IdSafeName(row.name), row.id);
        // The cast matters: std::isalnum is undefined for a negative char, which a stray byte
        // above 0x7f would be where char is signed. ASSERT stops at the first bad character, and
        // int(c) prints its code, as the character itself may be unprintable.
        for (char c : IdSafeName(row.name))
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') << int(c);
        // RemoteTopics has to build on the same two forms: the level goes behind the prefix and a
        // slash, the id behind "lumivane_".
        const RemoteTopics topics("lumivane", "homeassistant", row.name);
        EXPECT_EQ(topics.Base(), "lumivane/" + row.topicLevel);
        EXPECT_EQ(topics.ObjectId(), "lumivane_" + row.id);
    }
}

// Two names that differ beyond ASCII never share a topic or an id: two displays named
// in Chinese on one broker are two devices with two connections.
TEST(RemoteControl, NamesThatDifferBeyondAsciiNeverShareTopicsOrIds)
{
    // The é written as one character (c3 a9) and as "e" with a combining accent (cc 81) looks
    // alike but has to stay two names, as the bytes decide and nothing is normalised. The GBK byte
    // pairs and the ASCII name shaped like a hex form are there to be told apart from the rest as
    // well.
    const std::vector<std::string> names = {"一楼", "二楼", "橱窗", "前台", "窗口", "窗", "口", "窗口_", "窗口1", "1窗口",
        "窗_口", "窗__口", "窗 口", "é", "e\xcc\x81", "\xb3\xf7", "\xb4\xb0", "_e4_b8_80"};
    // Levels and ids need separate sets, because one name may rightly give the same text for both:
    // "_e4_b8_80" is left unchanged in either form.
    std::set<std::string> levels;
    std::set<std::string> ids;
    for (const std::string& name : names) {
        // "窗_口" and "窗 口" differ in ASCII punctuation alone, as "a_b" and "a b" do.
        if (name == "窗 口")
            continue;
        // insert() reports false in second when the value is already there, so a clash fails at
        // the later of the two names.
        EXPECT_TRUE(levels.insert(TopicSafeName(name)).second) << name;
        EXPECT_TRUE(ids.insert(IdSafeName(name)).second) << name;
    }
    // The skipped pair is checked here instead: blank and '_' both become '_', so these two names
    // do meet, in the topic level and in the id.
    EXPECT_EQ(TopicSafeName("窗 口"), TopicSafeName("窗_口"));
    EXPECT_EQ(IdSafeName("窗 口"), IdSafeName("窗_口"));
    // The client ids and the device's identity of two displays differ too.
    EXPECT_NE(RemoteTopics("lumivane", "homeassistant", "一楼").ObjectId(),
        RemoteTopics("lumivane", "homeassistant", "二楼").ObjectId());
    // The first of each pair is the config topic, which contains the object id. Were it the same
    // for both displays, the second one's announcement would replace the first's on the broker.
    EXPECT_NE(DiscoveryConfigs(RemoteTopics("lumivane", "homeassistant", "一楼"), "一楼", "1.0")[0].first,
        DiscoveryConfigs(RemoteTopics("lumivane", "homeassistant", "二楼"), "二楼", "1.0")[0].first);
}

namespace {

// Writes a settings file and reads it back through IniFile, as the reader under test takes an
// IniFile and not a string. The order of the members matters: file is initialised from dir, so dir
// has to be declared first.
struct SettingsFile {
    TempDir dir;
    std::filesystem::path file = dir / "opt.ini";
    // The host stands in for the display's name where the section has no mingcheng.
    RemoteSettingsRead read(const std::string& section, const std::string& host = "shop-pc")
    {
        // The file is written anew for every read, so one SettingsFile can serve many sections in
        // turn. Another section always comes first, which means the reader has to find its own by
        // name, and the lines end in CRLF.
        WriteFileBytes(file, "[canshu]\r\nqiehuan=5\r\n" + section);
        return ReadRemoteSettings(IniFile(file.string()), host);
    }
};

} // namespace

// Remote control is off unless a broker is named, and being off is no error.
TEST(RemoteControl, WithoutABrokerNothingRuns)
{
    SettingsFile ini;
    // Three ways to name no broker: no section, an empty section, and a section with other values
    // but an empty fuwuqi.
    for (const char* section : {"", "[yuancheng]\r\n", "[yuancheng]\r\nmingcheng=chuangkou\r\nfuwuqi=\r\n"}) {
        const RemoteSettingsRead read = ini.read(section);
        // Both checks are needed: missing settings without a problem mean "not wanted", while
        // missing settings with a problem mean "wanted but unusable".
        EXPECT_FALSE(read.settings) << section;
        EXPECT_TRUE(read.problems.empty()) << section;
    }
}

TEST(RemoteControl, ReadsTheSectionWithDefaults)
{
    SettingsFile ini;
    // With the broker alone given, every other value checked below has to come from a default; the
    // name is the host passed in by SettingsFile.
    RemoteSettingsRead read = ini.read("[yuancheng]\r\nfuwuqi=mqtts://broker:8884\r\n");
    ASSERT_TRUE(read.settings);
    EXPECT_TRUE(read.problems.empty());
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(read.settings->broker, (BrokerAddress{true, "broker", 8884}));
    EXPECT_EQ(read.settings->displayName, "shop-pc");
    EXPECT_EQ(read.settings->topicPrefix, "lumivane");
    EXPECT_EQ(read.settings->discoveryPrefix, "homeassistant");
    EXPECT_EQ(read.settings->caFile, "");
    EXPECT_EQ(read.settings->passwordFile, "");

    // The same file is written again, now with the optional keys set. "shop/screens" shows that a
    // topic prefix may have more than one level.
    read = ini.read("[yuancheng]\r\nfuwuqi=mqtts://broker\r\nmingcheng=chuangkou\r\nyonghu=shop\r\n"
                    "mimawenjian=/etc/lumivane/mqtt.pw\r\nzhengshu=/etc/lumivane/ca.pem\r\nzhuti=shop/screens\r\n"
                    "faxian=ha\r\n");
    ASSERT_TRUE(read.settings);
    EXPECT_TRUE(read.problems.empty());
    EXPECT_EQ(read.settings->displayName, "chuangkou");
    EXPECT_EQ(read.settings->user, "shop");
    EXPECT_EQ(read.settings->passwordFile, "/etc/lumivane/mqtt.pw");
    EXPECT_EQ(read.settings->caFile, "/etc/lumivane/ca.pem");
    EXPECT_EQ(read.settings->topicPrefix, "shop/screens");
    EXPECT_EQ(read.settings->discoveryPrefix, "ha");
}

// A bad value either stops remote control or is replaced by its default, and in both cases it is
// told once under its key.
TEST(RemoteControl, TellsBadValuesOnceEachAndGoesOnWhereItCan)
{
    struct Row {
        const char* section;
        bool runs;
        const char* key;  // the one problem told
    };
    // Not running: an unusable address, a password file given by relative path or without a user,
    // and a relative certificate path with mqtts. Running: a certificate given for plain mqtt,
    // where there is no TLS to use it, and topic prefixes with a wildcard, a leading slash or an
    // empty level.
    const std::array kRows = {
        Row{"fuwuqi=tcp://broker\r\n", false, "fuwuqi"},
        Row{"fuwuqi=mqtt://broker\r\nyonghu=u\r\nmimawenjian=mqtt.pw\r\n", false, "mimawenjian"},
        Row{"fuwuqi=mqtt://broker\r\nmimawenjian=/etc/mqtt.pw\r\n", false, "mimawenjian"},
        Row{"fuwuqi=mqtts://broker\r\nzhengshu=ca.pem\r\n", false, "zhengshu"},
        Row{"fuwuqi=mqtt://broker\r\nzhengshu=/etc/ca.pem\r\n", true, "zhengshu"},
        Row{"fuwuqi=mqtt://broker\r\nzhuti=shop/#\r\n", true, "zhuti"},
        Row{"fuwuqi=mqtt://broker\r\nzhuti=/shop\r\n", true, "zhuti"},
        Row{"fuwuqi=mqtt://broker\r\nfaxian=ha//x\r\n", true, "faxian"},
    };
    SettingsFile ini;
    for (const Row& row : kRows) {
        const RemoteSettingsRead read = ini.read(std::string("[yuancheng]\r\n") + row.section);
        EXPECT_EQ(read.settings.has_value(), row.runs) << row.section;
        // This has to be an ASSERT, since problems[0] is read next and must not be touched in an
        // empty list.
        ASSERT_EQ(read.problems.size(), 1u) << row.section;
        EXPECT_EQ(read.problems[0].key, row.key) << row.section;
        // The three defaults can be checked for every running row because no row holds a good
        // value for any of these keys; the refused value must not show up in the settings.
        if (read.settings) {
            EXPECT_EQ(read.settings->caFile, "");
            EXPECT_EQ(read.settings->topicPrefix, "lumivane");
            EXPECT_EQ(read.settings->discoveryPrefix, "homeassistant");
        }
    }
}

// The secret is the first line of the file, and the file's mode is judged as well as its content.
TEST(RemoteControl, ReadsThePasswordFileOnlyWhenItsOwnerAloneMayReadIt)
{
    TempDir dir;
    const std::filesystem::path file = dir / "mqtt.pw";
    struct Row {
        const char* bytes;
        mode_t mode;
        std::optional<std::string> secret;
    };
    // A UTF-8 byte order mark and the line end, LF or CRLF, are not part of the secret. An empty
    // first line gives no secret even when a second line has text, and so does a byte order mark
    // alone. Any access for group or others is refused: 0640 and 0604 for reading, and 0620
    // although it lets the group only write.
    const std::array kRows = {
        Row{"s3cret\n", 0600, "s3cret"},
        Row{"s3cret\r\nsecond line\r\n", 0400, "s3cret"},
        Row{"s3cret", 0600, "s3cret"},
        Row{"\xEF\xBB\xBFs3cret\r\n", 0600, "s3cret"},
        Row{"\xEF\xBB\xBF\n", 0600, std::nullopt},
        Row{"s3cret\n", 0640, std::nullopt},
        Row{"s3cret\n", 0604, std::nullopt},
        Row{"s3cret\n", 0620, std::nullopt},
        Row{"\nsecond line\n", 0600, std::nullopt},
        Row{"", 0600, std::nullopt},
    };
    for (const Row& row : kRows) {
        // Without this a row could meet the mode left by the one before: after the 0400 row, an
        // ordinary user could not open the file for writing again.
        std::filesystem::remove(file);
        WriteFileBytes(file, row.bytes);
        // The mode is set explicitly after writing, because the mode of a new file depends on the
        // process's umask.
        ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
        const SecretRead read = ReadSecretFile(file.string());
        EXPECT_EQ(read.secret, row.secret) << row.bytes << " " << row.mode;
        // Exactly one of the two is filled: a secret comes with no problem text, and a refusal
        // always gives its reason.
        EXPECT_EQ(read.problem.empty(), row.secret.has_value()) << read.problem;
        // The reason never carries the file's content.
        EXPECT_EQ(read.problem.find("s3cret"), std::string::npos);
    }
    // A missing file gives no secret, and the call returns normally.
    EXPECT_FALSE(ReadSecretFile((dir / "missing").string()).secret);
    // A directory exists at its path but is not a file to read a secret from.
    EXPECT_FALSE(ReadSecretFile(dir.path().string()).secret);
}

// A command needs the exact topic and a payload that this topic knows; everything else gives
// nothing.
TEST(RemoteControl, TakesCommandsOnlyFromItsOwnTopicsWithKnownPayloads)
{
    const RemoteTopics topics("lumivane", "homeassistant", "chuangkou");
    struct Row {
        const char* topic;
        const char* payload;
        std::optional<Command> expected;
    };
    // The pause and display topics each give two commands, by ON or OFF, while the buttons take
    // PRESS alone, and case counts. A payload good on one topic is refused on another, such as "2"
    // on next or PRESS on goto. Without the closing "/set" a topic is no command, nor is one under
    // another display's name.
    const std::array kRows = {
        Row{"lumivane/chuangkou/next/set", "PRESS", Command{CommandKind::Next}},
        Row{"lumivane/chuangkou/previous/set", "PRESS", Command{CommandKind::Previous}},
        Row{"lumivane/chuangkou/restart/set", "PRESS", Command{CommandKind::Restart}},
        Row{"lumivane/chuangkou/pause/set", "ON", Command{CommandKind::Pause}},
        Row{"lumivane/chuangkou/pause/set", "OFF", Command{CommandKind::Resume}},
        Row{"lumivane/chuangkou/display/set", "ON", Command{CommandKind::DisplayOn}},
        Row{"lumivane/chuangkou/display/set", "OFF", Command{CommandKind::DisplayOff}},
        Row{"lumivane/chuangkou/goto/set", "2", Command{CommandKind::GoTo, 2}},
        Row{"lumivane/chuangkou/next/set", "press", std::nullopt},
        Row{"lumivane/chuangkou/next/set", "", std::nullopt},
        Row{"lumivane/chuangkou/pause/set", "on", std::nullopt},
        Row{"lumivane/chuangkou/pause/set", "PRESS", std::nullopt},
        Row{"lumivane/chuangkou/display/set", "/usr/bin/reboot", std::nullopt},
        Row{"lumivane/chuangkou/goto/set", "PRESS", std::nullopt},
        Row{"lumivane/chuangkou/next/set", "2", std::nullopt},
        Row{"lumivane/chuangkou/next", "PRESS", std::nullopt},
        Row{"lumivane/chuangkou/goto", "2", std::nullopt},
        Row{"lumivane/tresen/next/set", "PRESS", std::nullopt},
        Row{"lumivane/chuangkou/picture/set", "a.jpg", std::nullopt},
        Row{"lumivane/chuangkou/position/set", "2", std::nullopt},
    };
    for (const Row& row : kRows)
        EXPECT_EQ(topics.ParseCommand(row.topic, row.payload), row.expected) << row.topic << " " << row.payload;
    // Vectors compare in order, so this fixes the order of the topics as well as the set of them.
    EXPECT_EQ(topics.CommandTopics(),
        (std::vector<std::string>{"lumivane/chuangkou/next/set", "lumivane/chuangkou/previous/set",
            "lumivane/chuangkou/restart/set", "lumivane/chuangkou/pause/set", "lumivane/chuangkou/display/set",
            "lumivane/chuangkou/goto/set"}));
}

// The payload of "go to picture N": the number alone, from 1; whether the show has that
// picture is the show's to say.
TEST(RemoteControl, APictureNumberIsDigitsFromOne)
{
    struct Row {
        const char* payload;
        std::optional<std::int32_t> expected;
    };
    // Blanks and tabs around the number are dropped, but not within it, so "2 3" fails. 2147483647
    // is the largest std::int32_t; one more has to be refused, not wrapped to a negative number,
    // and so does a number too long for any integer type.
    const std::array kRows = {
        Row{"2", 2},
        Row{" 2 ", 2},
        Row{"\t7\t", 7},
        Row{"1", 1},
        Row{"2147483647", 2147483647},
        Row{"0", std::nullopt},
        Row{"-1", std::nullopt},
        Row{"+2", std::nullopt},
        Row{"abc", std::nullopt},
        Row{"", std::nullopt},
        Row{"  ", std::nullopt},
        Row{"2147483648", std::nullopt},
        Row{"99999999999999999999999", std::nullopt},
        Row{"2.5", std::nullopt},
        Row{"2.0", std::nullopt},
        Row{"2a", std::nullopt},
        Row{"0x10", std::nullopt},
        Row{"2 3", std::nullopt},
    };
    for (const Row& row : kRows) {
        // The quotes make payloads of blanks visible in a failure report.
        SCOPED_TRACE(std::string("payload \"") + row.payload + "\"");
        EXPECT_EQ(ParsePictureNumber(row.payload), row.expected);
        // The same payload also goes the full way through the goto topic, so that the command
        // can't take a number which the parser refuses, or the other way round.
        const std::optional<Command> command =
            RemoteTopics("lumivane", "homeassistant", "chuangkou").ParseCommand("lumivane/chuangkou/goto/set", row.payload);
        EXPECT_EQ(command, row.expected ? std::optional<Command>(Command{CommandKind::GoTo, *row.expected}) : std::nullopt);
    }
}

// Runs over every config of one display and checks what they have in common.
TEST(RemoteControl, DiscoveryConfigsAreStableAndUniquePerDisplay)
{
    // The topics get "chuang kou" and the configs a differently written name with quotes, so the
    // checks can tell which of the two ends up where: the first in topics and ids, the second,
    // escaped, as the JSON name.
    const RemoteTopics topics("lumivane", "homeassistant", "chuang kou");
    const auto configs = DiscoveryConfigs(topics, "chuang \"kou\"", "1.0");
    std::set<std::string> configTopics;
    for (const auto& [topic, json] : configs) {
        // A topic used twice would let one entity's config overwrite another's.
        EXPECT_TRUE(configTopics.insert(topic).second) << topic;
        EXPECT_TRUE(topic.starts_with("homeassistant/")) << topic;
        EXPECT_NE(topic.find("/lumivane_chuang_kou/"), std::string::npos) << topic;
        EXPECT_TRUE(topic.ends_with("/config")) << topic;
        EXPECT_NE(json.find("\"availability_topic\":\"lumivane/chuang_kou/availability\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"name\":\"chuang \\\"kou\\\"\""), std::string::npos) << json;
        // Home Assistant groups entities into one device by this identifier, so it has to be the
        // same in every config.
        EXPECT_NE(json.find("\"identifiers\":[\"lumivane_chuang_kou\"]"), std::string::npos) << json;
    }
    EXPECT_TRUE(configTopics.count("homeassistant/button/lumivane_chuang_kou/next/config"));
    EXPECT_TRUE(configTopics.count("homeassistant/switch/lumivane_chuang_kou/display/config"));
    EXPECT_TRUE(configTopics.count("homeassistant/image/lumivane_chuang_kou/image/config"));
    // The same display gives the same configs at every start.
    EXPECT_EQ(DiscoveryConfigs(RemoteTopics("lumivane", "homeassistant", "chuang kou"), "chuang \"kou\"", "1.0"),
        configs);
}

// "Go to picture N" is a number entity: a box taking whole numbers from 1, sent to the
// goto topic; it has no state of its own (the position sensor tells where the show is).
TEST(RemoteControl, GoingToAPictureIsANumberBox)
{
    const RemoteTopics topics("lumivane", "homeassistant", "chuangkou");
    const auto configs = DiscoveryConfigs(topics, "chuangkou", "1.0");
    // The config is looked up by its topic, so the test doesn't depend on its place in the list.
    const auto config = std::find_if(configs.begin(), configs.end(),
        [](const auto& c) { return c.first == "homeassistant/number/lumivane_chuangkou/goto/config"; });
    // Has to stop the test here, as the next line reads through the iterator.
    ASSERT_NE(config, configs.end());
    // The JSON is compared as text, so the order of the keys counts, and a field added to the
    // device part changes this string too. The box ends at 1000000, while ParsePictureNumber takes
    // numbers up to 2147483647: max limits the input in Home Assistant, not the command.
    EXPECT_EQ(config->second,
        "{\"name\":\"Go to picture\",\"unique_id\":\"lumivane_chuangkou_goto\",\"object_id\":\"lumivane_chuangkou_goto\","
        "\"command_topic\":\"lumivane/chuangkou/goto/set\",\"min\":1,\"max\":1000000,\"step\":1,\"mode\":\"box\","
        "\"icon\":\"mdi:image-search\",\"availability_topic\":\"lumivane/chuangkou/availability\","
        "\"payload_available\":\"online\",\"payload_not_available\":\"offline\",\"device\":{\"identifiers\":"
        "[\"lumivane_chuangkou\"],\"name\":\"chuangkou\",\"model\":\"Lumivane\",\"manufacturer\":\"Lumivane\","
        "\"sw_version\":\"1.0\"}}");
    // Its topic is one of those subscribed to.
    const std::vector<std::string> subscribed = topics.CommandTopics();
    EXPECT_NE(std::find(subscribed.begin(), subscribed.end(), "lumivane/chuangkou/goto/set"), subscribed.end());
}

// Groups: zu names them, comma between, each made a topic level as a display's name is;
// tupian is the wait between two pictures of the window, 0 for none.
TEST(RemoteControl, ReadsGroupsAndTheImagesWait)
{
    struct Row {
        const char* lines;
        std::vector<std::string> groups;
        int imageSeconds;
        const char* problemKey;  // the one problem told; none: ""
    };
    // The third row splits into five pieces: dian1, chuchuang, an empty one, dian1 again and
    // another empty one. Trimmed, and without the empty and repeated ones, two groups are left in
    // the order they were first named. The wait is a whole number from 0 to 86400 seconds, one
    // day; 86401 and the other bad values fall back to 10.
    const std::array kRows = {
        Row{"", {}, 10, ""},
        Row{"zu=dian1\r\n", {"dian1"}, 10, ""},
        Row{"zu= dian1 , chuchuang,,dian1 ,\r\ntupian=0\r\n", {"dian1", "chuchuang"}, 0, ""},
        // opt.ini is GBK: the name comes out in UTF-8.
        Row{"zu=\xb3\xf7\xb4\xb0\r\ntupian=60\r\n", {"\xe6\xa9\xb1\xe7\xaa\x97"}, 60, ""},
        Row{"tupian=86400\r\n", {}, 86400, ""},
        Row{"tupian=86401\r\n", {}, 10, "tupian"},
        Row{"tupian=-1\r\n", {}, 10, "tupian"},
        Row{"tupian=2.5\r\n", {}, 10, "tupian"},
        Row{"tupian=ten\r\n", {}, 10, "tupian"},
    };
    SettingsFile ini;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.lines);
        const RemoteSettingsRead read = ini.read(std::string("[yuancheng]\r\nfuwuqi=mqtt://broker\r\n") + row.lines);
        // A bad wait doesn't stop remote control, so settings are required in every row.
        ASSERT_TRUE(read.settings);
        EXPECT_EQ(read.settings->groups, row.groups);
        EXPECT_EQ(read.settings->imageIntervalSeconds, row.imageSeconds);
        ASSERT_EQ(read.problems.size(), *row.problemKey ? 1u : 0u);
        if (*row.problemKey) {
            EXPECT_EQ(read.problems[0].key, row.problemKey);
        }
    }
}

// Every command works on a group's topics as on the display's own; a group's name is made
// a topic level as the display's name is, and two names of one level are one group.
TEST(RemoteControl, TakesCommandsOnItsGroupsTopicsToo)
{
    const RemoteTopics topics("shop", "homeassistant", "chuangkou", {"dian1", "\xe6\xa9\xb1\xe7\xaa\x97", "a/b", "a+b"});
    struct Row {
        const char* topic;
        const char* payload;
        std::optional<Command> expected;
    };
    // Group topics have the level "zu" between the prefix and the group's name. Refused are a
    // group this display doesn't belong to (dian2), a topic with the group left out, one with a
    // level too many, and one under another prefix.
    const std::array kRows = {
        Row{"shop/zu/dian1/next/set", "PRESS", Command{CommandKind::Next}},
        Row{"shop/zu/dian1/previous/set", "PRESS", Command{CommandKind::Previous}},
        Row{"shop/zu/dian1/restart/set", "PRESS", Command{CommandKind::Restart}},
        Row{"shop/zu/dian1/pause/set", "OFF", Command{CommandKind::Resume}},
        Row{"shop/zu/dian1/display/set", "OFF", Command{CommandKind::DisplayOff}},
        Row{"shop/zu/dian1/goto/set", "7", Command{CommandKind::GoTo, 7}},
        Row{"shop/zu/\xe6\xa9\xb1\xe7\xaa\x97/next/set", "PRESS", Command{CommandKind::Next}},
        Row{"shop/zu/a_b/pause/set", "ON", Command{CommandKind::Pause}},
        Row{"shop/chuangkou/next/set", "PRESS", Command{CommandKind::Next}},
        Row{"shop/zu/dian1/next/set", "press", std::nullopt},
        Row{"shop/zu/dian1/picture/set", "a.jpg", std::nullopt},
        Row{"shop/zu/dian1/next", "PRESS", std::nullopt},
        Row{"shop/zu/dian2/next/set", "PRESS", std::nullopt},
        Row{"shop/zu/next/set", "PRESS", std::nullopt},
        Row{"shop/zu/dian1/x/next/set", "PRESS", std::nullopt},
        Row{"lumivane/zu/dian1/next/set", "PRESS", std::nullopt},
    };
    for (const Row& row : kRows)
        EXPECT_EQ(topics.ParseCommand(row.topic, row.payload), row.expected) << row.topic << " " << row.payload;
    const std::vector<std::string> subscribed = topics.CommandTopics();
    // Six of its own, six of each of three groups ("a/b" and "a+b" are one level).
    EXPECT_EQ(subscribed.size(), 24u);
    // A set drops repeats, so equal sizes prove that no topic is subscribed to twice.
    EXPECT_EQ(std::set<std::string>(subscribed.begin(), subscribed.end()).size(), subscribed.size());
    for (const char* topic : {"shop/zu/dian1/goto/set", "shop/zu/\xe6\xa9\xb1\xe7\xaa\x97/display/set", "shop/zu/a_b/next/set"})
        EXPECT_NE(std::find(subscribed.begin(), subscribed.end(), topic), subscribed.end()) << topic;
}

// The health values: announced only once the system offers them, each of its kind, with
// its unit and classes; the time the program runs since and its version always.
TEST(RemoteControl, HealthConfigsCarryTheirUnitsAndClasses)
{
    const RemoteTopics topics("lumivane", "homeassistant", "chuangkou");
    // Holds the topics DiscoveryConfigs announces without being asked for a particular entity; the
    // loop below uses it to tell these from the ones available by name alone.
    std::set<std::string> always;
    for (const auto& [topic, json] : DiscoveryConfigs(topics, "chuangkou", "1.0"))
        always.insert(topic);
    struct Row {
        std::string_view entity;
        const char* topic;
        std::vector<const char*> fields;
        bool always;
    };
    // The degree sign's literal is split before the "C" on purpose: C is a hex digit, and written
    // together it would be read as part of the \xb0 escape.
    const std::array kRows = {
        Row{kCpuTemperatureEntity, "homeassistant/sensor/lumivane_chuangkou/cpu_temperature/config",
            {"\"device_class\":\"temperature\"", "\"state_class\":\"measurement\"",
                "\"unit_of_measurement\":\"\xc2\xb0" "C\"", "\"entity_category\":\"diagnostic\""},
            false},
        Row{kUnderVoltageEntity, "homeassistant/binary_sensor/lumivane_chuangkou/under_voltage/config",
            {"\"device_class\":\"problem\"", "\"payload_on\":\"ON\"", "\"payload_off\":\"OFF\"",
                "\"state_topic\":\"lumivane/chuangkou/under_voltage\""},
            false},
        Row{kUnderVoltageSinceBootEntity, "homeassistant/binary_sensor/lumivane_chuangkou/under_voltage_since_boot/config",
            {"\"device_class\":\"problem\""}, false},
        Row{kThrottledEntity, "homeassistant/binary_sensor/lumivane_chuangkou/throttled/config",
            {"\"device_class\":\"problem\""}, false},
        Row{kThrottledSinceBootEntity, "homeassistant/binary_sensor/lumivane_chuangkou/throttled_since_boot/config",
            {"\"device_class\":\"problem\""}, false},
        Row{kFreeSpaceEntity, "homeassistant/sensor/lumivane_chuangkou/free_space/config",
            {"\"device_class\":\"data_size\"", "\"unit_of_measurement\":\"MiB\"", "\"state_class\":\"measurement\""},
            false},
        Row{kMemoryEntity, "homeassistant/sensor/lumivane_chuangkou/memory/config",
            {"\"device_class\":\"data_size\"", "\"unit_of_measurement\":\"MiB\""}, false},
        Row{kUptimeEntity, "homeassistant/sensor/lumivane_chuangkou/uptime/config", {"\"device_class\":\"timestamp\""},
            true},
        Row{kVersionEntity, "homeassistant/sensor/lumivane_chuangkou/version/config",
            {"\"state_topic\":\"lumivane/chuangkou/version\"", "\"entity_category\":\"diagnostic\""}, true},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.entity));
        // Asks for one entity by name, which has to work for the health values whether or not they
        // are in the general list.
        const auto config = DiscoveryConfig(topics, "chuangkou", "1.0", row.entity);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->first, row.topic);
        for (const char* field : row.fields)
            EXPECT_NE(config->second.find(field), std::string::npos) << field << " in " << config->second;
        // A health value already in the general list would be announced on systems that can't
        // measure it.
        EXPECT_EQ(always.count(row.topic), row.always ? 1u : 0u);
    }
    // An unknown entity gives no config at all, not an empty one.
    EXPECT_FALSE(DiscoveryConfig(topics, "chuangkou", "1.0", "no_such_entity"));
    // A sensor of the show is no diagnostic.
    EXPECT_EQ(DiscoveryConfig(topics, "chuangkou", "1.0", kStateEntity)->second.find("entity_category"), std::string::npos);
}

// The wait depends on the age of the outage passed to Failed() as well as on the waits before.
TEST(RemoteControl, BacksOffToFourSecondsForAMinuteThenUpToAMinute)
{
    // Tries that fail at once: the outage grows by the waits alone.
    std::vector<int> expected = {1, 2, 4};
    // Failures at 7, 11 ... 59 s: still within the first minute.
    expected.insert(expected.end(), 14, 4);
    // The next failure comes at 63 s, past the first minute, and the wait doubles again: 8 s, then
    // 16 at 71 s, 32 at 87 s and 60 from 119 s on, where 64 would be next but 60 is the limit.
    expected.insert(expected.end(), {8, 16, 32, 60, 60, 60});
    ReconnectBackOff backOff;
    std::vector<int> delays;
    double outage = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Failed() gets the outage's age at the moment the try fails and returns the wait until
        // the next one, which is then added to the age.
        delays.push_back(backOff.Failed(outage));
        outage += delays.back();
    }
    EXPECT_EQ(delays, expected);

    // A try that itself takes long (a connection that times out) ends the plateau by the
    // outage's age, not by the number of tries.
    ReconnectBackOff slow;
    EXPECT_EQ(slow.Failed(0), 1);
    EXPECT_EQ(slow.Failed(1), 2);
    EXPECT_EQ(slow.Failed(3), 4);
    // Only the fourth failure, yet the wait goes straight from 4 to 8 s because the outage is 75 s
    // old.
    EXPECT_EQ(slow.Failed(75), 8);
    // Connected again: the next outage starts over at 1 s.
    slow.Reset();
    EXPECT_EQ(slow.Failed(0), 1);
    EXPECT_EQ(slow.Failed(1), 2);
}

// Two clients of one id: the broker closes the connection of the one connected when the
// other connects. Each that loses it waits and takes it back, as the client does: a
// connection lost before it held counts as a failed try, so the waits climb as in an outage
// (1, 2, 4 ... 60 s) instead of starting again at 1 s after each connection.
TEST(RemoteControl, TwoClientsOfOneIdTakeTheConnectionOverAtTheBackOffsPace)
{
    // What one client remembers between losses. The outage lasts across short connections, so
    // outageBegan stays put until a connection has held.
    struct Client {
        ReconnectBackOff backOff;
        bool outage = false;
        double outageBegan = 0;
        double connectedAt = 0;
        std::vector<int> waits;
    };
    std::array<Client, 2> clients;
    double now = 0.5;  // the second connects half a second after the first
    clients[1].connectedAt = now;
    // The client connected first loses first, as the other has just come in.
    std::size_t losing = 0;
    while (now < 1200) {
        Client& lost = clients[losing];
        // At the first loss there is no outage yet, and a new one begins. Later Held() decides by
        // how long the connection lasted: too short, and the old outage goes on with its waits.
        if (!lost.outage || lost.backOff.Held(now - lost.connectedAt)) {
            lost.backOff.Reset();
            lost.outage = true;
            lost.outageBegan = now;
        }
        // Traced from the start: the first client loses at 0.5 s, waits 1 s and is back at 1.5 s,
        // which throws out the second until 2.5 s. The first has then held for 1 s, its outage is
        // 2 s old, and it waits 2 s.
        lost.waits.push_back(lost.backOff.Failed(now - lost.outageBegan));
        now += lost.waits.back();
        lost.connectedAt = now;
        // The one just back pushes the other out, so the roles change at every turn.
        losing = 1 - losing;
    }
    for (const Client& client : clients) {
        // Guards the reading of the first three waits below.
        ASSERT_GE(client.waits.size(), 5u);
        EXPECT_EQ(std::vector<int>(client.waits.begin(), client.waits.begin() + 3), (std::vector<int>{1, 2, 4}));
        // One reset along the way would put a 1 behind a longer wait and break the order, so this
        // shows that no short connection was taken for one that held.
        EXPECT_TRUE(std::is_sorted(client.waits.begin(), client.waits.end()));
        EXPECT_EQ(client.waits.back(), ReconnectBackOff::kLongestSeconds);
    }
    // A connection that held ends the outage: after a minute's wait, three minutes.
    ReconnectBackOff backOff;
    // The body is empty because the work is in the step: each wait is added to the outage's age
    // until 300 s, by which time the last wait is the full 60 s.
    for (double outage = 0; outage < 300; outage += backOff.Failed(outage)) {
    }
    EXPECT_FALSE(backOff.Held(179));
    EXPECT_TRUE(backOff.Held(180));
    backOff.Reset();
    // After Reset() no wait is left to measure against, so even a connection of 0 s counts as
    // held.
    EXPECT_TRUE(backOff.Held(0));
}

TEST(RemoteControl, EscapesJsonStrings)
{
    EXPECT_EQ(JsonString("a\"b\\c\n\x01窗"), "\"a\\\"b\\\\c\\n\\u0001窗\"");
}
