// Start-up: the application object, the slide show and the main window that shows it,
// the hidden settings dialog, then the event loop until the program is told to end.
#include "ClipPlayer.h"
#include "DisplaySleep.h"
#include "FailureLog.h"
#include "HeapSettings.h"
#include "IdlePointer.h"
#include "MediaDevice.h"
#include "Paths.h"
#include "QtPrompts.h"
#include "QtTimerService.h"
#include "RemoteClient.h"
#include "ServiceWatchdog.h"
#include "SessionBus.h"
#include "Settings.h"
#include "StallOnSignal.h"
#include "Translations.h"
#include "WallClock.h"
#include "ErrorPolicy.h"
#include "MainWindow.h"
#include "RemoteBridge.h"
#include "SettingsDialog.h"
#include "SlideShow.h"

#include <QApplication>
#include <QSysInfo>

int main(int argc, char** argv)
{
    lumivane::SetUpHeap();
    // The program reads no command line, and neither may Qt: given the real one it would
    // act on -platform, -stylesheet, -reverse, -geometry and more. Qt gets the name only.
    static char fallbackName[] = "lumivane";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    lumivane::DisableSessionBusAutolaunch();
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(lumivane::kApplicationTitle);
    // Qt's buttons and choosers in Chinese like every other text of the program.
    const std::unique_ptr<QTranslator> chineseTexts = lumivane::InstallQtChineseTexts();

    lumivane::QtTimerService timers;
    lumivane::QtPrompts prompts;
    // Shared with the music's worker, which a device stuck in the kernel keeps past the end.
    const std::shared_ptr<lumivane::MediaDevice> media = lumivane::MakeGstMediaDevice();
    const std::unique_ptr<lumivane::WallClock> wallClock = lumivane::MakeSystemWallClock();
    // Left alone on a display: the screen stays on while the show is open, until the
    // program ends; outside the opening hours it may sleep, and is switched off where the
    // X server, the Wayland compositor or the TV's HDMI-CEC can.
    const lumivane::NoteSink displayNote = [](const std::string& text) { lumivane::StandardErrorLog().Note(text); };
    const bool cec = lumivane::CecWanted(lumivane::IniFile(lumivane::SettingsFilePath(lumivane::ExecutablePath())));
    lumivane::DesktopDisplaySleep displaySleep(
        lumivane::DesktopDisplayBackends({.applicationName = lumivane::kApplicationTitle,
            .reason = QStringLiteral("Showing pictures"), .cec = cec, .note = displayNote, .cecAdapters = nullptr}),
        displayNote);
    // Where systemd watches the program: pings from here on, ready once the window shows.
    lumivane::ServiceWatchdog watchdog(timers);
    // The clips among the pictures, played through GStreamer.
    const std::unique_ptr<lumivane::ClipPlayer> clips = lumivane::MakeGstClipPlayer();
    int status = 0;
    {
        lumivane::ErrorPolicy errors(prompts, &lumivane::StandardErrorLog());
        lumivane::SlideShow show({timers, errors, lumivane::SettingsFilePath(lumivane::ExecutablePath()), media, nullptr,
            wallClock.get()});
        lumivane::MainWindow window({timers, prompts, errors, lumivane::ExecutablePath(), &lumivane::StandardErrorLog(),
            &displaySleep, clips.get()}, show);
        // Made at the first use of the menu's settings entry: its widgets and the fonts of
        // their texts are memory a show left alone never needs.
        std::unique_ptr<lumivane::SettingsDialog> settingsDialog;
        window.SetSettingsDialogSource([&] {
            if (!settingsDialog)
                settingsDialog = std::make_unique<lumivane::SettingsDialog>(
                    lumivane::SettingsDialogServices{prompts, errors, lumivane::ExecutablePath()});
            return settingsDialog.get();
        });
        // Seen and steered from afar, when opt.ini names a broker; gone (and "offline"
        // published) before the window and the show.
        const std::unique_ptr<lumivane::RemoteBridge> remote = lumivane::StartRemoteControl(show,
            lumivane::SettingsFilePath(lumivane::ExecutablePath()), QSysInfo::machineHostName().toStdString(),
            &lumivane::StandardErrorLog(), [](lumivane::RemoteConnection connection, lumivane::RemoteMessageHandler onMessage) {
                return lumivane::MakeMosquittoClient(std::move(connection), std::move(onMessage), &lumivane::StandardErrorLog());
            }, timers);
        if (remote) {
            remote->SetWindow(&window);
            // The show is alive while the GUI thread beats; the broker is told when it stops.
            watchdog.OnBeat([&remote] { remote->Beat(); });
        }
        // For the tests of a stuck show alone (nothing without its variable).
        const lumivane::StallOnSignal stall;

        // The pointer goes when the mouse rests, and at closing.
        lumivane::IdlePointer idlePointer(&window, timers);
        window.SetIdlePointer(&idlePointer);
        // On Wayland the show window's surface holds the compositor's idle inhibitor, and
        // the output that shows the window is switched.
        displaySleep.SetWindow(&window);
        window.ShowWindow();
        watchdog.WindowShown();
        status = QApplication::exec();
        watchdog.OnBeat(nullptr);
        displaySleep.SetWindow(nullptr);
        window.SetIdlePointer(nullptr);
    }
    return status;
}
