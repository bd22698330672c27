#include "MainWindow.h"

#include "ClipFormats.h"
#include "ContextMenu.h"
#include "Errors.h"
#include "IdlePointer.h"
#include "KeyCommands.h"
#include "ScreenFollower.h"
#include "SlideFader.h"
#include "SlideLayout.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>

namespace lumivane {

namespace {

const QColor kBackdropColour(1, 0, 6);

// The character the Escape key types.
constexpr char16_t kEscapeCharacter = 27;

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
    , services_(std::move(services))
    , show_(show)
    // The backdrop is made first, so the slide view lies over it.
    , backdrop_(new QWidget(this))
    , slideView_(new PictureView(this))
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    fadeStats_ = !qEnvironmentVariableIsEmpty("LUMIVANE_FADE_STATS");
    setWindowTitle(MainWindowCaption());
    setFocusPolicy(Qt::StrongFocus);
    resize(979, 602);

    backdrop_->setObjectName(QStringLiteral("backdrop"));
    QPalette palette = backdrop_->palette();
    palette.setColor(QPalette::Window, kBackdropColour);
    backdrop_->setPalette(palette);
    backdrop_->setAutoFillBackground(true);
    backdrop_->setGeometry(rect());

    slideView_->setObjectName(QStringLiteral("slideView"));
    slideView_->setGeometry(200, 72, 713, 498);

    // Made after the slide view, so it lies over it.
    clipView_ = new ClipView(this);
    clipView_->setObjectName(QStringLiteral("clipView"));
    clipView_->hide();
    if (services_.clips) {
        services_.clips->onFrame = [this](const ClipFrame& frame) { showClipFrame(frame); };
        services_.clips->onEnded = [this] {
            if (services_.failures)
                services_.failures->Forget(FailureKind::Picture, clipPath_);
            show_.ClipEnded();
        };
        services_.clips->onFailed = [this](const std::string& reason) { clipFailed(reason); };
        if (std::getenv("LUMIVANE_CLIP_STATS"))
            services_.clips->onPlayStats = [this](const std::string& path, const ClipPlayStats& stats) {
                tellClipStats(path, stats);
            };
    }

    contextMenu_ = new ContextMenu(*this, {services_.prompts, services_.errors, services_.executablePath});
    contextMenu_->AttachTo(this);
    contextMenu_->AttachTo(backdrop_);
    contextMenu_->AttachTo(slideView_);
    contextMenu_->AttachTo(clipView_);

    screenFollower_ = std::make_unique<ScreenFollower>(*this, services_.timers, services_.failures,
        ScreenFollower::WindowHooks{
            [this] { return framed_; },
            [this] { showInItsState(); },
            [this] { fitSlide(); },
            [this] { prepareLikelyNext(); },
            [this] { slideView_->ReadAgainForScreenLater(); },
        });

