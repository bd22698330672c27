#pragma once
// Qt's own texts (standard buttons, the choosers) in Simplified Chinese, whatever the
// locale of the machine.
#include <QTranslator>
#include <memory>

namespace lumivane {

// Installs Qt's zh_CN translation of its standard texts (qtbase, from Qt's translations
// folder) in the running application. The texts stay in use as long as the translator
// lives; none when the translation is not installed on the machine, and Qt then speaks
// English.
std::unique_ptr<QTranslator> InstallQtChineseTexts();

} // namespace lumivane
