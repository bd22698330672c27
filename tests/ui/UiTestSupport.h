#pragma once
// Test support for the forms on virtual time: scripted prompts, a manual clock, and a
// program folder with opt.ini and a picture folder in a temporary directory.
#include "FailureLog.h"
#include "FakeMediaDevice.h"
#include "ManualTimerService.h"
#include "Prompts.h"
#include "TempDir.h"
#include "Unit1.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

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

// A program folder: <dir>/lumivane is the executable path the form sees, opt.ini lies
// beside it, pictures go to <dir>/pics.
class ProgramFolder {
public:
    TempDir dir;
    std::filesystem::path exe = dir / "lumivane";
    std::filesystem::path pics = dir / "pics";

    ProgramFolder();
    void writeIni(const std::string& bytes) const;
    // opt.ini with the given values; a key given as nullptr is left out.
    void writeSettings(const char* biaozhi, const char* daojs, const char* qiehuan, const char* picpath = nullptr,
        const char* musicpath = nullptr) const;
    void addPicture(const std::string& name, int width = 64, int height = 48) const;
};

// A JPEG of the given size in one colour, as the program would find it in a folder.
std::string MakeJpeg(int width, int height, unsigned char r = 200, unsigned char g = 100, unsigned char b = 50);

// A main window on the manual clock with scripted prompts and a fake media device.
struct FormHarness {
    ManualTimerService clock;
    ScriptedPrompts prompts;
    FakeMediaDevice media;
    std::ostringstream failureText;  // what the form tells the operator
    FailureLog failures{failureText};
    std::unique_ptr<TForm1> form;

    // The form plays its music on media, or on the fake device above when none is given.
    explicit FormHarness(const ProgramFolder& folder, MediaDevice* media = nullptr);
    ~FormHarness();

    // The lines told so far.
    std::vector<std::string> failureLines() const;
};

} // namespace lumivane::test
