// The settings dialog on virtual time: a real MainWindow and SettingsDialog under the offscreen
// platform, the dialog shown by OpenSettings in its real modal loop, the boxes and choosers
// scripted.
#include "ModalLoop.h"
#include "UiTestSupport.h"
#include "SettingsDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>

using namespace lumivane;
using namespace lumivane::test;

namespace {

// The five keys in the order the dialog shows and writes them.
constexpr std::array<const char*, 5> kKeys = {"biaozhi", "daojs", "musicpath", "qiehuan", "picpath"};

// Texts in opt.ini are GBK, two bytes a character, while the dialog's fields hold QString. The
// tests compare the raw bytes of the file, so they need these spellings beside the plain ones.
const std::string kZhengXuGbk = "\xD5\xFD\xD0\xF2";  // 正序
const std::string kNiXuGbk = "\xC4\xE6\xD0\xF2";     // 逆序

// The members build on each other in the order they stand: the harness takes the folder, and the
// dialog takes the harness's prompts and error sink. Moving one above another would hand out a
// reference to something not yet constructed.
class SettingsDialogTest : public ::testing::Test {
protected:
    ProgramFolder folder;
    WindowHarness h{folder};
    SettingsDialog dialog{{h.prompts, h.errors, folder.exe.string()}};

    SettingsDialogTest() { h.form->SetSettingsDialog(&dialog); }

    std::filesystem::path iniPath() const { return folder.dir / "opt.ini"; }
    bool iniExists() const { return std::filesystem::exists(iniPath()); }
    std::string iniBytes() const { return ReadFileBytes(iniPath()); }

    // OpenSettings with step run inside the dialog's modal loop; a dialog that step left open
    // is closed afterwards. Gives whether the dialog was shown.
    bool open(const std::function<void()>& step = {})
    {
        // Both outcomes are collected in the callback and read after trigger(), which returns only
        // when the modal loop has ended.
        bool stillOpenAfterStep = false;
        // The callback has to be in place before the action is triggered, since from then on this
        // function is held in the dialog's own loop and could not register anything.
        const auto ran = WhenModalOpens([&](QWidget* modal) {
            EXPECT_EQ(modal, &dialog);
            if (step)
                step();
            // Sampled before the reject() below, or a dialog that step closed itself could not be
            // told from one closed here. Without that reject() the modal loop would go on and
            // trigger() would not come back.
            stillOpenAfterStep = dialog.isVisible();
            if (stillOpenAfterStep)
                dialog.reject();
        });
        h.form->settingsAction->trigger();
        // If no dialog came up, stillOpenAfterStep is still false, so *ran has to be asked as
        // well; otherwise a dialog that was not shown would count as closed by step.
        lastClosedByStep = *ran && !stillOpenAfterStep;
        return *ran;
    }
    // Describes the latest open() only, so it is to be read before the next one.
    bool lastClosedByStep = false;

    // Gives the texts in the order of kKeys: order, restart delay, music, interval, picture
    // folder. The expected arrays in the tests rely on this order.
    std::array<QString, 5> fields() const
    {
        return {dialog.orderBox->currentText(), dialog.restartDelayBox->currentText(), dialog.musicEdit->text(),
            dialog.intervalBox->currentText(), dialog.pictureFolderEdit->text()};
    }
    // Takes the order that fields() gives. setEditText puts a text in the edit part whether or not
    // it is an item of the list, so rows can hold values such as "abc" or "-7".
    void setFields(const std::array<QString, 5>& texts)
    {
        dialog.orderBox->setEditText(texts[0]);
        dialog.restartDelayBox->setEditText(texts[1]);
        dialog.musicEdit->setText(texts[2]);
        dialog.intervalBox->setEditText(texts[3]);
        dialog.pictureFolderEdit->setText(texts[4]);
    }
    // The scripted prompts record choosers too, under the kinds "file" and "folder". Filtering on
    // "message" lets a test that opens both compare the message boxes alone.
    std::vector<QString> messages() const
    {
        std::vector<QString> out;
        for (const auto& s : h.prompts.shown)
            if (s.kind == "message")
                out.push_back(s.text);
        return out;
    }
};

const QString kSaved = QStringLiteral("保存成功！建议退出程序重新运行软件。");
// The text asks about the music and the folder, yet it is the music field alone that brings it up:
// in the save rows an empty folder with a music path is saved.
const QString kRefused = QStringLiteral("音乐未选择？图片目录未选择？");

} // namespace

