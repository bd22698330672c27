#pragma once
// The settings dialog: made hidden at start-up, filled from opt.ini and shown modally by
// the main window's settings action. Save writes the five fields to opt.ini and leaves
// the dialog open; Cancel and the close box close it. Enter and Escape do nothing here.
// A save that fails is shown in the dialog, under its fields, with its reason.
#include "ErrorPolicy.h"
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
    ErrorPolicy& errors;  // where a save that failed is told beside the dialog
    std::string executablePath;  // full path of the running executable: opt.ini lies beside it
};

class SettingsDialog : public QDialog {
public:
    // The client area in pixels at 96 dpi; Qt scales it with the screen's dpi.
    static constexpr int kClientWidth = 462;
    static constexpr int kClientHeight = 271;
    static constexpr int kLargestNumberItem = 10000;  // the two number boxes list "1".."10000"

    explicit SettingsDialog(SettingsDialogServices services, QWidget* parent = nullptr);

    // The rows from top to bottom: the play order, the restart delay after a folder
    // change, the music file, the seconds between slides and the picture folder, each
    // with its label.
    QLabel* orderLabel = nullptr;
    QLabel* restartDelayLabel = nullptr;
    QLabel* musicLabel = nullptr;
    QLabel* intervalLabel = nullptr;
    QLabel* pictureFolderLabel = nullptr;
    QComboBox* orderBox = nullptr;
    QComboBox* restartDelayBox = nullptr;
    QLineEdit* musicEdit = nullptr;
    QToolButton* chooseMusicButton = nullptr;
    QComboBox* intervalBox = nullptr;
    QLineEdit* pictureFolderEdit = nullptr;
    QToolButton* chooseFolderButton = nullptr;
    QPushButton* saveButton = nullptr;    // 保存
    QPushButton* cancelButton = nullptr;  // 取消
    // Why the last Save wrote nothing, under the fields; empty and hidden until a Save
    // fails, and again after one succeeds or the dialog is filled anew.
    QLabel* saveFailureLabel = nullptr;

    // The music chooser's one filter entry, and the name confirmed last during this run
    // (empty until then), where the next chooser starts.
    struct MusicChooserSettings {
        QString filter;
        QString lastChosen;
    } musicChooser;

    // Sets the five fields to the values opt.ini holds now.
    void FillFromSettingsFile();

    // Refuses a blank music field, else writes all five fields; a write that fails is shown
    // in the dialog ("保存失败：无法写入 <opt.ini>（<reason>）") in place of the success message.
    void Save();
    void Cancel();         // closes the dialog, nothing written
    void ChooseMusic();    // the music file chooser, into the music field
    void ChooseFolder();   // the folder chooser, into the picture folder field

    // Shows the dialog modally and returns its result once it is closed: centred on the
    // screen at the first showing, where it was left at later ones. Timers and posted
    // notices go on being handled meanwhile. Throws Error when already visible.
    int ShowModal();

    std::string SettingsFileName() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showSaveFailure(const QString& text);

    SettingsDialogServices services_;
    bool shownBefore_ = false;
};

// Why a save failed, in the dialog's words, for the system's error number (0: not known).
QString SaveFailureReason(int systemError);

} // namespace lumivane
