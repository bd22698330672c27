#include "MainWindow.h"

#include "AutostartStore.h"
#include "Errors.h"
#include "IdlePointer.h"
#include "SettingsDialog.h"
#include "SlideLayout.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <functional>

namespace lumivane {

namespace {

const QColor kBackdropColour(1, 0, 6);

// The character the Escape key types.
constexpr char kEscapeCharacter = 27;

// The framed window: a title bar with system menu, minimise, maximise and close boxes.
// It stays on top as before.
constexpr Qt::WindowFlags kFramedWindowFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
    | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint;

} // namespace

QString MainWindowCaption()
{
    return QStringLiteral("LumivaneV1.0      Lumivane picture show for shop windows and halls");
}

MainWindow::MainWindow(MainWindowServices services, SlideShow& show)
    : QWidget(nullptr)
    // The backdrop is made first, so the slide view lies over it.
    , backdrop(new QWidget(this))
    , slideView(new PictureView(this))
    , services_(std::move(services))
    , show_(show)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(MainWindowCaption());
    setFocusPolicy(Qt::StrongFocus);
    resize(979, 602);

    QPalette palette = backdrop->palette();
    palette.setColor(QPalette::Window, kBackdropColour);
    backdrop->setPalette(palette);
    backdrop->setAutoFillBackground(true);
    backdrop->setGeometry(rect());

    slideView->setGeometry(200, 72, 713, 498);