TEST_F(SettingsDialogTest, HasItsTitleFrameAndFields)
{
    EXPECT_EQ(dialog.windowTitle(), "设置");
    const auto flags = dialog.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(dialog.size(), QSize(462, 271));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());  // not resizable
    EXPECT_FALSE(dialog.isVisible());

    struct Placed {
        QWidget* widget;
        QRect geometry;
    };
    // Fixed positions and sizes in pixels inside the 462 x 271 dialog. The music label is checked
    // apart from these, because its width comes from its text and so from the font in use.
    const Placed placed[] = {
        {dialog.orderLabel, {40, 37, 113, 13}},
        {dialog.restartDelayLabel, {40, 77, 250, 13}},
        {dialog.intervalLabel, {40, 151, 153, 13}},
        {dialog.pictureFolderLabel, {40, 187, 121, 13}},
        {dialog.orderBox, {176, 29, 249, 21}},
        {dialog.restartDelayBox, {288, 69, 137, 21}},
        {dialog.musicEdit, {176, 109, 249, 21}},
        {dialog.chooseMusicButton, {429, 109, 23, 22}},
        {dialog.intervalBox, {176, 144, 249, 21}},
        {dialog.pictureFolderEdit, {176, 177, 249, 21}},
        {dialog.chooseFolderButton, {429, 177, 23, 22}},
        {dialog.saveButton, {136, 226, 75, 25}},
        {dialog.cancelButton, {256, 226, 75, 25}},
    };
    for (const auto& p : placed) {
        SCOPED_TRACE(p.widget->metaObject()->className());
        EXPECT_EQ(p.widget->geometry(), p.geometry);
    }
    EXPECT_EQ(dialog.musicLabel->geometry().topLeft(), QPoint(40, 117));
    EXPECT_GE(dialog.musicLabel->width(), dialog.musicLabel->sizeHint().width());  // sized to its text

    EXPECT_EQ(dialog.orderLabel->text(), "正序|逆序播放：");
    EXPECT_EQ(dialog.restartDelayLabel->text(), "检测到文件变动后，多少秒后重新播放：");
    EXPECT_EQ(dialog.musicLabel->text(), "音乐文件：");
    EXPECT_EQ(dialog.intervalLabel->text(), "图片切换间隔（秒）：");
    EXPECT_EQ(dialog.pictureFolderLabel->text(), "图片目录：");
    for (QLabel* label : {dialog.orderLabel, dialog.restartDelayLabel, dialog.intervalLabel, dialog.pictureFolderLabel}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_LE(label->sizeHint().width(), label->width());  // the whole text shows
    }
    EXPECT_EQ(dialog.saveButton->text(), "保存");
    EXPECT_EQ(dialog.cancelButton->text(), "取消");
    for (QToolButton* browse : {dialog.chooseMusicButton, dialog.chooseFolderButton}) {
        EXPECT_EQ(browse->text(), "...");
        // Without focus the two browse buttons are passed over by Tab, which is why the tab order
        // test does not list them.
        EXPECT_EQ(browse->focusPolicy(), Qt::NoFocus);
    }
    // The scripted prompts hand this filter back as the caption of the file chooser, where the
    // chooser test compares it again.
    EXPECT_EQ(dialog.musicChooser.filter, "背景音乐mp3 (*.mp3)");
    EXPECT_TRUE(dialog.musicChooser.lastChosen.isEmpty());
}

TEST_F(SettingsDialogTest, ComboBoxesHoldTheirItemsAndTakeAnyText)
{
    ASSERT_EQ(dialog.orderBox->count(), 2);
    EXPECT_EQ(dialog.orderBox->itemText(0), "正序");
    EXPECT_EQ(dialog.orderBox->itemText(1), "逆序");
    EXPECT_EQ(dialog.orderBox->currentText(), "正序");
    for (QComboBox* numbers : {dialog.restartDelayBox, dialog.intervalBox}) {
        ASSERT_EQ(numbers->count(), 10000);
        // One flag for all 10000 items, so a wrong list gives one failure and not thousands. Item
        // 0 has to read "1" and item 9999 "10000".
        bool ascending = true;
        for (int i = 0; i < numbers->count(); ++i)
            ascending = ascending && numbers->itemText(i) == QString::number(i + 1);
        EXPECT_TRUE(ascending);
        EXPECT_EQ(numbers->currentText(), "1");
    }
    for (QComboBox* box : {dialog.orderBox, dialog.restartDelayBox, dialog.intervalBox}) {
        ASSERT_TRUE(box->isEditable());
        // Typing a text that is not an item, and Enter after it, keeps the text as typed
        // and leaves the list alone.
        const int before = box->count();
        box->lineEdit()->clear();
        QTest::keyClicks(box->lineEdit(), "1x");
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(box->currentText(), "1x");
        // An editable Qt combo box by default adds the typed text to its list when Return is
        // pressed. An unchanged count shows that this is turned off.
        EXPECT_EQ(box->count(), before);
    }
}

