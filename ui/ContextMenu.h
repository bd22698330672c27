#pragma once
// The main window's context menu: settings, autostart with a greyed note under it, a
// separator, exit. A right click on a widget it is attached to opens it at the mouse.
// What escapes one of its actions goes to the error report, and the program carries on.
#include "ErrorPolicy.h"
#include "Prompts.h"

#include <QMenu>
#include <functional>
#include <string>
#include <utility>

class QAction;

namespace lumivane {

class SettingsDialog;

class ContextMenu final : public QMenu {
public:
    // What the menu's actions stand on.
    struct Services {
        Prompts& prompts;
        ErrorPolicy& errors;
        std::string executablePath;  // what autostart runs
    };

    // A menu of window, which owns it: the exit question is window's, and the autostart
    // entry is named by window's caption.
    ContextMenu(QWidget& window, Services services);

    // The settings dialog the settings action fills and shows; none: the action does nothing.
    void SetSettingsDialog(SettingsDialog* dialog)
    {
        settingsDialog_ = dialog ? std::function<SettingsDialog*()>([dialog] { return dialog; }) : nullptr;
    }
    // The same with a dialog made when the action first needs it (by make, which gives the
    // same dialog every time), so that a show nobody sets up never builds one.
    void SetSettingsDialogSource(std::function<SettingsDialog*()> make) { settingsDialog_ = std::move(make); }
    // A right click on widget opens the menu at the mouse.
    void AttachTo(QWidget* widget);

private:
    void openSettings();
    void askToExit();
    void addToAutostart();
    void connectAction(QAction* action, std::function<void()> handler);

    QWidget& window_;
    Services services_;
    std::function<SettingsDialog*()> settingsDialog_;
};

} // namespace lumivane
