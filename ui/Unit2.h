#pragma once
// The settings dialog: made hidden at start-up, shown modally from the main window.
#include <QDialog>

namespace lumivane {

class TForm2 : public QDialog {
public:
    explicit TForm2(QWidget* parent = nullptr);
};

// The program-wide reference to the one settings dialog.
extern TForm2* Form2;

} // namespace lumivane