    // What the show emits is shown here; the show may have started closed.
    // At the start the picture the view still holds is fitted to the window as it is now.
    connect(&show_, &SlideShow::started, this, [this] {
        fadePacing_.ShowStarted();
        fitSlide();
    });
    connect(&show_, &SlideShow::slideChanged, this, [this](const Slide& slide) { showSlide(slide); });
    connect(&show_, &SlideShow::likelyNextChanged, this, [this] { prepareLikelyNext(); });
    connect(&show_, &SlideShow::openChanged, this, [this](bool open) { showOpen(open); });
    if (!show_.IsOpen())
        showOpen(false);
}

MainWindow::~MainWindow()
{
    screenFollower_.reset();
    fader_.reset();
    // Nothing the show emits reaches the widgets any more, nor anything of a clip.
    disconnect(&show_, nullptr, this, nullptr);
    if (services_.clips) {
        services_.clips->Stop();
        services_.clips->onFrame = nullptr;
        services_.clips->onEnded = nullptr;
        services_.clips->onFailed = nullptr;
        services_.clips->onPlayStats = nullptr;
    }
}

void MainWindow::SetSettingsDialog(SettingsDialog* dialog) { contextMenu_->SetSettingsDialog(dialog); }

void MainWindow::SetSettingsDialogSource(std::function<SettingsDialog*()> make)
{
    contextMenu_->SetSettingsDialogSource(std::move(make));
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    backdrop_->setGeometry(rect());
    // The slide is fitted by the handlers that change it, not on every resize, with two
    // exceptions, both for a size the window manager gives the window after such a
    // handler ran. Making the window anew with its frame (showFramed) runs the show and
    // its fit before the window manager gives the maximised frame its size, so the slide
    // is fitted once more when that size arrives, the first change of size after the
    // re-show; later changes are left to the next tick, step key or Escape. The client
    // size is compared, not the event's: a resize event queued at the re-show can arrive
    // after the new size and still tell the old one.
    if (reshowSize_ && size() != *reshowSize_) {
        reshowSize_.reset();
        fitSlide();
    }
    // The other: after a change of screen, until the window has the size it gives it.
    if (screenFollower_)
        screenFollower_->WindowResized();
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // A step key leaves the fit to the slide the show emits (showSlide); while closed the
    // show takes no step and keeps the picture it had for the opening.
    const std::optional<Command> command = CommandForKey(event->key());
    if (command)
        show_.Do(*command);
    const QString typed = event->text();
    const bool escape = typed.size() == 1 && typed.at(0).unicode() == kEscapeCharacter;
    if (escape)
        showFramed();
    if (escape || !command)
        fitSlide();
}

void MainWindow::ShowWindow()
{
    try {
        show_.Start();
    } catch (const std::exception& e) {
        services_.errors.Tell(Failure::StartError, "start of the show", e);
    }
    showInItsState();
}

void MainWindow::showInItsState()
{
    if (framed_)
        showMaximized();
    else
        showFullScreen();
}

void MainWindow::showFramed()
{
    if (framed_)
        return;
    framed_ = true;
    // The fade's native window would not survive its parent's being made anew.
    fader_.reset();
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

void MainWindow::showSlide(const Slide& slide)
{
    const auto requested = std::chrono::steady_clock::now();
    // A fade still running ends first: a cut (a key, a command from afar) is on screen at
    // once, and the fade ended may be the one that makes the pictures cut from now on.
    if (fader_)
        fader_->Stop();
    if (slide.clip) {
        playClip(slide);
        return;
    }
    // A clip on show is left at once; its last frame stays until this picture is drawn
    // (cut: a fade starts from a picture on show, never from a clip's frame).
    if (services_.clips)
        services_.clips->Stop();
    // A fade starts from the picture on show.
    const bool fade = slide.fadeSeconds > 0 && !clipShown_ && !fadePacing_.Cutting() && isVisible() && slideView_->isVisible();
    QImage from;
    QRect fromBounds;
    if (fade && slideView_->HasPicture()) {
        from = slideView_->DisplayImage();
        fromBounds = slideView_->geometry();
    }
    bool loaded = false;
    try {
        slideView_->LoadFromFile(slide.path);
        loaded = true;
        if (!slideView_->LastLoadNote().empty())
            services_.errors.Tell(Failure::PictureNote, slide.path, slideView_->LastLoadNote(), slideView_->LastLoadStamp());
        else if (services_.failures)
            services_.failures->Forget(FailureKind::Picture, slide.path);
    } catch (const PictureError& e) {
        if (slide.inPlaylist)
            services_.errors.Tell(Failure::PictureFailed, slide.path, e.what(), slideView_->LastLoadStamp());
    } catch (const std::exception& e) {
        // Anything else (memory for the pixels) fails this picture alone: the show goes on.
        services_.errors.Tell(Failure::PictureFailed, slide.path, e.what(), std::nullopt);
    }
    fitSlide();
    // In the same turn of the event loop: the picture and the clip view's going are
    // painted together.
    if (loaded && clipShown_)
        hideClip();
    if (fade && loaded)
        startFade(std::move(from), fromBounds, slide.fadeSeconds, requested);
}

void MainWindow::startFade(QImage from, QRect fromBounds, double seconds, std::chrono::steady_clock::time_point requested)
{
    if (!slideView_->HasPicture() || slideView_->width() <= 0 || slideView_->height() <= 0)
        return;
    if (!fader_) {
        fader_ = std::make_unique<SlideFader>(*this, kBackdropColour);
        fader_->onEnded = [this](const SlideFader::Result& r) {
            fadeEnded(r.completed, r.frameIntervalsMs, r.framePeriodMs, r.firstFrameMs, r.cpuMs);
        };
    }
    if (!fader_->Available()) {
        if (!fadeUnavailableTold_ && services_.failures)
            services_.failures->Note("fades between pictures: " + fader_->UnavailableReason() + "; the pictures cut instead");
        fadeUnavailableTold_ = true;
        return;
    }
    fader_->Start(std::move(from), fromBounds, slideView_->DisplayImage(), slideView_->geometry(), seconds, requested);
}

void MainWindow::fadeEnded(bool completed, const std::vector<double>& frameIntervalsMs, double framePeriodMs,
    double firstFrameMs, double cpuMs)
{
    const bool late = FadeWasLate(frameIntervalsMs, framePeriodMs);
    if (fadeStats_ && services_.failures) {
        const double lateLimit = kLateFramePeriods * framePeriodMs;
        const auto lateFrames = std::count_if(frameIntervalsMs.begin(), frameIntervalsMs.end(), [&](double ms) { return ms > lateLimit; });
        char line[256];
        std::snprintf(line, sizeof line,
            "fade stats: completed=%d frames=%zu median_ms=%.2f p95_ms=%.2f late=%td period_ms=%.2f first_frame_ms=%.2f cpu_ms=%.1f",
            completed ? 1 : 0, frameIntervalsMs.size() + 1, Percentile(frameIntervalsMs, 50), Percentile(frameIntervalsMs, 95),
            lateFrames, framePeriodMs, firstFrameMs, cpuMs);
        services_.failures->Note(line);
    }
    // A fade stopped before its second frame has nothing to judge. One stopped later (by
    // the next tick, when fades are slower than the interval, or by a key) is judged on
    // the frames it drew.
    if (frameIntervalsMs.empty())
        return;
    const FadePacing::Verdict verdict = fadePacing_.FadeEnded(late);
    if (!services_.failures)
        return;
    if (verdict == FadePacing::Verdict::FirstLate)
        services_.failures->Note("a fade between pictures drew late: more than a quarter of its frames came over 1.5 frame periods apart");
    else if (verdict == FadePacing::Verdict::StartCutting)
        services_.failures->Note("three fades in a row drew late: the pictures cut instead of fading until the show starts again");
}

void MainWindow::playClip(const Slide& slide)
{
    clipPath_ = slide.path;
    if (!services_.clips) {
        clipFailed("no clip player");
        return;
    }
    const QSize area = layoutArea() * devicePixelRatioF();
    services_.clips->Play(slide.path, area, slide.clipSound);
}

void MainWindow::showClipFrame(const ClipFrame& frame)
{
    clipView_->SetFrame(frame.image);
    clipSize_ = frame.clipSize;
    // Each frame: the window may have changed size since the last (Escape, a new screen).
    fitClip();
    if (clipShown_ || !show_.IsOpen())
        return;
    clipView_->show();
    clipView_->raise();
    slideView_->hide();
    clipShown_ = true;
}

void MainWindow::fitClip()
{
    const FitResult fit = FitBounds(width(), height(), clipSize_.width(), clipSize_.height(),
        SlideBounds{clipView_->x(), clipView_->y(), clipView_->width(), clipView_->height()});
    const QRect bounds(fit.bounds.left, fit.bounds.top, fit.bounds.width, fit.bounds.height);
    if (clipView_->geometry() != bounds)
        clipView_->setGeometry(bounds);
}

void MainWindow::clipFailed(const std::string& reason)
{
    services_.errors.Tell(Failure::PictureFailed, clipPath_, reason, std::nullopt);
    show_.ClipFailed();
}

void MainWindow::hideClip()
{
    clipShown_ = false;
    if (show_.IsOpen())
        slideView_->show();
    clipView_->hide();
    clipView_->Clear();
}

void MainWindow::tellClipStats(const std::string& path, const ClipPlayStats& stats)
{
    const ClipView::PaintStats paint = clipView_->TakePaintStats();
    std::fprintf(stderr,
        "lumivane: clip %s: %lld frames handed over, %lld dropped, %.1f us per frame to hand over, "
        "%lld paints, %.1f us per paint, first frame %.2f ms after the play (%s)\n",
        path.c_str(), static_cast<long long>(stats.framesShown), static_cast<long long>(stats.framesDropped),
        stats.framesShown ? stats.handOverNs / 1000.0 / stats.framesShown : 0.0, static_cast<long long>(paint.paints),
        paint.paints ? paint.paintNs / 1000.0 / paint.paints : 0.0, stats.firstFrameNs / 1e6,
        stats.wasReady ? "made ready ahead" : "opened at the play");
}

void MainWindow::showOpen(bool open)
{
    if (open) {
        if (services_.displaySleep)
            services_.displaySleep->Wake();
        // The screen may have changed size meanwhile.
        fitSlide();
        slideView_->show();
        // The picture held for the opening fades in over the backdrop.
        if (show_.FadeSeconds() > 0 && !fadePacing_.Cutting() && isVisible())
            startFade(QImage(), QRect(), show_.FadeSeconds(), std::chrono::steady_clock::now());
        return;
    }
    if (fader_)
        fader_->Stop();
    // A clip stops with the show; the slide view shows its picture again at opening.
    if (services_.clips)
        services_.clips->Stop();
    if (clipShown_)
        hideClip();
    slideView_->hide();
    if (services_.displaySleep)
        services_.displaySleep->Sleep();
    if (idlePointer_)
        idlePointer_->HideNow();
}

void MainWindow::prepareLikelyNext()
{
    // Decoding ahead only saves time: whatever goes wrong here must not change the show.
    try {
        const QSize area = layoutArea();
        std::vector<std::string> pictures = show_.LikelyNextPaths();
        std::erase_if(pictures, [](const std::string& path) { return IsClipName(path); });
        slideView_->PrepareFilesFitted(pictures, area.width(), area.height());
        if (services_.clips) {
            if (const std::optional<Slide> clip = show_.LikelyNextClip())
                services_.clips->Prepare(clip->path, area * devicePixelRatioF(), clip->clipSound);
        }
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

void MainWindow::fitSlide()
{
    // The backdrop is aligned to the client area, so the client size is its size, also
    // before a pending resize of a hidden window has reached the backdrop. A picture the
    // fit gives up on (no width) keeps the bounds the fit reached.
    const FitResult fit = FitBounds(width(), height(), slideView_->PictureWidth(), slideView_->PictureHeight(),
        SlideBounds{slideView_->x(), slideView_->y(), slideView_->width(), slideView_->height()});
    const SlideBounds& b = fit.bounds;
    const QRect bounds(b.left, b.top, b.width, b.height);
    if (fader_ && bounds != slideView_->geometry())
        fader_->Stop();
    slideView_->setGeometry(bounds);
    if (clipShown_)
        fitClip();
}

} // namespace lumivane
