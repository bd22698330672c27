#pragma once
// Prompts for benchmarks: nothing is shown, every question is answered No, every chooser
// is cancelled; error reports go to standard error, so a run that meets one says so.
#include "Prompts.h"

#include <cstdio>

namespace lumivane::test {

class SilentPrompts final : public Prompts {
public:
    void ShowMessage(const QString&) override {}
    void ShowErrorReport(const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
    bool AskYesNo(QWidget*, const QString&, const QString&) override { return false; }
    std::optional<QString> ChooseOpenFile(QWidget*, const QString&, const QString&) override { return std::nullopt; }
    std::optional<QString> ChooseFolder(QWidget*, const QString&) override { return std::nullopt; }
};

} // namespace lumivane::test
