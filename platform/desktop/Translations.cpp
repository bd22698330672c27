#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace lumivane {

std::unique_ptr<QTranslator> InstallQtChineseTexts()
{
    auto translator = std::make_unique<QTranslator>();
    // Named outright: the machine's own locale (often C or English on a display left
    // alone) plays no part.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator;
}

} // namespace lumivane
