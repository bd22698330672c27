#pragma once
// Prompts as Qt's message boxes and file dialogs, with Qt's own translated texts
// (Translations.h).
#include "Prompts.h"

namespace lumivane {

class QtPrompts final : public Prompts {
public:
    void ShowMessage(const QString& text) override;
    void ShowErrorReport(const QString& text) override;
    bool AskYesNo(QWidget* owner, const QString& text, const QString& caption) override;
    std::optional<QString> ChooseOpenFile(QWidget* owner, const QString& filter, const QString& startName) override;
    std::optional<QString> ChooseFolder(QWidget* owner, const QString& title) override;
};

} // namespace lumivane
