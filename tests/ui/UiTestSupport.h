#pragma once
// Test support for the windows on virtual time: a program folder with opt.ini and a picture
// folder in a temporary directory, and a main window on the test doubles.
#include "FailureLog.h"
#include "FakeClipPlayer.h"
#include "FakeMediaDevice.h"
#include "FakeWallClock.h"
#include "ManualTimerService.h"
#include "RecordingDisplaySleep.h"
#include "ScriptedPrompts.h"
#include "TempDir.h"
#include "ErrorPolicy.h"
#include "MainWindow.h"
#include "SlideShow.h"

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace lumivane::test {

// A program folder: <dir>/lumivane is the executable path the window sees, opt.ini lies
// beside it, pictures go to <dir>/pics.
class ProgramFolder {
public:
    TempDir dir;
    std::filesystem::path exe = dir / "lumivane";
    std::filesystem::path pics = dir / "pics";

    ProgramFolder();
    void writeIni(const std::string& bytes) const;
    // opt.ini with the given values; a key given as nullptr is left out.
    void writeSettings(const char* biaozhi, const char* daojs, const char* qiehuan, const char* picpath = nullptr,
        const char* musicpath = nullptr) const;
    void addPicture(const std::string& name, int width = 64, int height = 48) const;
};

// A JPEG of the given size in one colour, as the program would find it in a folder.
std::string MakeJpeg(int width, int height, unsigned char r = 200, unsigned char g = 100, unsigned char b = 50);

// The main window as tests reach it from outside: its widgets and the menu's actions found
// by their object names, keys pressed and characters typed as real key events.
class WindowUnderTest : public MainWindow {
public:
    WindowUnderTest(MainWindowServices services, SlideShow& show);

    QWidget* const backdrop;
    PictureView* const slideView;
    ClipView* const clipView;
    QMenu* const contextMenu;
    QAction* const settingsAction;
    QAction* const autostartAction;
    QAction* const autostartNoteAction;  // greyed
    QAction* const exitAction;

    // Qt key code pressed, with no modifiers and no text.
    void HandleKeyDown(int qtKey);
    // A character typed, as the key that types it (Escape for 27).
    void HandleCharacter(char typed);
    // The window has its frame: a title bar, no longer borderless.
    bool IsFramed() const;
};

// A slide show and the main window that shows it, on the manual clock with scripted
// prompts and a fake media device. Tests command and look at the show through show, and
// at the window through form.
struct WindowHarness {
    ManualTimerService clock;
    ScriptedPrompts prompts;
    FakeMediaDevice media;
    FakeClipPlayer clips;  // the window's clip player
    std::ostringstream failureText;  // what the window tells the operator
    FailureLog failures{failureText};
    // A wall clock that runs with the manual clock, and the display's sleep as asked.
    FakeWallClock wall{{}, [this] { return std::chrono::milliseconds(clock.now()); }};
    RecordingDisplaySleep displaySleep;
    ErrorPolicy errors{prompts, &failures};
    std::unique_ptr<SlideShow> show;
    std::unique_ptr<WindowUnderTest> form;

    // The show plays its music on media, or on the fake device above when none is given,
    // and scans folders through directories, or the real file system when none is given.
    // Given a wall clock start, it keeps the opening hours of opt.ini by the wall clock
    // above, from that time on; without one it is always open.
    explicit WindowHarness(const ProgramFolder& folder, MediaDevice* media = nullptr,
        std::shared_ptr<DirectorySource> directories = nullptr,
        std::optional<std::chrono::system_clock::time_point> wallStart = std::nullopt);
    ~WindowHarness();

    // The failures told so far, and apart from them the notes of the screen the window
    // covers (at start-up, then at each change).
    std::vector<std::string> failureLines() const;
    std::vector<std::string> screenLines() const;
    // Waits until the music's worker has done what it was asked (at most 5 s), hands over
    // the notices and outcomes it posted, and waits for what they asked in turn; whether
    // it got idle.
    bool settleMusic();
};

} // namespace lumivane::test