TEST_F(SettingsDialogTest, TabMovesThroughTheFieldsInTheStoredOrder)
{
    ASSERT_TRUE(open([&] {
        // The edit part of a combo box stands for its combo box.
        const auto focused = [&]() -> QWidget* {
            QWidget* w = QApplication::focusWidget();
            if (w && qobject_cast<QComboBox*>(w->parentWidget()))
                return w->parentWidget();
            return w;
        };
        dialog.activateWindow();
        // Qt has no focus widget for the application until one of its windows is active. A failed
        // ASSERT leaves only this lambda; open() then still closes the dialog, so the test ends
        // and does not hang.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.orderBox->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> order{focused()};
        // Seven presses from the order box go through the other six stops and back to it, which
        // makes eight entries. The loop ends early if the focus is lost, as there would be no
        // widget to send the key to.
        for (int i = 0; i < 7 && QApplication::focusWidget(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.push_back(focused());
        }
        // Save and Cancel come third and fourth, ahead of the music field, although they stand at
        // the bottom of the dialog. The order box at both ends shows that the chain closes.
        const std::vector<QWidget*> expected{dialog.orderBox, dialog.restartDelayBox, dialog.saveButton, dialog.cancelButton,
            dialog.musicEdit, dialog.intervalBox, dialog.pictureFolderEdit, dialog.orderBox};
        EXPECT_EQ(order, expected);
    }));
}

TEST_F(SettingsDialogTest, EnterAndEscapePressNoButtonAndDoNotClose)
{
    // The arguments of writeSettings are order, restart delay, interval, picture folder and music
    // path, which is not the order of fields(): here "3" is the interval and "/m/a.mp3" the music.
    folder.writeSettings("正序", "5", "3", "/pics", "/m/a.mp3");
    const std::string before = iniBytes();
    ASSERT_TRUE(open([&] {
        // The casts give the braced list one element type, which a range-for over it needs. The
        // targets cover both buttons, an edit inside a combo box, a plain edit and the dialog
        // itself.
        for (QWidget* target : {static_cast<QWidget*>(dialog.saveButton), static_cast<QWidget*>(dialog.cancelButton),
                 static_cast<QWidget*>(dialog.restartDelayBox->lineEdit()), static_cast<QWidget*>(dialog.musicEdit),
                 static_cast<QWidget*>(&dialog)}) {
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                SCOPED_TRACE(std::string(target->metaObject()->className()) + " key " + std::to_string(key));
                target->setFocus();
                QTest::keyClick(target, key);
                // Cancel pressed by a key would close the dialog, and Save would raise a message
                // box. These two checks after each key therefore cover both buttons.
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_TRUE(h.prompts.shown.empty());
            }
        }
    }));
    // The dialog was still open after every key and was closed by open() itself.
    EXPECT_FALSE(lastClosedByStep);
    EXPECT_EQ(iniBytes(), before);
}

