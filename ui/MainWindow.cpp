#include "MainWindow.h"

#include "AutostartStore.h"
#include "Errors.h"
#include "FolderScan.h"
#include "IdlePointer.h"
#include "IntConversion.h"
#include "Paths.h"
#include "ReportingDirectorySource.h"
#include "SettingsDialog.h"
#include "Settings.h"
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

// The folders a scan reads: each one that cannot be read is told to the failure log. The
// failure log and the real folders outlive every scan of the program.
std::shared_ptr<DirectorySource> FoldersFor(FailureLog* failures)
{
    if (failures)
        return std::make_shared<ReportingDirectorySource>(*failures);
    return std::shared_ptr<DirectorySource>(&PosixDirectorySource(), [](DirectorySource*) {});
}

} // namespace

QString MainWindowCaption()
{
    return QStringLiteral("LumivaneV1.0      Lumivane picture show for shop windows and halls");
}

MainWindow::MainWindow(MainWindowServices services)
    : QWidget(nullptr)
    // The backdrop is made first, so the slide view lies over it.
    , backdrop(new QWidget(this))
    , slideView(new PictureView(this))
    , slideShow(*slideView, services.failures)
    , services_(std::move(services))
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

    scanner_ = std::make_unique<FolderScanWorker>(services_.directories ? services_.directories
        : FoldersFor(services_.failures));
    // A scan that ends after its tick stopped waiting is applied between events.
    scanner_->SetReadyHandler([this] { QMetaObject::invokeMethod(this, [this] { ApplyRescan(); }, Qt::QueuedConnection); });

    music = std::make_unique<MusicPlayer>(services_.media, services_.failures);
    music->rewindAtEnd = true;
    music->onPlayEnded = [this] { OnMusicNotice(); };
    music->onOpenFailed = [this](const std::string& reason) { OnMusicOpenFailed(reason); };

    // Each timer gets its interval, then its handler, which arms it.
    const auto report = [this](const std::exception& e) { ReportError(e); };
    advanceTimer = std::make_unique<Timer>(services_.timers, report);
    advanceTimer->SetInterval(kAdvanceIntervalMs);
    advanceTimer->SetOnTimer([this] { OnAdvanceTick(); });
    rescanTimer = std::make_unique<Timer>(services_.timers, report);
    rescanTimer->SetInterval(kRescanIntervalMs);
    rescanTimer->SetOnTimer([this] { OnRescanTick(); });
    restartCountdown = std::make_unique<Timer>(services_.timers, report);
    restartCountdown->SetEnabled(false);
    restartCountdown->SetOnTimer([this] { OnRestartCountdown(); });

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
    if (services_.wallClock) {
        // The watch calls from the event loop, which lets no exception through: what
        // escapes goes to the error report, as from the timers.
        openingHours_ = std::make_unique<OpeningHoursWatch>(services_.timers, *services_.wallClock, SettingsFileName(),
            services_.failures, [this](bool open) {
                try {
                    open ? OpenShow() : CloseShow();
                } catch (const std::exception& e) {
                    ReportError(e);
                }
            });
        if (!openingHours_->Open())
            CloseShow();
    }
}

MainWindow::~MainWindow()
{
    // No change of screen is followed any more.
    screenWatch_.reset();
    services_.timers.stop(screenSettleCount_);
    openingHours_.reset();
    // No scan result is handed over any more; a scan still stuck is left behind.
    scanner_.reset();
    // Timers stop before the widgets they touch go away.
    advanceTimer.reset();
    rescanTimer.reset();
    restartCountdown.reset();
    // Closes the music; a notice still on its way goes with the player, and a device
    // stuck in the kernel is left to its worker.
    music.reset();
}

std::string MainWindow::SettingsFileName() const { return SettingsFilePath(services_.executablePath); }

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
        PrepareLikelyNext();
        const SizeAfterScreenChange& awaited = *sizeAfterScreenChange_;
        if (awaited.size ? size() == *awaited.size : size() != awaited.before)
            sizeAfterScreenChange_.reset();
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
    slideView->ReadAgainForScreen();
    FitSlide();
    PrepareLikelyNext();
    // The borderless window is to cover the screen; the size of the maximised window is
    // the window manager's to choose.
    const std::optional<QSize> coverSize = framed_ ? std::nullopt : std::optional<QSize>(screen.geometry.size());
    sizeAfterScreenChange_.reset();
    if (coverSize != size())
        sizeAfterScreenChange_ = SizeAfterScreenChange{size(), coverSize};
}

