// The settings dialog on the real X server with its window manager, on real time: the
// program's Qt timers and boxes, checked from outside with the X tools and a screenshot.
#include "ModalLoop.h"
#include "QtPrompts.h"
#include "QtTimerService.h"
#include "TempDir.h"
#include "MainWindow.h"
#include "Paths.h"
#include "SlideShow.h"
#include "SettingsDialog.h"

#include <QAction>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <thread>

using namespace lumivane;
using namespace lumivane::test;

namespace {

constexpr int kWaitForTickMs = 6000;

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

int xwininfoValue(const QString& info, const QString& key)
{
    const auto m = QRegularExpression(key + R"(:\s+(-?\d+))").match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Runs then() from whatever event loop is running as soon as done() holds, or after
// timeoutMs with a test failure.
void WhenTrue(std::function<bool()> done, std::function<void()> then, const char* what)
{
    auto* poll = new QTimer(QApplication::instance());
    auto waited = std::make_shared<int>(0);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        *waited += 20;
        const bool ok = done();
        if (!ok && *waited < kWaitForTickMs)
            return;
        poll->stop();
        poll->deleteLater();
        if (!ok)
            ADD_FAILURE() << "timed out waiting: " << what;
        then();
    });
    poll->start();
}

} // namespace

TEST(SettingsDialogOnX, ShowsAboveTheMainWindowAndTheShowGoesOnBehindIt)
{
    ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "needs the X server that scripts/test starts";
    TempDir folder;
    const auto pictures = folder / "pics";
    std::filesystem::create_directory(pictures);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 100, 50));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
        ASSERT_TRUE(picture.save(QString::fromStdString((pictures / name).string()), "JPEG"));
    // Forward order, one second between slides.
    WriteFileBytes(folder / "opt.ini",
        "[canshu]\r\nbiaozhi=\xD5\xFD\xD0\xF2\r\ndaojs=5\r\nmusicpath=/m.mp3\r\nqiehuan=1\r\npicpath=" +
            pictures.string() + "\r\n");
    const std::string exe = (folder / "lumivane").string();

    QtTimerService timers;
    QtPrompts prompts;
    ErrorPolicy errors(prompts, nullptr);
    SlideShow show({timers, errors, SettingsFilePath(exe)});
    MainWindow window({timers, prompts, errors, exe}, show);
    SettingsDialog dialog({prompts, errors, exe});
    window.SetSettingsDialog(&dialog);
    window.ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    struct Seen {
        bool dialog = false, message = false, fileChooser = false, folderChooser = false, notice = false;
    } ticked;
    QString windowInfo, windowState, allowedActions;
    std::array<QColor, 2> insideAndOutside;
    qreal ratio = 0;
    const auto tag = [&] { return show.Snapshot().cursor; };
    // Closes the next modal window other than the dialog once the slide has moved on.
    const auto closeAfterATick = [&](bool& flag, bool postNotice) {
        return WhenModalOpens(
            [&, postNotice](QWidget* modal) {
                const auto before = tag();
                if (postNotice) {
                    // A notice from another thread, as the music player sends its own.
                    std::thread([&] { QMetaObject::invokeMethod(qApp, [&] { ticked.notice = true; }, Qt::QueuedConnection); }).join();
                }
                WhenTrue([&, before, postNotice] { return tag() != before && (!postNotice || ticked.notice); },
                    [&, before, modal] {
                        flag = tag() != before;
                        modal->close();
                    },
                    modal->metaObject()->className());
            },
            &dialog);
    };

    const auto ran = WhenModalOpens([&](QWidget*) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(500);  // painted and placed by the window manager
        ratio = dialog.windowHandle()->devicePixelRatio();
        const QString id = QString::number(dialog.winId());
        windowInfo = run("xwininfo", {"-id", id});
        windowState = run("xprop", {"-id", id, "_NET_WM_STATE"});
        allowedActions = run("xprop", {"-id", id, "_NET_WM_ALLOWED_ACTIONS"});
        const QString shotPath = QCoreApplication::applicationDirPath() + "/settings-dialog.png";
        QProcess::execute("import", {"-window", "root", shotPath});
        const QImage shot(shotPath);
        const QPoint topLeft(xwininfoValue(windowInfo, "Absolute upper-left X"), xwininfoValue(windowInfo, "Absolute upper-left Y"));
        insideAndOutside = {shot.pixelColor(topLeft + QPoint(5, 5)), shot.pixelColor(topLeft - QPoint(40, 40))};

        const auto before = tag();
        WhenTrue([&, before] { return tag() != before; },
            [&, before] {
                ticked.dialog = true;
                auto box = closeAfterATick(ticked.message, false);
                dialog.saveButton->click();
                auto file = closeAfterATick(ticked.fileChooser, true);
                dialog.chooseMusicButton->click();
                auto dir = closeAfterATick(ticked.folderChooser, false);
                dialog.chooseFolderButton->click();
                dialog.reject();
            },
            "a tick while the dialog is open");
    });
    QAction* settingsAction = window.findChild<QAction*>(QStringLiteral("settings"));
    ASSERT_NE(settingsAction, nullptr);
    settingsAction->trigger();
    ASSERT_TRUE(*ran);

    // The window: its client area, kept above the always-on-top main window, not resizable.
    // The dialog is laid out for 96 dpi and follows the screen's dpi, which a run can
    // force with QT_FONT_DPI.
    if (const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI"); dpi > 0) {
        EXPECT_DOUBLE_EQ(ratio, dpi / 96.0);
    }
    EXPECT_EQ(xwininfoValue(windowInfo, "Width"), qRound(462 * ratio)) << windowInfo.toStdString();
    EXPECT_EQ(xwininfoValue(windowInfo, "Height"), qRound(271 * ratio));
    EXPECT_TRUE(windowInfo.contains("IsViewable"));
    EXPECT_TRUE(windowState.contains("_NET_WM_STATE_ABOVE")) << windowState.toStdString();
    EXPECT_FALSE(allowedActions.contains("_NET_WM_ACTION_MAXIMIZE")) << allowedActions.toStdString();
    EXPECT_FALSE(allowedActions.contains("_NET_WM_ACTION_RESIZE")) << allowedActions.toStdString();
    // On screen: the dialog's own surface where it stands, the backdrop around it.
    EXPECT_NE(insideAndOutside[0], QColor(1, 0, 6));
    EXPECT_EQ(insideAndOutside[1], QColor(1, 0, 6));

    EXPECT_TRUE(ticked.dialog);
    EXPECT_TRUE(ticked.message);
    EXPECT_TRUE(ticked.fileChooser);
    EXPECT_TRUE(ticked.notice);
    EXPECT_TRUE(ticked.folderChooser);
}
