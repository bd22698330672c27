/*
 * Drives the main window's context menu, the question asked on exit, the Escape key and the
 * autostart entry. A test lays out a ProgramFolder, builds a WindowHarness over it, triggers an
 * action or sends an event, and then reads the window, the show's snapshot and the prompts
 * recorded in h.prompts. The show's time moves by h.clock.advance, while the tests on ending the
 * program run a real Qt loop through runMessageLoop and tell from its status what ended it.
 */
#include "AutostartStore.h"
#include "ModalLoop.h"
#include "UiTestSupport.h"
#include "SettingsDialog.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace lumivane;
using namespace lumivane::test;

namespace {

const QString kExitQuestion = QStringLiteral("程序即将关闭退出！点\"是\"退出程序，点\"否\"返回程序！");
const QString kAutostartDone = QStringLiteral("设置完毕。如遇开机不能自动运行，请手动添加到开始—所有程序—启动文件夹中");

// Runs Qt's message loop, starting with action. When the action has not ended it, the
// loop ends with status 42 once the events it left have been handled (100 ms later); a loop that
// nothing ends stops after a while with status 99. Timers are local, so none is left
// over for the next loop.
int runMessageLoop(const std::function<void()>& action)
{
    QTimer start;
    QTimer afterwards;
    QTimer watchdog;
    for (QTimer* t : {&start, &afterwards, &watchdog})
        t->setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, [&] {
        action();
        // Counted from the action's return, so time spent inside it, in a prompt for example,
        // takes nothing from the 100 ms. If the action has asked the loop to quit, exec returns
        // first and 42 is never set.
        afterwards.start(100);
    });
    QObject::connect(&afterwards, &QTimer::timeout, [] { QCoreApplication::exit(42); });
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    // A zero timeout fires only once exec is running. The action has to run inside the loop,
    // because an exit requested before exec starts has no effect on it.
    start.start(0);
    watchdog.start(5000);
    return QApplication::exec();
}

// sendEvent delivers the key before it returns, so callers can check the result on the next line.
// The event carries both the key code and the character 27 as its text.
void typeEscape(QWidget* window)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
    QApplication::sendEvent(window, &press);
}

// Lists files and folders at every depth. Directory iteration has no fixed order, so the names are
// sorted to let two listings be compared with ==. Contents are not looked at: a file rewritten
// under the same name leaves the list equal.
std::vector<std::string> filesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}


} // namespace