void MainWindow::coverScreen()
{
    services_.timers.stop(screenSettleCount_);
    screenSettleCount_ = TimerService::kRefused;
    const ScreenState& screen = screenWatch_->State();
    if (framed_ || !screen.Usable() || !isVisible() || coversScreen(screen))
        return;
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
        StartShow();
    } catch (const std::exception& e) {
        ReportError(e);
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
    music->RecreateNoticeHandle();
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
            ReportError(e);
        }
    });
}

void MainWindow::ReportError(const std::exception& error)
{
    services_.prompts.ShowErrorReport(QString::fromStdString(ErrorReportText(error.what())));
}

void MainWindow::tellUnexpected(const char* handler) const
{
    std::string reason = "unknown error";
    try {
        throw;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        // Not one of ours nor the library's: no text to tell but that.
    }
    if (services_.failures)
        services_.failures->HandlerFailed(handler, reason);
}

void MainWindow::StartShow()
{
    IniFile ini(SettingsFileName());
    slideShow.Playlist().clear();
    const std::string folder = ReadSetting(ini, kPictureFolderKey);
    ScanForShow(folder);
    slideShow.SetFolder(folder);
    RemoveBlankEntries(slideShow.Playlist());
    FitSlide();
    restartDelaySeconds = ParseInteger(ReadSetting(ini, kRestartDelayKey));
    try {
        music->musicFile = ReadSetting(ini, kMusicKey);
        // An empty musicpath names no music: whatever played stops, and nothing is told.
        if (music->musicFile.empty()) {
            music->Close();
            musicAtOpening_ = false;
        } else if (showOpen_) {
            // The open waits a moment at most; a slow one, or one that waits for the
            // sound server, goes on behind the show and the play follows it.
            music->Open();
            music->Play();
        } else {
            // Closed: the music of this start begins at opening.
            music->Close();
            musicAtOpening_ = true;
        }
    } catch (const Error& e) {
        // The open failed (MusicError), or its worker could not start (WorkerStartError).
        if (services_.failures)
            services_.failures->MusicFailed(music->musicFile, e.what());
    } catch (...) {
        tellUnexpected("music at the start of the show");
    }
    // The first tick's picture is decoded while the window comes up.
    PrepareLikelyNext();
}

void MainWindow::HandleKeyDown(int qtKey)
{
    // Closed, the show keeps the picture it had for the opening.
    if (!showOpen_)
        return;
    switch (qtKey) {
    case Qt::Key_Left:
    case Qt::Key_F1:
        slideShow.StepBackward();
        PrepareLikelyNext();
        break;
    case Qt::Key_Right:
    case Qt::Key_F2:
        slideShow.StepForward();
        PrepareLikelyNext();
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

void MainWindow::OnAdvanceTick()
{
    IniFile ini(SettingsFileName());
    const std::int32_t seconds = ParseInteger(ReadSetting(ini, kIntervalKey));
    advanceTimer->SetInterval(SecondsToIntervalMs(seconds));
    // The order is read twice: each read sees the file as it is at that moment, so a save
    // in between takes effect at the second read.
    const std::string firstOrder = ReadSetting(ini, kOrderKey);
    const std::string order = ReadSetting(ini, kOrderKey);
    slideShow.Tick(firstOrder, order);
    nextTickOrder_ = order;
    PrepareLikelyNext();
    FitSlide();
}

void MainWindow::OnRescanTick()
{
    IniFile ini(SettingsFileName());
    try {
        // opt.ini lies beside the program and is read here; the folder is scanned on the
        // worker. A scan still in flight from an earlier tick is not joined by another.
        // The rescan list is replaced only by a whole new list, so a countdown tick that
        // comes before the result copies the list of the last scan that ended.
        if (!scanner_->Start(ReadSetting(ini, kPictureFolderKey)))
            return;
        if (scanner_->WaitUntilIdle(kRescanWaitBound))
            ApplyRescan();
    } catch (...) {
        tellUnexpected("rescan tick");
    }
}

void MainWindow::ApplyRescan()
{
    try {
        if (!scanner_->TakeResult(rescanList))
            return;
        // Equal text forms are equal entries in the same order, byte for byte; comparing
        // the entries says the same without building both texts, and also tells a name
        // holding a line break from the names it would split into.
        if (slideShow.Playlist() != rescanList) {
            restartCountdown->SetInterval(SecondsToIntervalMs(restartDelaySeconds));
            restartCountdown->SetEnabled(true);
        }
    } catch (...) {
        tellUnexpected("rescan result");
    }
}

void MainWindow::ScanForShow(const std::string& path)
{
    // One worker for both scans: a rescan still in flight is waited for within the same
    // bound, and its result left for its own notice. A scan of the show that ends too
    // late is applied like a rescan, so the folder watch brings the playlist in.
    const auto deadline = std::chrono::steady_clock::now() + kShowScanWaitBound;
    const auto left = [&deadline] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
            std::chrono::milliseconds(0));
    };
    if (!scanner_->WaitUntilIdle(left()))
        return;
    // A rescan result not yet applied is dropped: the next tick scans again.
    TextList stale;
    scanner_->TakeResult(stale);
    if (!scanner_->Start(path) || !scanner_->WaitUntilIdle(left()))
        return;
    scanner_->TakeResult(slideShow.Playlist());
}

