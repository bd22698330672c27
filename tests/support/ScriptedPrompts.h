#pragma once
// Prompts for tests: every box is logged instead of shown, answers and chosen names come
// from a script, and a hook runs while a box is "open" (its modal loop).
#include "Prompts.h"

#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::test {

class ScriptedPrompts final : public Prompts {
public:
    struct Shown {
        std::string kind;  // "message", "error", "question", "file", "folder"
        QString text;
        QString caption;
        bool openWhileAnotherWas = false;
    };

    std::vector<Shown> shown;
    // Runs while a box is open (its modal loop), e.g. to advance the clock.
    std::function<void(const Shown&)> whileOpen;
    std::deque<bool> answers;                      // for AskYesNo, default No
    std::deque<QString> choices;                   // for the choosers; a null QString or none cancels
    int open = 0;

    void ShowMessage(const QString& text) override { show({"message", text, kApplicationTitle}); }
    void ShowErrorReport(const QString& text) override { show({"error", text, kApplicationTitle}); }
    bool AskYesNo(QWidget*, const QString& text, const QString& caption) override
    {
        show({"question", text, caption});
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    std::optional<QString> ChooseOpenFile(QWidget*, const QString& filter, const QString& startName) override
    {
        show({"file", startName, filter});
        return next();
    }
    std::optional<QString> ChooseFolder(QWidget*, const QString& title) override
    {
        show({"folder", QString(), title});
        return next();
    }

    std::vector<std::string> errors() const
    {
        std::vector<std::string> out;
        for (const auto& s : shown)
            if (s.kind == "error")
                out.push_back(s.text.toStdString());
        return out;
    }

private:
    void show(Shown s)
    {
        s.openWhileAnotherWas = open > 0;
        shown.push_back(s);
        ++open;
        if (whileOpen)
            whileOpen(s);
        --open;
    }
    std::optional<QString> next()
    {
        if (choices.empty())
            return std::nullopt;
        const QString c = choices.front();
        choices.pop_front();
        if (c.isNull())
            return std::nullopt;
        return c;
    }
};

} // namespace lumivane::test