TEST(ContextMenu, HasItsEntriesInOrderWithoutAcceleratorsOrShortcuts)
{
    ProgramFolder folder;
    WindowHarness h(folder);
    struct Entry {
        const char* name;
        const char* caption;
        bool enabled;
        bool separator;
    };
    static constexpr std::array<Entry, 5> kEntries = {{
        {"settings", "设置", true, false},
        {"autostart", "加入开机自动运行(点击前请关掉杀毒软件和安全卫士否则会出现设置无效或不可预知的问题)", true, false},
        {"autostartNote", "如果上述设置开机自启失败，请把exe程序拖动到windows开始菜单中的启动文件夹中", false, false},
        {"separator", "", true, true},
        {"exit", "退出", true, false},
    }};
    const QList<QAction*> actions = h.form->contextMenu->actions();
    // Stops the test on a wrong count, since the loop and the checks on actions[0] and actions[4]
    // index the list without a further test.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(kEntries.size()));
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
        const Entry& e = kEntries[i];
        SCOPED_TRACE(e.name);
        const QAction* a = actions[static_cast<qsizetype>(i)];
        EXPECT_EQ(a->objectName(), QString::fromLatin1(e.name));
        EXPECT_EQ(a->text(), QString::fromUtf8(e.caption));
        EXPECT_EQ(a->isEnabled(), e.enabled);
        EXPECT_EQ(a->isSeparator(), e.separator);
        EXPECT_TRUE(a->shortcut().isEmpty());
        // In a Qt menu text an ampersand marks the accelerator letter.
        EXPECT_FALSE(a->text().contains('&'));
    }
    EXPECT_EQ(actions[0], h.form->settingsAction);
    EXPECT_EQ(actions[4], h.form->exitAction);
    EXPECT_FALSE(h.form->contextMenu->separatorsCollapsible());

    h.form->autostartNoteAction->trigger();  // greyed: choosing it does nothing
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST(ContextMenu, SettingsOpensTheSettingsDialog)
{
    ProgramFolder folder;
    WindowHarness h(folder);
    SettingsDialog dialog{{h.prompts, h.errors, folder.exe.string()}};
    h.form->SetSettingsDialog(&dialog);
    QWidget* shown = nullptr;
    // Set up before the trigger, because a modal dialog holds trigger() until it is closed. The
    // callback notes which widget opened and rejects the dialog, which lets the trigger return.
    const auto ran = WhenModalOpens([&](QWidget* modal) {
        shown = modal;
        dialog.reject();
    });
    h.form->settingsAction->trigger();
    // The dialog is declared after h and so is destroyed before it; taking it back leaves the
    // window no pointer to a dead dialog.
    h.form->SetSettingsDialog(nullptr);
    EXPECT_TRUE(*ran);
    EXPECT_EQ(shown, &dialog);

    // A dialog made when first needed: asked for only by the action, at every use, and
    // shown as given; a source that gives none leaves the action without effect.
    std::unique_ptr<SettingsDialog> made;
    int asked = 0;
    h.form->SetSettingsDialogSource([&] {
        ++asked;
        if (!made)
            made = std::make_unique<SettingsDialog>(SettingsDialogServices{h.prompts, h.errors, folder.exe.string()});
        return made.get();
    });
    EXPECT_EQ(asked, 0);
    // The second use must ask the source again and still show the same dialog: asked goes from 1
    // to 2, while made is filled only in the first round.
    for (int use = 1; use <= 2; ++use) {
        shown = nullptr;
        const auto opened = WhenModalOpens([&](QWidget* modal) {
            shown = modal;
            made->reject();
        });
        h.form->settingsAction->trigger();
        EXPECT_TRUE(*opened);
        EXPECT_EQ(asked, use);
        EXPECT_EQ(shown, made.get());
    }
    h.form->SetSettingsDialogSource([&] {
        ++asked;
        return static_cast<SettingsDialog*>(nullptr);
    });
    // No modal callback is set up here, as no dialog is expected. The count runs on from the two
    // uses above, so being asked once more makes 3.
    h.form->settingsAction->trigger();
    EXPECT_EQ(asked, 3);
    h.form->SetSettingsDialog(nullptr);
}

TEST(ContextMenu, ARightClickOnTheWindowTheBackdropOrTheSlideOpensItAtTheMouse)
{
    ProgramFolder folder;
    folder.writeSettings("正序", "5", "3");
    WindowHarness h(folder);
    h.form->ShowWindow();
    QMenu* menu = h.form->contextMenu;
    const std::array<QWidget*, 3> controls = {h.form.get(), h.form->backdrop, h.form->slideView};
    for (QWidget* control : controls) {
        SCOPED_TRACE(control == h.form.get() ? "window" : control == h.form->backdrop ? "backdrop" : "slideView");
        // Away from the corner, so a menu opened at the widget's origin instead of at the mouse
        // would fail the position check.
        const QPoint at(30, 40);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, control->mapToGlobal(at));
        QApplication::sendEvent(control, &click);
        EXPECT_TRUE(menu->isVisible());
        EXPECT_EQ(menu->pos(), control->mapToGlobal(at));
        // Hidden again so that the next round's visibility check depends on its own click.
        menu->hide();
    }
}

TEST(ExitQuestion, YesEndsTheMessageLoopAndNoLeavesEverything)
{
    struct Case {
        bool yes;
        int loopStatus;  // 0: ended by the handler; 42: still running afterwards
    };
    // Yes quits the loop from within the action, giving 0 before the 100 ms timer can fire. No
    // leaves the loop running, so that timer ends it with 42.
    for (const Case c : {Case{true, 0}, Case{false, 42}}) {
        SCOPED_TRACE(c.yes ? "Yes" : "No");
        ProgramFolder folder;
        folder.addPicture("a.jpg");
        folder.writeSettings("正序", "5", "3");
        // Both records are taken before the window exists, so anything written at start-up, while
        // showing or on exit would count as a difference.
        const std::string iniBefore = ReadFileBytes(folder.dir / "opt.ini");
        const auto filesBefore = filesIn(folder.dir.path());
        WindowHarness h(folder);
        h.form->ShowWindow();
        h.prompts.answers = {c.yes};
        const int status = runMessageLoop([&] { h.form->exitAction->trigger(); });
        EXPECT_EQ(status, c.loopStatus);
        ASSERT_EQ(h.prompts.shown.size(), 1u);
        EXPECT_EQ(h.prompts.shown[0].kind, "question");
        EXPECT_EQ(h.prompts.shown[0].text, kExitQuestion);
        EXPECT_EQ(h.prompts.shown[0].caption, QStringLiteral("提示"));
        EXPECT_TRUE(h.form->isVisible());  // the windows go away with the program, not before
        EXPECT_EQ(ReadFileBytes(folder.dir / "opt.ini"), iniBefore);
        EXPECT_EQ(filesIn(folder.dir.path()), filesBefore);  // nothing written on exit
    }
}