    // The menu keeps its captions as they are: QAction gives "&" a meaning, so none of
    // them may hold one, and separators are never tidied away.
    contextMenu = new QMenu(this);
    contextMenu->setSeparatorsCollapsible(false);
    const auto addAction = [this](const char* name, const QString& caption) {
        QAction* action = contextMenu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    settingsAction = addAction("settings", QStringLiteral("设置"));
    autostartAction = addAction("autostart", QStringLiteral("加入开机自动运行(点击前请关掉杀毒软件和安全卫士否则会出现设置无效或不可预知的问题)"));
    autostartNoteAction = addAction("autostartNote", QStringLiteral("如果上述设置开机自启失败，请把exe程序拖动到windows开始菜单中的启动文件夹中"));
    autostartNoteAction->setEnabled(false);
    menuSeparator = contextMenu->addSeparator();
    menuSeparator->setObjectName(QStringLiteral("separator"));
    exitAction = addAction("exit", QStringLiteral("退出"));
    connectMenuAction(settingsAction, [this] { OpenSettings(); });
    connectMenuAction(autostartAction, [this] { AddToAutostart(); });
    connectMenuAction(exitAction, [this] { AskToExit(); });
    attachContextMenu(this);
    attachContextMenu(backdrop);
    attachContextMenu(slideView);

    // The screen the window starts on is told once, then every change of it.
    screenWatch_ = std::make_unique<ScreenWatch>(this, [this](const ScreenState& screen) { FollowScreen(screen); });
    if (services_.failures)
        services_.failures->Note(ScreenReport(screenWatch_->State()));

    // What the show emits is shown here; the show may have started closed.
    // At the start the picture the view still holds is fitted to the window as it is now.
    connect(&show_, &SlideShow::started, this, [this] { FitSlide(); });
    connect(&show_, &SlideShow::slideChanged, this, [this](const Slide& slide) { showSlide(slide); });
    connect(&show_, &SlideShow::likelyNextChanged, this, [this] { prepareLikelyNext(); });
    connect(&show_, &SlideShow::openChanged, this, [this](bool open) { showOpen(open); });
    if (!show_.IsOpen())
        showOpen(false);
}

MainWindow::~MainWindow()
{
    // No change of screen is followed any more.
    screenWatch_.reset();
    services_.timers.stop(screenSettleCount_);
    // Nothing the show emits reaches the widgets any more.
    disconnect(&show_, nullptr, this, nullptr);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    backdrop->setGeometry(rect());
    // The slide is fitted by the handlers that change it, not on every resize, with two
    // exceptions, both for a size the window manager gives the window after such a
    // handler ran. Making the window anew with its frame (ShowFramed) runs the show and its
    // fit before the window manager gives the maximised frame its size, so the slide is
    // fitted once more when that size arrives, the first change of size after the
    // re-show; later changes are left to the next tick, step key or Escape. The client
    // size is compared, not the event's: a resize event queued at the re-show can arrive
    // after the new size and still tell the old one.
    if (reshowSize_ && size() != *reshowSize_) {
        reshowSize_.reset();
        FitSlide();
    }
    // After a change of screen (FollowScreen), each new size fits the slide and has the
    // next pictures prepared for it, until the window has the size the change gives it.
    if (sizeAfterScreenChange_) {
        FitSlide();
        prepareLikelyNext();
        const SizeAfterScreenChange& awaited = *sizeAfterScreenChange_;
        if (awaited.size ? size() == *awaited.size : size() != awaited.before) {
            sizeAfterScreenChange_.reset();
            slideView->ReadAgainForScreenLater();
        }
    }
}

void MainWindow::FollowScreen(const ScreenState& screen)
{
    if (services_.failures)
        services_.failures->Note(ScreenReport(screen));
    // Without a screen there is nothing to cover; the window waits for one.
    if (!screen.Usable())
        return;
    // Qt takes the native window away when it moves the window to a screen of another
    // display, and leaves showing it again to the program. The widget still counts as
    // shown then, so it is hidden first, or showing it would do nothing.
    if (!isVisible()) {
        hide();
        if (framed_)
            showMaximized();
        else
            showFullScreen();
    }
    // The window manager fits a full-screen or maximised window to its screen's new
    // geometry itself; where none does, the window asks for full screen anew.
    services_.timers.stop(screenSettleCount_);
    screenSettleCount_ = services_.timers.start(kScreenSettleMs, [this] { coverScreen(); });
    // The picture held is fitted and drawn at once; it is read again for the new screen
    // once the window has its new size (or is left as it is), as that read may wait for a
    // share that hangs.
    FitSlide();
    prepareLikelyNext();
    // The borderless window is to cover the screen; the size of the maximised window is
    // the window manager's to choose.
    const std::optional<QSize> coverSize = framed_ ? std::nullopt : std::optional<QSize>(screen.geometry.size());
    sizeAfterScreenChange_.reset();
    if (coverSize != size())
        sizeAfterScreenChange_ = SizeAfterScreenChange{size(), coverSize};
    else
        slideView->ReadAgainForScreenLater();
}

void MainWindow::coverScreen()
{
    services_.timers.stop(screenSettleCount_);
    screenSettleCount_ = TimerService::kRefused;
    const ScreenState& screen = screenWatch_->State();
    if (!screen.Usable())
        return;
    if (framed_ || !isVisible() || coversScreen(screen)) {
        // No new size to wait for (a window manager may have given the window another
        // size than the one awaited).
        slideView->ReadAgainForScreenLater();
        return;
    }
    // Qt drops the full-screen state of a window given a geometry: that is asked for
    // again, and with a window manager the full-screen window takes its screen's
    // geometry as it is now.
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    setGeometry(screen.geometry);
    showFullScreen();
}

bool MainWindow::coversScreen(const ScreenState& screen) const
{
    // A Wayland client is never told where its window lies, only its size.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return size() == screen.geometry.size();
    return geometry() == screen.geometry;
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    HandleKeyDown(event->key());
    const QString text = event->text();
    if (text.size() == 1 && text.at(0).unicode() < 0x80)
        HandleCharacter(static_cast<char>(text.at(0).unicode()));
}

void MainWindow::ShowWindow()
{
    try {
        show_.Start();
    } catch (const std::exception& e) {
        services_.errors.Tell(Failure::StartError, "start of the show", e);
    }
    if (framed_)
        showMaximized();
    else
        showFullScreen();
}

void MainWindow::ShowFramed()
{
    if (framed_)
        return;
    framed_ = true;
    // Qt hides a window whose flags change. The native window is made anew as well: a
    // window manager that has not yet seen the old one withdrawn would otherwise drop the
    // maximised state asked for at the next map. Then the show starts again.
    setWindowFlags(kFramedWindowFlags);
    destroy(true, false);
    // The player's notices went to the old window: notices of plays requested before are
    // lost, so a re-show that does not reopen the music leaves it off.
    show_.LoseMusicNotices();
    ShowWindow();
    reshowSize_ = size();
}

void MainWindow::attachContextMenu(QWidget* widget)
{
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this,
        [this, widget](const QPoint& pos) { contextMenu->popup(widget->mapToGlobal(pos)); });
}

