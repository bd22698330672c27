#pragma once
// The program's modal boxes and choosers. Every box runs a modal loop in which timers
// and notices go on being handled. The program shows Qt dialogs (QtPrompts.h); tests
// script them.
#include <QString>
#include <optional>

class QWidget;

namespace lumivane {

// The application title: the caption of every message box.
inline const QString kApplicationTitle = QStringLiteral("Lumivane");

class Prompts {
public:
    virtual ~Prompts() = default;

    // ShowMessage: centred on the screen, the application title as caption, no icon, OK.
    virtual void ShowMessage(const QString& text) = 0;
    // The default error report: the text as given (the caller adds the full stop), the
    // application title as caption, the error icon, OK.
    virtual void ShowErrorReport(const QString& text) = 0;
    // A Yes/No question with the question icon, owned by owner, Yes the default button;
    // true for Yes.
    virtual bool AskYesNo(QWidget* owner, const QString& text, const QString& caption) = 0;
    // A file-open chooser with one filter entry, starting on startName; the full path of
    // the confirmed name, or nullopt when cancelled.
    virtual std::optional<QString> ChooseOpenFile(QWidget* owner, const QString& filter, const QString& startName) = 0;
    // A folder chooser with a title and nothing selected; an absolute path, or nullopt.
    virtual std::optional<QString> ChooseFolder(QWidget* owner, const QString& title) = 0;
};

} // namespace lumivane