TEST(ExitQuestion, TheShowGoesOnWhileItIsOpen)
{
    ProgramFolder folder;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        folder.addPicture(name);
    folder.writeSettings("正序", "5", "3");
    WindowHarness h(folder);
    h.form->ShowWindow();
    // Runs while the question is open. With an interval of 3 seconds, ticks fall at 3000 and 6000
    // ms: the first puts the cursor on entry 0, the second on entry 1.
    h.prompts.whileOpen = [&](const ScriptedPrompts::Shown&) { h.clock.advance(6000); };
    h.form->exitAction->trigger();
    EXPECT_EQ(h.show->Snapshot().cursor, 1);  // two advance ticks ran inside the question
}

TEST(Escape, TheFirstGivesAFrameAndShowsTheWindowAnewLaterOnesOnlyFit)
{
    ProgramFolder folder;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        folder.addPicture(name);
    folder.writeSettings("正序", "5", "3");
    WindowHarness h(folder);
    h.form->ShowWindow();
    h.clock.advance(3000);
    // The tick at 3000 ms put the cursor on entry 0. These 2000 ms leave 1000 of the next
    // interval, so the single second advanced after Escape brings the next tick only if the count
    // kept running through it.
    h.clock.advance(2000);
    ASSERT_EQ(h.show->Snapshot().cursor, 0);
    EXPECT_FALSE(h.form->IsFramed());

    // Starting the show again takes the folder and the delay anew.
    folder.addPicture("d.jpg");
    folder.writeSettings("正序", "8", "3");
    typeEscape(h.form.get());
    const Qt::WindowFlags flags = h.form->windowFlags();
    EXPECT_TRUE(h.form->IsFramed());
    EXPECT_FALSE(flags.testFlag(Qt::FramelessWindowHint));
    for (const Qt::WindowType f : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
             Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint, Qt::WindowStaysOnTopHint})
        EXPECT_TRUE(flags.testFlag(f)) << std::hex << f;
    EXPECT_TRUE(h.form->isVisible());
    EXPECT_TRUE(h.form->isMaximized());
    EXPECT_FALSE(h.form->isFullScreen());
    EXPECT_EQ(h.show->Snapshot().playlist, (TextList{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    EXPECT_EQ(h.show->Snapshot().restartDelaySeconds, 8);
    EXPECT_EQ(h.show->Snapshot().cursor, 0);  // the cursor is kept
    h.clock.advance(1000);               // the advance count was not restarted
    EXPECT_EQ(h.show->Snapshot().cursor, 1);
    EXPECT_TRUE(h.prompts.shown.empty());

    // Later presses run no show: nothing is taken from the file, the slide is fitted.
    folder.addPicture("e.jpg");
    folder.writeSettings("正序", "9", "3");
    // A 4:1 picture and bounds that are plainly wrong for it, so the checks below pass only if
    // this Escape fits the slide again.
    h.form->slideView->SetPicture(QImage(400, 100, QImage::Format_RGB32));
    h.form->slideView->setGeometry(1, 2, 3, 4);
    typeEscape(h.form.get());
    EXPECT_EQ(h.show->Snapshot().playlist.size(), 4u);
    EXPECT_EQ(h.show->Snapshot().restartDelaySeconds, 8);
    const int w = h.form->width();
    const int ht = h.form->height();
    // The picture takes the full width, a quarter of that as height, and is centred vertically. In
    // an 800x600 window that is 800x200 at y = 200.
    EXPECT_EQ(h.form->slideView->width(), w);
    EXPECT_EQ(h.form->slideView->height(), w / 4);
    EXPECT_EQ(h.form->slideView->y(), (ht - w / 4) / 2);
    EXPECT_TRUE(h.form->isMaximized());
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST(Escape, AnErrorOfTheShowIsReportedAndTheFitStillRuns)
{
    ProgramFolder folder;
    folder.addPicture("a.jpg");
    folder.writeSettings("正序", "5", "3");
    WindowHarness h(folder);
    h.form->ShowWindow();
    h.form->slideView->SetPicture(QImage(200, 200, QImage::Format_RGB32));

    // The delay no longer reads as a number, so the show started by Escape fails on it. The delay
    // of 5 read earlier has to stay in force.
    folder.writeSettings("正序", "soon", "3");
    // The report is open before the key handler's fit: whatever the slide view looks like
    // then is fitted afterwards.
    h.prompts.whileOpen = [&](const ScriptedPrompts::Shown&) { h.form->slideView->setGeometry(0, 0, 10, 10); };
    typeEscape(h.form.get());
    EXPECT_EQ(h.prompts.errors(), std::vector<std::string>{"'soon' is not a valid integer value."});
    EXPECT_EQ(h.show->Snapshot().restartDelaySeconds, 5);
    EXPECT_TRUE(h.form->isVisible());
    EXPECT_TRUE(h.form->IsFramed());
    // A square picture is limited by the window's shorter side and centred along the longer one:
    // in an 800x600 window it is 600x600 at (100, 0).
    const int side = std::min(h.form->width(), h.form->height());
    EXPECT_EQ(h.form->slideView->geometry(),
        QRect((h.form->width() - side) / 2, (h.form->height() - side) / 2, side, side));
}

TEST(Escape, OtherCharactersDoNothing)
{
    ProgramFolder folder;
    folder.writeSettings("正序", "5", "3");
    WindowHarness h(folder);
    h.form->ShowWindow();
    // The last two are the codes on either side of Escape's 0x1b, so a comparison that takes in a
    // neighbour would show up here.
    for (char c : {'a', ' ', '\r', '\x1a', '\x1c'})
        h.form->HandleCharacter(c);
    EXPECT_FALSE(h.form->IsFramed());
    EXPECT_TRUE(h.form->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST(Escape, AfterTheFrameTheCloseBoxEndsTheProgramWithoutTheQuestion)
{
    ProgramFolder folder;
    folder.writeSettings("正序", "5", "3");
    WindowHarness h(folder);
    h.form->ShowWindow();
    const int status = runMessageLoop([&] {
        typeEscape(h.form.get());
        h.form->close();
    });
    // 0 means that closing the window ended the loop; had it gone on, the timer would have given
    // 42.
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST(Autostart, WritesTheEntryNamedByTheCaptionAndConfirms)
{
    TempDir home;
    // Points the configuration folder into the temporary one, so the user's own autostart entries
    // stay untouched. cfg does not exist yet, so the action has to make the folders as well. Being
    // declared after home, the variable is put back before the folder is removed.
    const ScopedEnv config("XDG_CONFIG_HOME", (home / "cfg").c_str());
    ProgramFolder folder;
    WindowHarness h(folder);
    h.form->autostartAction->trigger();
    // The second use must write over the first entry and not add another: one file in the folder,
    // yet two confirmations.
    h.form->autostartAction->trigger();
    const AutostartStore store(home / "cfg" / "autostart");
    const std::filesystem::path entry = store.EntryPath(MainWindowCaption().toStdString());
    ASSERT_TRUE(std::filesystem::is_regular_file(entry));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.Folder()), {}), 1);
    // The line breaks on both sides pin the whole line: Exec starts it, and nothing follows the
    // quoted path.
    EXPECT_NE(ReadFileBytes(entry).find("\nExec=\"" + folder.exe.string() + "\"\n"), std::string::npos);
    ASSERT_EQ(h.prompts.shown.size(), 2u);
    EXPECT_EQ(h.prompts.shown[0].kind, "message");
    EXPECT_EQ(h.prompts.shown[0].text, kAutostartDone);
    EXPECT_EQ(h.prompts.shown[0].caption, QStringLiteral("Lumivane"));
}

TEST(Autostart, AFailedWriteGoesToTheErrorReportWithoutConfirmation)
{
    TempDir home;
    // No folder can be made below a regular file, whatever rights the process has, so the write
    // fails for root too.
    WriteFileBytes(home / "cfg", "a file where the configuration folder should be");
    const ScopedEnv config("XDG_CONFIG_HOME", (home / "cfg").c_str());
    ProgramFolder folder;
    WindowHarness h(folder);
    h.form->autostartAction->trigger();
    EXPECT_EQ(h.prompts.errors(),
        std::vector<std::string>{"Failed to set data for '" + MainWindowCaption().toStdString() + "'"});
    // The one prompt is the error just checked, so no confirmation came with it.
    EXPECT_EQ(h.prompts.shown.size(), 1u);
}
