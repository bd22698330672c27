/*
 * Titles the settings dialog; the constructor leaves the global pointer, initially null,
 * untouched.
 */
#include "Unit2.h"

namespace lumivane {

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("设置"));
}

} // namespace lumivane