void MainWindow::connectMenuAction(QAction* action, std::function<void()> handler)
{
    // Qt's event loop lets no exception through: what escapes a menu action goes to the
    // error report here, and the program carries on.
    connect(action, &QAction::triggered, this, [this, handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception& e) {
            services_.errors.Tell(Failure::MenuActionError, "menu", e);
        }
    });
}

void MainWindow::HandleKeyDown(int qtKey)
{
    // Closed, the show keeps the picture it had for the opening, unfitted.
    if (!show_.IsOpen())
        return;
    switch (qtKey) {
    case Qt::Key_Left:
    case Qt::Key_F1:
        show_.StepBack();
        break;
    case Qt::Key_Right:
    case Qt::Key_F2:
        show_.StepForward();
        break;
    default:
        break;
    }
    // Every key fits the slide again, also one that does not step.
    FitSlide();
}

void MainWindow::HandleCharacter(char typed)
{
    if (typed != kEscapeCharacter)
        return;
    ShowFramed();
    FitSlide();
}

void MainWindow::showSlide(const Slide& slide)
{
    try {
        slideView->LoadFromFile(slide.path);
        if (!slideView->LastLoadNote().empty())
            services_.errors.Tell(Failure::PictureNote, slide.path, slideView->LastLoadNote(), slideView->LastLoadStamp());
        else if (services_.failures)
            services_.failures->PictureLoaded(slide.path);
    } catch (const PictureError& e) {
        if (slide.inPlaylist)
            services_.errors.Tell(Failure::PictureFailed, slide.path, e.what(), slideView->LastLoadStamp());
    } catch (const std::exception& e) {
        // Anything else (memory for the pixels) fails this picture alone: the show goes on.
        services_.errors.Tell(Failure::PictureFailed, slide.path, e.what(), std::nullopt);
    }
    FitSlide();
}

void MainWindow::showOpen(bool open)
{
    if (open) {
        if (services_.displaySleep)
            services_.displaySleep->Wake();
        // The screen may have changed size meanwhile.
        FitSlide();
        slideView->show();
        return;
    }
    slideView->hide();
    if (services_.displaySleep)
        services_.displaySleep->Sleep();
    if (idlePointer_)
        idlePointer_->HideNow();
}

void MainWindow::OpenSettings()
{
    if (!settingsDialog_)
        return;
    try {
        settingsDialog_->FillFromSettingsFile();
        settingsDialog_->ShowModal();
    } catch (...) {
        services_.errors.TellUnexpected("settings");
    }
}

void MainWindow::AskToExit()
{
    if (services_.prompts.AskYesNo(this, QStringLiteral("程序即将关闭退出！点\"是\"退出程序，点\"否\"返回程序！"),
            QStringLiteral("提示")))
        QCoreApplication::exit(0);  // the event loop ends once this handler has returned
}

void MainWindow::AddToAutostart()
{
    AutostartStore().WriteString(windowTitle().toStdString(), services_.executablePath);
    services_.prompts.ShowMessage(
        QStringLiteral("设置完毕。如遇开机不能自动运行，请手动添加到开始—所有程序—启动文件夹中"));
}

void MainWindow::prepareLikelyNext()
{
    // Decoding ahead only saves time: whatever goes wrong here must not change the show.
    try {
        const QSize area = layoutArea();
        slideView->PrepareFilesFitted(show_.LikelyNextPaths(), area.width(), area.height());
    } catch (...) {
        services_.errors.TellUnexpected("decoding ahead");
    }
}

QSize MainWindow::layoutArea() const
{
    // Until the window manager has made a borderless window full screen, or has given it
    // the size of a screen that changed, its size is not yet the screen's.
    if (!framed_ && screen() != nullptr && !screen()->geometry().isEmpty())
        return screen()->geometry().size();
    return size();
}

void MainWindow::FitSlide()
{
    // The backdrop is aligned to the client area, so the client size is its size, also
    // before a pending resize of a hidden window has reached the backdrop. A picture the
    // fit gives up on (no width) keeps the bounds the fit reached.
    const FitResult fit = FitBounds(width(), height(), slideView->PictureWidth(), slideView->PictureHeight(),
        SlideBounds{slideView->x(), slideView->y(), slideView->width(), slideView->height()});
    const SlideBounds& b = fit.bounds;
    slideView->setGeometry(b.left, b.top, b.width, b.height);
}

} // namespace lumivane
