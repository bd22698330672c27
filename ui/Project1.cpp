// Start-up: the application object, the main window, the hidden settings dialog, then
// the message loop until the program is told to end.
#include "MediaDevice.h"
#include "Paths.h"
#include "QtPrompts.h"
#include "QtTimerService.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(lumivane::kApplicationTitle);

    lumivane::QtTimerService timers;
    lumivane::QtPrompts prompts;
    const std::unique_ptr<lumivane::MediaDevice> media = lumivane::MakeGstMediaDevice();
    int status = 0;
    {
        lumivane::TForm1 form1({timers, prompts, lumivane::ExecutablePath(), media.get()});
        lumivane::Form1 = &form1;
        lumivane::TForm2 form2({prompts, lumivane::ExecutablePath()});
        lumivane::Form2 = &form2;

        form1.ShowMainWindow();
        status = QApplication::exec();

        lumivane::Form2 = nullptr;
    }
    return status;
}