void MainWindow::OnRestartCountdown()
{
    try {
        slideShow.Restart(rescanList);
        restartCountdown->SetEnabled(false);
    } catch (...) {
        tellUnexpected("restart countdown");
    }
    // The show starts again at the next tick: its first picture, and the one a key
    // against the order shows, are decoded meanwhile.
    PrepareLikelyNext();
}

void MainWindow::OnMusicNotice()
{
    try {
        // After a successful end the medium stands at its end, so Play starts it over.
        if (music->LastOutcome() == PlayOutcome::Completed)
            music->Play();
        else if (music->LastOutcome() == PlayOutcome::Failed && services_.failures)
            services_.failures->MusicFailed(music->musicFile,
                "stopped: " + (music->ErrorMessage().empty() ? std::string("playback failed") : music->ErrorMessage()));
    } catch (const MusicError&) {
        // "No MCI device open": a pass ended after a newer open had failed. The music
        // stays off, and that open's failure has been told.
    } catch (...) {
        tellUnexpected("music notice");
    }
}

void MainWindow::OnMusicOpenFailed(const std::string& reason)
{
    if (services_.failures)
        services_.failures->MusicFailed(music->musicFile, reason);
}

void MainWindow::CloseShow()
{
    if (!showOpen_)
        return;
    showOpen_ = false;
    advanceTimer->SetEnabled(false);
    // An open still under way (a slow share, a sound server away) counts as open.
    musicAtOpening_ = music->DeviceOpen() || music->Opening();
    // The play in progress ends with an aborted notice, which starts nothing.
    music->Close();
    slideView->hide();
    if (services_.displaySleep)
        services_.displaySleep->Sleep();
    if (idlePointer_)
        idlePointer_->HideNow();
}

void MainWindow::OpenShow()
{
    if (showOpen_)
        return;
    showOpen_ = true;
    if (services_.displaySleep)
        services_.displaySleep->Wake();
    // The screen may have changed size meanwhile.
    FitSlide();
    slideView->show();
    if (musicAtOpening_) {
        musicAtOpening_ = false;
        try {
            music->Open();
            music->Play();
        } catch (const Error& e) {
            // The open failed (MusicError), or its worker could not start (WorkerStartError).
            if (services_.failures)
                services_.failures->MusicFailed(music->musicFile, e.what());
        }
    }
    // A full count: the picture of closing stays for a whole interval.
    advanceTimer->SetEnabled(true);
}

void MainWindow::OpenSettings()
{
    if (!settingsDialog_)
        return;
    try {
        settingsDialog_->FillFromSettingsFile();
        settingsDialog_->ShowModal();
    } catch (...) {
        tellUnexpected("settings");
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

void MainWindow::PrepareLikelyNext()
{
    // Decoding ahead only saves time: whatever goes wrong here must not change the show.
    try {
        // Before the first tick the order is read ahead of it; the tick reads it again.
        const std::string order = nextTickOrder_ ? *nextTickOrder_ : ReadSetting(IniFile(SettingsFileName()), kOrderKey);
        slideShow.PrepareLikelyNext(order, layoutArea());
    } catch (...) {
        tellUnexpected("decoding ahead");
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
