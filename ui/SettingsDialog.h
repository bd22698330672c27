#pragma once
// The settings dialog: made hidden at start-up, filled and shown modally by the main
// window's N1Click. Save writes the five fields to opt.ini and leaves the dialog open;
// Cancel and the close box close it. Enter and Escape do nothing here.
#include "Prompts.h"

#include <QDialog>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace lumivane {

// What the settings dialog stands on; the program passes the real desktop, tests doubles.
struct SettingsDialogServices {
    Prompts& prompts;
    std::string executablePath;  // full path of the running executable: opt.ini lies beside it
};

class SettingsDialog : public QDialog {
public:
    // The client area in pixels at 96 dpi; Qt scales it with the screen's dpi.
    static constexpr int kClientWidth = 462;
    static constexpr int kClientHeight = 271;
    static constexpr int kLargestNumberItem = 10000;  // ComboBox2 and ComboBox3 list "1".."10000"

    explicit SettingsDialog(SettingsDialogServices services, QWidget* parent = nullptr);

    // Components. Label1..Label5 name the rows; the fields are, from top to bottom, the
    // play order, the reload delay, the music file, the seconds between slides and the
    // picture folder.
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QComboBox* ComboBox3 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QPushButton* Button1 = nullptr;  // 保存
    QPushButton* Button2 = nullptr;  // 取消

    // The music file chooser's settings: its one filter entry, and the name confirmed
    // last during this run (empty until then), where the next chooser starts.
    struct OpenDialogSettings {
        QString Filter;
        QString FileName;
    } OpenDialog1;

    // Handlers.
    void Button1Click();       // Save: refuse a blank music field, else write all five fields
    void Button2Click();       // Cancel: close the dialog, nothing written
    void SpeedButton1Click();  // choose the music file
    void SpeedButton2Click();  // choose the picture folder

    // Shows the dialog modally and returns its result once it is closed: centred on the
    // screen at the first showing, where it was left at later ones. Timers and posted
    // notices go on being handled meanwhile. Throws Error when already visible.
    int ShowModal();

    std::string SettingsFileName() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    SettingsDialogServices services_;
    bool shownBefore_ = false;
};

// The program-wide reference to the one settings dialog.
extern SettingsDialog* Form2;

} // namespace lumivane