TEST_F(SettingsDialogTest, OpeningFillsTheFieldsFromTheFileEveryTime)
{
    struct Row {
        const char* name;
        const char* ini;  // nullptr: no opt.ini
        std::array<QString, 5> expected;
    };
    // A key that cannot be found shows its own name in its field, whether the file, the section or
    // just the key is missing. A key that is present with nothing after the equals sign gives an
    // empty field instead. Section and key names match in any letter case, and " 5 " is read as
    // "5".
    const Row rows[] = {
        {"no settings file", nullptr, {"biaozhi", "daojs", "musicpath", "qiehuan", "picpath"}},
        {"all keys, Chinese in GBK, texts outside the lists",
            "[canshu]\r\nbiaozhi=\xC4\xE6\xD0\xF2\r\ndaojs= 5 \r\nmusicpath=/\xD2\xF4\xC0\xD6/a.mp3\r\nqiehuan=abc\r\n"
            "picpath=\r\n",
            {"逆序", "5", "/音乐/a.mp3", "abc", ""}},
        {"names in other letter case", "[CanShu]\r\nBIAOZHI=x\r\nDaoJS=0\r\nMUSICPATH=m\r\nQieHuan=20000\r\nPICPATH=p\r\n",
            {"x", "0", "m", "20000", "p"}},
        {"some keys missing", "[canshu]\r\ndaojs=9\r\n", {"biaozhi", "9", "musicpath", "qiehuan", "picpath"}},
        {"other section only", "[other]\r\ndaojs=9\r\n", {"biaozhi", "daojs", "musicpath", "qiehuan", "picpath"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without the file of the row before, so a row with no ini text really
        // opens with none.
        std::filesystem::remove(iniPath());
        if (row.ini)
            folder.writeIni(row.ini);
        setFields({"typed", "typed", "typed", "typed", "typed"});  // text left from a previous opening
        std::array<QString, 5> seen;
        // The fields are read inside the modal loop, that is, as the user would first see them.
        ASSERT_TRUE(open([&] { seen = fields(); }));
        EXPECT_EQ(seen, row.expected);
        EXPECT_EQ(dialog.restartDelayBox->count(), 10000);  // setting a text leaves the list alone
    }
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST_F(SettingsDialogTest, OpeningAnAlreadyVisibleDialogFillsItAndReturnsSilently)
{
    folder.writeSettings("逆序", "4", "3", "/p", "/m.mp3");
    dialog.show();
    // The dialog is already up without a modal loop, and no callback is registered that could end
    // one. That the call returns at all is part of the test.
    h.form->settingsAction->trigger();  // would block if it ran a second modal loop
    EXPECT_EQ(fields(), (std::array<QString, 5>{"逆序", "4", "/m.mp3", "3", "/p"}));
    EXPECT_TRUE(h.prompts.shown.empty());
    // Shown here by show() and not through open(), so nothing else takes it down.
    dialog.hide();
}

TEST_F(SettingsDialogTest, SaveTestsTheMusicFieldAndWritesEveryFieldUnchanged)
{
    // A GBK key, pipes, blanks, an empty music part, LF alone and no last line end.
    const std::string kProgrammesSection = "[jiemu]\r\n\xD4\xE7\xB2\xCD=meitian 07:00-10:30 | /srv/a |\r\n"
        "; the weekend\nzhoumo = zhou6, zhou7 10:00-18:00|/srv/w | /srv/w.mp3\r\n[yingye]\r\nmeitian=07:00-22:00";
    // Sets the programmes' section straight after the keys being saved, so that a writer that
    // reformats or re-encodes the rest of the file is caught by the byte comparison.
    const std::string kWithProgrammes = "[canshu]\r\nbiaozhi=" + kZhengXuGbk +
        "\r\ndaojs=5\r\nmusicpath=/old.mp3\r\nqiehuan=3\r\npicpath=/old\r\n" + kProgrammesSection;
    // A foreign section before [canshu] and an unknown key among the known ones: a save has to
    // replace values in place and leave both of these where they are.
    const std::string existing = "[other]\r\nkeep=1\r\n[canshu]\r\nbiaozhi=" + kZhengXuGbk +
        "\r\ndaojs=5\r\nmusicpath=/old.mp3\r\nextra=stays\r\nqiehuan=3\r\npicpath=/old\r\n";
    struct Row {
        const char* name;
        std::optional<std::string> before;  // nullopt: no opt.ini
        std::array<QString, 5> fields;
        QString message;
        std::optional<std::string> after;  // nullopt: still no opt.ini
    };
    // The first three rows are refused and leave the file as it was, or absent. The rest are saved
    // with no check on the other four fields: an empty folder, an order outside the list and "-7"
    // seconds all go in. Blanks around the music path are written too, though a music field of
    // nothing but blanks or control characters is refused.
    const Row rows[] = {
        {"empty music field", existing, {"逆序", "1", "", "1", "/p"}, kRefused, existing},
        {"music field of blanks and control characters", existing, {"逆序", "1", " \t\x01  ", "1", "/p"}, kRefused,
            existing},
        {"blank music field and no file", std::nullopt, {"逆序", "1", "  ", "1", "/p"}, kRefused, std::nullopt},
        {"key names into a new file", std::nullopt, {"biaozhi", "daojs", "musicpath", "qiehuan", "picpath"}, kSaved,
            "[canshu]\r\nbiaozhi=biaozhi\r\ndaojs=daojs\r\nmusicpath=musicpath\r\nqiehuan=qiehuan\r\npicpath=picpath\r\n"},
        {"empty folder, non-numbers, blanks around the music path", existing,
            {"顺序", "", " /m/a b.mp3 ", "abc", ""}, kSaved,
            "[other]\r\nkeep=1\r\n[canshu]\r\nbiaozhi=\xCB\xB3\xD0\xF2\r\ndaojs=\r\nmusicpath= /m/a b.mp3 \r\n"
            "extra=stays\r\nqiehuan=abc\r\npicpath=\r\n"},
        {"numbers outside the list, Chinese paths", existing, {"逆序", "0", "/音乐/歌.mp3", "-7", "/图片/"}, kSaved,
            "[other]\r\nkeep=1\r\n[canshu]\r\nbiaozhi=" + kNiXuGbk +
                "\r\ndaojs=0\r\nmusicpath=/\xD2\xF4\xC0\xD6/\xB8\xE8.mp3\r\nextra=stays\r\nqiehuan=-7\r\n"
                "picpath=/\xCD\xBC\xC6\xAC/\r\n"},
        {"the programmes' section after canshu, its last line without a line end", kWithProgrammes,
            {"逆序", "1", "/m.mp3", "1", "/p"}, kSaved,
            "[canshu]\r\nbiaozhi=" + kNiXuGbk + "\r\ndaojs=1\r\nmusicpath=/m.mp3\r\nqiehuan=1\r\npicpath=/p\r\n" +
                kProgrammesSection},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(iniPath());
        if (row.before)
            folder.writeIni(*row.before);
        // The prompts add up over the whole test, and messages() is compared with exactly one text
        // for each row.
        h.prompts.shown.clear();
        bool openAfterSave = false;
        ASSERT_TRUE(open([&] {
            setFields(row.fields);
            dialog.saveButton->click();
            // Has to be asked inside the loop, because open() closes a dialog that is left open as
            // soon as the step returns.
            openAfterSave = dialog.isVisible();
        }));
        EXPECT_TRUE(openAfterSave);
        EXPECT_EQ(messages(), std::vector<QString>{row.message});
        // An ASSERT, as the bytes below are worth comparing only if the file is there when it
        // should be, and a refused save must not have created one.
        ASSERT_EQ(iniExists(), row.after.has_value());
        if (row.after) {
            EXPECT_EQ(iniBytes(), *row.after);
        }
    }
}

TEST_F(SettingsDialogTest, ValuesRoundTripThroughTheFile)
{
    folder.writeSettings("正序", "5", "3", "/p", "/m.mp3");
    // Each value has something that reading strips: outer blanks, a tab or enclosing quotes. The
    // blanks inside the two paths have to survive.
    const std::array<QString, 5> typed{"逆序", " 12 ", "  /音乐/背景 音乐.mp3\t", "\"7\"", " /图片/幻灯 "};
    ASSERT_TRUE(open([&] {
        setFields(typed);
        dialog.saveButton->click();
    }));
    ASSERT_EQ(messages(), std::vector<QString>{kSaved});
    const std::string bytes = iniBytes();
    // The match runs from the equals sign to the line end, so it covers the two leading blanks and
    // the tab at the end: writing strips nothing.
    EXPECT_NE(bytes.find("musicpath=  /\xD2\xF4\xC0\xD6/\xB1\xB3\xBE\xB0 \xD2\xF4\xC0\xD6.mp3\t\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("picpath= /\xCD\xBC\xC6\xAC/\xBB\xC3\xB5\xC6 \r\n"), std::string::npos);
    // The character 音, for one, is E9 9F B3 in UTF-8, while none of the GBK bytes expected in this
    // file is E9.
    EXPECT_EQ(bytes.find("\xE9"), std::string::npos);  // no UTF-8 lead bytes of these characters

    // Read back: blanks around each value and enclosing quotes are gone.
    std::array<QString, 5> reopened;
    ASSERT_TRUE(open([&] { reopened = fields(); }));
    EXPECT_EQ(reopened, (std::array<QString, 5>{"逆序", "12", "/音乐/背景 音乐.mp3", "7", "/图片/幻灯"}));
}

TEST_F(SettingsDialogTest, SaveTwiceWritesTwiceAndTheDialogStaysOpen)
{
    std::vector<bool> openDuringMessage;
    // The hook runs while a scripted prompt counts as open, so it sees whether the dialog was
    // closed before its message appeared.
    h.prompts.whileOpen = [&](const ScriptedPrompts::Shown&) { openDuringMessage.push_back(dialog.isVisible()); };
    bool openAfter = false;
    ASSERT_TRUE(open([&] {
        setFields({"正序", "2", "/m.mp3", "4", "/p"});
        dialog.saveButton->click();
        dialog.pictureFolderEdit->setText("/q");
        dialog.saveButton->click();
        openAfter = dialog.isVisible();
    }));
    EXPECT_EQ(messages(), (std::vector<QString>{kSaved, kSaved}));
    EXPECT_EQ(openDuringMessage, (std::vector<bool>{true, true}));
    EXPECT_TRUE(openAfter);
    // The second save replaces /p by /q in the line that is there and adds no second picpath line.
    EXPECT_EQ(iniBytes(), "[canshu]\r\nbiaozhi=" + kZhengXuGbk + "\r\ndaojs=2\r\nmusicpath=/m.mp3\r\nqiehuan=4\r\npicpath=/q\r\n");
}

TEST_F(SettingsDialogTest, CancelOrTheCloseBoxAfterEditingWritesNothing)
{
    folder.writeSettings("正序", "5", "3", "/p", "/m.mp3");
    const std::string before = iniBytes();
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Cancel", [&] { dialog.cancelButton->click(); }},
        {"close box", [&] { dialog.close(); }},
    };
    // The second way starts with the file unchanged by the first, so both are measured against the
    // same bytes.
    for (const auto& [name, closeIt] : ways) {
        SCOPED_TRACE(name);
        const std::array<QString, 5> edited{"逆序", "9", "/other.mp3", "8", "/q"};
        ASSERT_TRUE(open([&] {
            setFields(edited);
            closeIt();
        }));
        // Each way ends the modal loop itself, and open() finds the dialog already hidden.
        EXPECT_TRUE(lastClosedByStep);
        EXPECT_EQ(fields(), edited);  // the fields keep the typing until the next opening
        EXPECT_EQ(iniBytes(), before);
        std::array<QString, 5> reopened;
        ASSERT_TRUE(open([&] { reopened = fields(); }));
        EXPECT_EQ(reopened, (std::array<QString, 5>{"正序", "5", "/m.mp3", "3", "/p"}));
    }
    EXPECT_TRUE(h.prompts.shown.empty());
}

namespace {

// Runs body in a child process that sees folder mounted read-only (a mount namespace of
// its own, so nothing outside it changes); its result, -1 where it could not run, and
// -2 where the system lets this user mount nothing.
int RunOnReadOnlyMount(const std::filesystem::path& folder, const std::function<int()>& body)
{
    // The body runs on a copy of this process, so whatever it changes in memory, failed EXPECTs
    // included, is lost to the parent. Only the exit status comes back, and that holds no more
    // than 0 to 255.
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const char* dir = folder.c_str();
        // The order matters. The new namespace comes first, then every mount in it is made private
        // so that nothing spreads to the parent. The folder is bound onto itself to become a mount
        // point of its own, and only a second call makes it read-only, since Linux ignores the
        // read-only flag on a first bind. Any failure exits with 200, which is kept for this case.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(dir, dir, nullptr, MS_BIND, nullptr) != 0
            || ::mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(200);
        // Remains the result if body throws. Both 200 and 201 lie clear of the 0 to 3 that the
        // body used in this file returns.
        int result = 201;
        try {
            result = body();
        } catch (...) {
        }
        ::_exit(result);
    }
    int status = 0;
    // A child ended by a signal has no exit status, so a crash in body comes out as -1 and cannot
    // pass for a result.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) == 200 ? -2 : WEXITSTATUS(status);
}

} // namespace

// A Save whose write fails is shown in the dialog, with the reason, in place of the success
// message; opt.ini keeps its bytes and the failure log hears of it. Each way makes the
// write really fail, also for root, who runs CI.
TEST_F(SettingsDialogTest, AFailedSaveIsShownInTheDialogWithItsReasonAndNoSuccessMessage)
{
    folder.writeSettings("正序", "5", "3", "/p", "/m.mp3");
    const std::string before = iniBytes();
    const QString path = QString::fromStdString(iniPath().string());
    const QString noPermission = QStringLiteral("保存失败：无法写入 %1（没有写入权限）").arg(path);
    const QString readOnly = QStringLiteral("保存失败：无法写入 %1（文件系统只读）").arg(path);
    setFields({"逆序", "9", "/other.mp3", "8", "/q"});
    // The dialog is not shown in this test, so isVisible() would be false for each of its
    // children. isVisibleTo() asks whether the label would show if the dialog did.
    EXPECT_FALSE(dialog.saveFailureLabel->isVisibleTo(&dialog));
    // What the child sees: 0 when the dialog shows expected and no prompt appeared.
    const auto saveShows = [&](const QString& expected) {
        // The text is copied into the inner function, which runs only after this call has
        // returned. The codes 1 to 3 say which check failed, as the exit status is all that a
        // child process can report.
        return [&, expected] {
            dialog.Save();
            if (!h.prompts.shown.empty())
                return 1;
            if (!dialog.saveFailureLabel->isVisibleTo(&dialog))
                return 2;
            return dialog.saveFailureLabel->text() == expected ? 0 : 3;
        };
    };

    // On a read-only mount, as whoever runs the tests.
    const int onReadOnlyMount = RunOnReadOnlyMount(folder.dir.path(), saveShows(readOnly));
    // Where mounting is not permitted the check is left out with a note, and the rest of the test
    // still runs. Any other result but 0 is a failure.
    if (onReadOnlyMount == -2)
        std::cerr << "no read-only mount: this user may not mount\n";
    else
        EXPECT_EQ(onReadOnlyMount, 0);

    // A file without write permission bits, as an unprivileged user, and as whoever runs
    // the tests, root included: it is read-only for everyone.
    ::chmod(iniPath().c_str(), 0444);
    // Run as another user because root may normally write to a file of mode 0444. The Save further
    // down repeats it as the current user, and when that is root it passes only if the mode bits
    // themselves are heeded.
    EXPECT_EQ(RunUnprivileged(saveShows(noPermission)), 0);
    // Counted just before the Save in this process, so that exactly one new line can be asked of
    // it whatever was logged earlier.
    const std::size_t toldBefore = h.failureLines().size();
    dialog.Save();
    EXPECT_TRUE(h.prompts.shown.empty());
    EXPECT_TRUE(dialog.saveFailureLabel->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.saveFailureLabel->text(), noPermission);
    EXPECT_EQ(iniBytes(), before);
    const std::vector<std::string> told = h.failureLines();
    ASSERT_EQ(told.size(), toldBefore + 1);
    EXPECT_EQ(told.back(), "lumivane: settings file " + iniPath().string() + ": Unable to write to " + iniPath().string());
    struct stat st {};
    ASSERT_EQ(::stat(iniPath().c_str(), &st), 0);
    // The failed save must not have got at the file by changing its mode or by putting a new file
    // in its place.
    EXPECT_EQ(st.st_mode & 0777, 0444u);

    // Writable again: the next Save succeeds, says so, and the failure goes from the dialog.
    ::chmod(iniPath().c_str(), 0644);
    // The fields still hold the values set at the top, with a music path that is not blank, so
    // this Save gets as far as writing.
    dialog.Save();
    EXPECT_FALSE(dialog.saveFailureLabel->isVisibleTo(&dialog));
    // The first prompt of the whole test: the failures before it were shown in the label alone.
    ASSERT_EQ(h.prompts.shown.size(), 1u);
    EXPECT_EQ(h.prompts.shown.back().text, QStringLiteral("保存成功！建议退出程序重新运行软件。"));
}

TEST(SettingsWithoutTheProgramsPath, NothingInTheCurrentDirectoryIsReadOrWritten)
{
    // The program's own path could not be read: opt.ini in the current directory is
    // neither read nor written.
    ProgramFolder folder;
    folder.writeSettings("正序", "5", "3", "/p", "/m.mp3");
    const std::string before = ReadFileBytes(folder.dir / "opt.ini");
    // Cleared before the harness is built from the folder, so the window and the dialog both start
    // without a program path.
    folder.exe.clear();
    WindowHarness h{folder};
    SettingsDialog dialog{{h.prompts, h.errors, std::string()}};
    h.form->SetSettingsDialog(&dialog);
    const auto cwd = std::filesystem::current_path();
    // The current directory now holds a real opt.ini with other values. Code that fell back on a
    // relative name would read "5" and "3" from it, and the Save below would change its bytes.
    std::filesystem::current_path(folder.dir.path());

    std::array<QString, 5> seen;
    const auto ran = WhenModalOpens([&](QWidget*) {
        seen = {dialog.orderBox->currentText(), dialog.restartDelayBox->currentText(), dialog.musicEdit->text(),
            dialog.intervalBox->currentText(), dialog.pictureFolderEdit->text()};
        dialog.musicEdit->setText("/other.mp3");
        dialog.Save();
        dialog.reject();
    });
    h.form->settingsAction->trigger();
    // The current directory belongs to the whole process, so it is put back before any check and
    // before the folder goes out of scope.
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(*ran);
    // The key names, just as when there is no settings file.
    EXPECT_EQ(seen, (std::array<QString, 5>{"biaozhi", "daojs", "musicpath", "qiehuan", "picpath"}));
    EXPECT_TRUE(h.prompts.shown.empty());  // the write failed: no success message
    EXPECT_EQ(ReadFileBytes(folder.dir / "opt.ini"), before);
}

TEST_F(SettingsDialogTest, AWriteThatFailsMidwayKeepsTheKeysBeforeItAndSkipsTheRest)
{
    folder.writeSettings("正序", "5", "3", "/p", "/m.mp3");
    // A line break cannot go into the file: the fifth write fails.
    setFields({"逆序", "9", "/other.mp3", "8", "/q\nbiaozhi=x"});
    // The keys go into the file one at a time with picpath last. The four before it are already
    // written when the line break is refused, so they keep their new values and picpath keeps /p.
    // No success message follows, although most of the file was changed.
    dialog.Save();
    EXPECT_TRUE(h.prompts.shown.empty());
    EXPECT_EQ(iniBytes(),
        "[canshu]\r\nbiaozhi=" + kNiXuGbk + "\r\ndaojs=9\r\nmusicpath=/other.mp3\r\nqiehuan=8\r\npicpath=/p\r\n");
}

TEST_F(SettingsDialogTest, TheFileChooserStartsOnTheNameConfirmedLastInThisRun)
{
    // The scripted answers are used up in order, one for each chooser opened. An empty one stands
    // for Cancel.
    h.prompts.choices = {QString(), "/m/a.mp3", QString(), "/m/不存在.mp3"};
    std::vector<QString> edit1After;
    ASSERT_TRUE(open([&] {
        dialog.musicEdit->setText("typed");
        dialog.chooseMusicButton->click();  // cancelled
        edit1After.push_back(dialog.musicEdit->text());
        dialog.chooseMusicButton->click();  // confirmed
        edit1After.push_back(dialog.musicEdit->text());
        dialog.musicEdit->setText("typed again");
    }));
    // Opening refills the music field, and as there is no settings file it shows "musicpath". The
    // name confirmed in the first opening is remembered apart from the field and outlasts the
    // closing.
    ASSERT_TRUE(open([&] {
        dialog.chooseMusicButton->click();  // cancelled
        edit1After.push_back(dialog.musicEdit->text());
        dialog.chooseMusicButton->click();  // confirmed on a name that does not exist
        edit1After.push_back(dialog.musicEdit->text());
    }));
    ASSERT_EQ(h.prompts.shown.size(), 4u);
    std::vector<QString> startNames;
    for (const auto& s : h.prompts.shown) {
        EXPECT_EQ(s.kind, "file");
        EXPECT_EQ(s.caption, "背景音乐mp3 (*.mp3)");  // the filter
        startNames.push_back(s.text);
    }
    // The chooser does not start from the field: "typed" and "typed again" appear nowhere here.
    // The first two start empty because nothing had been confirmed when they opened, and the
    // cancelled third leaves /m/a.mp3 for the fourth.
    EXPECT_EQ(startNames, (std::vector<QString>{"", "", "/m/a.mp3", "/m/a.mp3"}));
    EXPECT_EQ(edit1After, (std::vector<QString>{"typed", "/m/a.mp3", "musicpath", "/m/不存在.mp3"}));
}

TEST_F(SettingsDialogTest, TheFolderChooserFillsTheFolderFieldOnlyWhenConfirmed)
{
    h.prompts.choices = {QString(), "/srv/图片"};
    std::vector<QString> edit2After;
    ASSERT_TRUE(open([&] {
        dialog.pictureFolderEdit->setText("/already/there");
        dialog.chooseFolderButton->click();
        // Cancelling must leave the text that was there, not clear it.
        edit2After.push_back(dialog.pictureFolderEdit->text());
        dialog.chooseFolderButton->click();
        edit2After.push_back(dialog.pictureFolderEdit->text());
    }));
    ASSERT_EQ(h.prompts.shown.size(), 2u);
    for (const auto& s : h.prompts.shown) {
        EXPECT_EQ(s.kind, "folder");
        EXPECT_EQ(s.caption, "选择目录");
    }
    EXPECT_EQ(edit2After, (std::vector<QString>{"/already/there", "/srv/图片"}));
}

TEST_F(SettingsDialogTest, CentredAtTheFirstShowingAndWhereItWasLeftAfterwards)
{
    QRect first;
    ASSERT_TRUE(open([&] {
        first = dialog.geometry();
        // Moved by an uneven offset, so that neither centring again nor a return to the first
        // place could pass for staying put.
        dialog.move(first.topLeft() + QPoint(-30, 17));
    }));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Halving the sizes rounds to whole pixels, so one pixel in each direction is allowed.
    EXPECT_LE((first.center() - screen.center()).manhattanLength(), 2);
    QPoint second;
    ASSERT_TRUE(open([&] { second = dialog.pos(); }));
    // move() sets pos(), which counts a window frame if there is one, so the second place is
    // compared through pos() and not through geometry().
    EXPECT_EQ(second, first.topLeft() + QPoint(-30, 17));
}

TEST_F(SettingsDialogTest, TimersRunWhileTheDialogItsMessagesAndChoosersAreOpen)
{
    folder.addPicture("a.jpg");
    folder.addPicture("b.jpg");
    folder.addPicture("c.jpg");
    folder.addPicture("d.jpg");
    folder.writeSettings("正序", "1", "3", nullptr, "/m.mp3");
    // Started directly, without showing the window. From here the virtual clock drives the steps
    // and the folder watch.
    h.show->Start();
    ASSERT_EQ(h.show->Snapshot().playlist.size(), 4u);
    h.prompts.choices = {QString(), QString()};
    std::vector<std::int32_t> cursorInside;  // after 3 s in the dialog, the message, each chooser
    // Moves the clock on while a prompt is open, so a step shows only if the timers keep running
    // behind it. With an interval of 3 s, each prompt brings one step.
    h.prompts.whileOpen = [&](const ScriptedPrompts::Shown&) {
        h.clock.advance(3000);
        cursorInside.push_back(h.show->Snapshot().cursor);
    };
    std::size_t playlistAfterRescan = 0;
    ASSERT_TRUE(open([&] {
        h.clock.advance(3000);
        cursorInside.push_back(h.show->Snapshot().cursor);
        // The real picture folder is put in the field, since Save writes all five values and the
        // file should go on naming the folder that is being shown.
        setFields({"正序", "1", "/m.mp3", "3", folder.pics.string().c_str()});
        dialog.saveButton->click();
        dialog.chooseMusicButton->click();
        dialog.chooseFolderButton->click();
        // The folder watch runs too: a new picture reaches the playlist after the
        // rescan and the one-second reload delay.
        folder.addPicture("e.jpg");
        // The watch looks every 5 s and the restart delay is 1 s, so 6 s cover both wherever in
        // the watch's period the picture was added.
        h.clock.advance(6000);
        playlistAfterRescan = h.show->Snapshot().playlist.size();
    }));
    // 0 after the 3 s in the dialog itself, then 1 in the message box, 2 in the file chooser and 3
    // in the folder chooser.
    EXPECT_EQ(cursorInside, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(playlistAfterRescan, 5u);
    EXPECT_EQ(messages(), std::vector<QString>{kSaved});
}
