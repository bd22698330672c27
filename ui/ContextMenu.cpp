#include "ContextMenu.h"

#include "AutostartStore.h"
#include "SettingsDialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QWidget>

namespace lumivane {

ContextMenu::ContextMenu(QWidget& window, Services services)
    : QMenu(&window), window_(window), services_(std::move(services))
{
    setObjectName(QStringLiteral("contextMenu"));
    // The menu keeps its captions as they are: QAction gives "&" a meaning, so none of
    // them may hold one, and separators are never tidied away.
    setSeparatorsCollapsible(false);
    const auto add = [this](const char* name, const QString& caption) {
        QAction* action = addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    QAction* settingsAction = add("settings", QStringLiteral("设置"));
    QAction* autostartAction = add("autostart", QStringLiteral("加入开机自动运行(点击前请关掉杀毒软件和安全卫士否则会出现设置无效或不可预知的问题)"));
    QAction* autostartNote = add("autostartNote", QStringLiteral("如果上述设置开机自启失败，请把exe程序拖动到windows开始菜单中的启动文件夹中"));
    autostartNote->setEnabled(false);
    addSeparator()->setObjectName(QStringLiteral("separator"));
    QAction* exitAction = add("exit", QStringLiteral("退出"));
    connectAction(settingsAction, [this] { openSettings(); });
    connectAction(autostartAction, [this] { addToAutostart(); });
    connectAction(exitAction, [this] { askToExit(); });
}

void ContextMenu::AttachTo(QWidget* widget)
{
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this,
        [this, widget](const QPoint& pos) { popup(widget->mapToGlobal(pos)); });
}

void ContextMenu::connectAction(QAction* action, std::function<void()> handler)
{
    // Qt's event loop lets no exception through: what escapes a menu action goes to the
    // error report here.
    connect(action, &QAction::triggered, this, [this, handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception& e) {
            services_.errors.Tell(Failure::MenuActionError, "menu", e);
        }
    });
}

void ContextMenu::openSettings()
{
    if (!settingsDialog_)
        return;
    try {
        SettingsDialog* dialog = settingsDialog_();
        if (!dialog)
            return;
        dialog->FillFromSettingsFile();
        dialog->ShowModal();
    } catch (...) {
        services_.errors.TellUnexpected("settings");
    }
}

void ContextMenu::askToExit()
{
    if (services_.prompts.AskYesNo(&window_, QStringLiteral("程序即将关闭退出！点\"是\"退出程序，点\"否\"返回程序！"),
            QStringLiteral("提示")))
        QCoreApplication::exit(0);  // the event loop ends once this handler has returned
}

void ContextMenu::addToAutostart()
{
    AutostartStore().WriteString(window_.windowTitle().toStdString(), services_.executablePath);
    services_.prompts.ShowMessage(
        QStringLiteral("设置完毕。如遇开机不能自动运行，请手动添加到开始—所有程序—启动文件夹中"));
}

} // namespace lumivane
