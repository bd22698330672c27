#include "QtPrompts.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace lumivane {

namespace {

// Boxes of the program stay above the always-on-top main window.
void showBox(QMessageBox& box)
{
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

// Qt's own chooser rather than the desktop's: a native one ignores the stay-on-top hint
// and could open behind the main window, where nobody can reach it.
void prepareChooser(QFileDialog& dialog)
{
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
}

} // namespace

void QtPrompts::ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok);
    showBox(box);
}

void QtPrompts::ShowErrorReport(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok);
    showBox(box);
}

bool QtPrompts::AskYesNo(QWidget* owner, const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    // Named outright: left to Qt, the default follows the desktop theme's button order,
    // and Enter would mean No on some desktops.
    box.setDefaultButton(QMessageBox::Yes);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtPrompts::ChooseOpenFile(QWidget* owner, const QString& filter, const QString& startName)
{
    QFileDialog dialog(owner, QString(), QString(), filter);
    prepareChooser(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!startName.isEmpty())
        dialog.selectFile(startName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath());
}

std::optional<QString> QtPrompts::ChooseFolder(QWidget* owner, const QString& title)
{
    // Always from the home folder with nothing selected, never from the last folder
    // chosen or the current directory.
    QFileDialog dialog(owner, title, QDir::homePath());
    prepareChooser(dialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
}

} // namespace lumivane
