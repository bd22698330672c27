// Start-up: the application object, the main window, the hidden settings dialog, then
// the event loop until the program is told to end.
#include "DisplayKeepAwake.h"
#include "FailureLog.h"
#include "HeapSettings.h"
#include "IdlePointer.h"
#include "MediaDevice.h"
#include "Paths.h"
#include "QtPrompts.h"
#include "QtTimerService.h"
#include "SessionBus.h"
#include "Translations.h"
#include "MainWindow.h"
#include "SettingsDialog.h"

#include <QApplication>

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
    const std::unique_ptr<lumivane::MediaDevice> media = lumivane::MakeGstMediaDevice();
    int status = 0;
    {
        lumivane::MainWindow window({timers, prompts, lumivane::ExecutablePath(), media.get(), &lumivane::StandardErrorLog()});
        lumivane::SettingsDialog settingsDialog({prompts, lumivane::ExecutablePath()});
        window.SetSettingsDialog(&settingsDialog);

        // Left alone on a display: the pointer goes when the mouse rests, the screen stays
        // on until the program ends.
        const lumivane::IdlePointer idlePointer(&window, timers);
        window.ShowWindow();
        const lumivane::DisplayKeepAwake keepAwake(lumivane::kApplicationTitle, QStringLiteral("Showing pictures"), &window);
        status = QApplication::exec();
    }
    return status;
}
