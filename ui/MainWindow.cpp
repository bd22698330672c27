#include "MainWindow.h"

#include "AutostartStore.h"
#include "Errors.h"
#include "FolderScan.h"
#include "IntConversion.h"
#include "Paths.h"
#include "Settings.h"
#include "SlideLayout.h"
#include "StepRules.h"
#include "SettingsDialog.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <algorithm>
#include <functional>

namespace lumivane {

MainWindow* Form1 = nullptr;

namespace {

const QColor kBackdropColour(1, 0, 6);

// Virtual-key codes of the keys the show reacts to.
constexpr std::uint16_t kVkEscape = 0x1B;
constexpr std::uint16_t kVkLeft = 0x25;
constexpr std::uint16_t kVkRight = 0x27;
constexpr std::uint16_t kVkF1 = 0x70;
constexpr std::uint16_t kVkF2 = 0x71;

// The typed character of the Escape key.
constexpr char kCharEscape = 27;

// The frame of border style single: a title bar with system menu, minimise, maximise and
// close boxes. The window stays on top as before.
constexpr Qt::WindowFlags kFramedWindowFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
    | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint;

// The folders a scan reads: each one that cannot be read is told to the failure log.
DirectorySource& FoldersFor(FailureLog* failures)
{
    return failures ? failures->Folders() : PosixDirectorySource();
}

std::uint16_t virtualKeyOf(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Left: return kVkLeft;
    case Qt::Key_Right: return kVkRight;
    case Qt::Key_F1: return kVkF1;
    case Qt::Key_F2: return kVkF2;
    case Qt::Key_Escape: return kVkEscape;
    default: return 0;
    }
}

} // namespace

QString MainWindowCaption()
{
    return QStringLiteral("LumivaneV1.0      Lumivane picture show for shop windows and halls");
}

MainWindow::MainWindow(MainWindowServices services) : QWidget(nullptr), services_(std::move(services))
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(MainWindowCaption());
    setFocusPolicy(Qt::StrongFocus);
    resize(979, 602);

    Image3 = new QWidget(this);
    QPalette backdrop = Image3->palette();
    backdrop.setColor(QPalette::Window, kBackdropColour);
    Image3->setPalette(backdrop);
    Image3->setAutoFillBackground(true);
    Image3->setGeometry(rect());

    Image1 = new PictureView(this);
    Image1->Tag = -1;
    Image1->setGeometry(200, 72, 713, 498);

    // The failure log and the real folders outlive every scan of the program.
    scanner_ = std::make_unique<FolderScanWorker>(services_.directories ? services_.directories
        : std::shared_ptr<DirectorySource>(&FoldersFor(services_.failures), [](DirectorySource*) {}));
    // A scan that ends after its tick stopped waiting is applied between events.
    scanner_->SetReadyHandler([this] { QMetaObject::invokeMethod(this, [this] { ApplyRescan(); }, Qt::QueuedConnection); });

    MediaPlayer1 = std::make_unique<MusicPlayer>(services_.media);
    MediaPlayer1->AutoRewind = true;
    MediaPlayer1->OnNotify = [this] { MediaPlayer1Notify(); };

    // Timers receive their stored settings, then their handler, which arms them.
    const auto report = [this](const std::exception& e) { HandleException(e); };
    Timer1 = std::make_unique<Timer>(services_.timers, report);
    Timer1->SetInterval(kAdvanceIntervalMs);
    Timer1->SetOnTimer([this] { Timer1Timer(); });
    Timer2 = std::make_unique<Timer>(services_.timers, report);
    Timer2->SetInterval(kRescanIntervalMs);
    Timer2->SetOnTimer([this] { Timer2Timer(); });
    Timer3_jiange = std::make_unique<Timer>(services_.timers, report);
    Timer3_jiange->SetEnabled(false);
    Timer3_jiange->SetOnTimer([this] { Timer3_jiangeTimer(); });

    // The menu keeps its captions as they are: QAction gives "&" a meaning, so none of
    // them may hold one, and separators are never tidied away.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setSeparatorsCollapsible(false);
    const auto entry = [this](const char* name, const QString& caption) {
        QAction* action = PopupMenu1->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    N1 = entry("N1", QStringLiteral("设置"));
    N4 = entry("N4", QStringLiteral("加入开机自动运行(点击前请关掉杀毒软件和安全卫士否则会出现设置无效或不可预知的问题)"));
    N6 = entry("N6", QStringLiteral("如果上述设置开机自启失败，请把exe程序拖动到windows开始菜单中的启动文件夹中"));
    N6->setEnabled(false);
    N2 = PopupMenu1->addSeparator();
    N2->setObjectName(QStringLiteral("N2"));
    N3 = entry("N3", QStringLiteral("退出"));
    connectMenuEntry(N1, [this] { N1Click(); });
    connectMenuEntry(N4, [this] { N4Click(); });
    connectMenuEntry(N3, [this] { N3Click(); });
    attachPopupMenu(this);
    attachPopupMenu(Image3);
    attachPopupMenu(Image1);

    FormCreate();
}

MainWindow::~MainWindow()
{
    // No scan result is handed over any more; a scan still stuck is left behind.
    scanner_.reset();
    // Timers stop before the components they touch go away.
    Timer1.reset();
    Timer2.reset();
    Timer3_jiange.reset();
    // Closes the music; a notice still on its way goes with the player.
    MediaPlayer1.reset();
    if (Form1 == this)
        Form1 = nullptr;
}

std::string MainWindow::SettingsFileName() const { return SettingsFilePath(services_.executablePath); }

void MainWindow::FormCreate()
{
    // Nothing to set: Qt paints every widget into the window's off-screen backing store
    // and puts it on screen in one step, so a change of slide is never seen half drawn.
}

// The backdrop follows the client area by itself (resizeEvent); the slide is fitted by
// the handlers that change it, not on a resize.
void MainWindow::FormResize() {}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Image3->setGeometry(rect());  // aligned to the client area
    FormResize();
    // Making the window anew with its frame is one step where the border style is
    // native: the fit that follows sees the framed client area. Here the window manager
    // gives the maximised frame its size only after the re-show and its fit have run, so
    // the slide is fitted once more when that size arrives, the first change of size
    // after the re-show; later changes are left to the next tick, step key or Escape.
    // The client size is compared, not the event's: a resize event queued at the
    // re-show can arrive after the new size and still tell the old one.
    if (reshowSize_ && size() != *reshowSize_) {
        reshowSize_.reset();
        try {
            FitSlide();
        } catch (...) {
        }
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    FormKeyDown(virtualKeyOf(event->key()), event->modifiers());
    const QString text = event->text();
    if (text.size() == 1 && text.at(0).unicode() < 0x80) {
        char key = static_cast<char>(text.at(0).unicode());
        FormKeyPress(key);
    }
}

void MainWindow::ShowMainWindow()
{
    try {
        FormShow();
    } catch (const std::exception& e) {
        HandleException(e);
    }
    if (borderStyleSingle_)
        showMaximized();
    else
        showFullScreen();
}

void MainWindow::SetBorderStyleSingle()
{
    if (borderStyleSingle_)
        return;
    borderStyleSingle_ = true;
    // Qt hides a window whose flags change. The native window is made anew as well: a
    // window manager that has not yet seen the old one withdrawn would otherwise drop the
    // maximised state asked for at the next map. Then the whole show path runs again.
    setWindowFlags(kFramedWindowFlags);
    destroy(true, false);
    // The player's notice window goes with the main window: notices of plays requested
    // before are lost, so a re-show that skips the music block leaves the music off.
    MediaPlayer1->RecreateNoticeHandle();
    ShowMainWindow();
    reshowSize_ = size();
}

void MainWindow::attachPopupMenu(QWidget* control)
{
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(control, &QWidget::customContextMenuRequested, this,
        [this, control](const QPoint& pos) { PopupMenu1->popup(control->mapToGlobal(pos)); });
}

void MainWindow::connectMenuEntry(QAction* action, std::function<void()> handler)
{
    // Qt's event loop lets no exception through: what escapes a menu handler goes to
    // the default error report here, and the program carries on.
    connect(action, &QAction::triggered, this, [this, handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception& e) {
            HandleException(e);
        }
    });
}

void MainWindow::HandleException(const std::exception& error)
{
    services_.prompts.ShowErrorReport(QString::fromStdString(ErrorReportText(error.what())));
}

void MainWindow::FormShow()
{
    IniFile ini(SettingsFileName());
    Memo1.clear();
    const std::string picpath = ReadSetting(ini, "picpath");
    ScanForShow(picpath);
    pictureFolder = picpath;
    RemoveBlankEntries(Memo1);
    try {
        FitSlide();
    } catch (...) {
    }
    reloadDelay = ParseInteger(ReadSetting(ini, "daojs"));
    try {
        MediaPlayer1->FileName = ReadSetting(ini, "musicpath");
        MediaPlayer1->Open();
        MediaPlayer1->Play();
    } catch (const MusicError& e) {
        if (services_.failures)
            services_.failures->MusicFailed(MediaPlayer1->FileName, e.what());
    } catch (...) {
    }
    // The first tick's picture is decoded while the window comes up.
    PrepareNextSlide();
}

void MainWindow::FormKeyDown(std::uint16_t key, Qt::KeyboardModifiers)
{
    const auto count = static_cast<std::int32_t>(Memo1.size());
    if (key == kVkLeft || key == kVkF1) {
        Image1->Tag = StepBackward(Image1->Tag, count);
        LoadSlide();
        PrepareNextSlide();
    }
    if (key == kVkRight || key == kVkF2) {
        Image1->Tag = StepForward(Image1->Tag, count);
        LoadSlide();
        PrepareNextSlide();
    }
    try {
        FitSlide();
    } catch (...) {
    }
}

void MainWindow::FormKeyPress(char& key)
{
    if (key != kCharEscape)
        return;
    SetBorderStyleSingle();
    try {
        FitSlide();
    } catch (...) {
    }
}

void MainWindow::Timer1Timer()
{
    IniFile ini(SettingsFileName());
    const std::int32_t seconds = ParseInteger(ReadSetting(ini, "qiehuan"));
    Timer1->SetInterval(SecondsToIntervalMs(seconds));
    const auto count = static_cast<std::int32_t>(Memo1.size());
    // biaozhi is read twice: each read sees the file as it is at that moment, so a save
    // in between takes effect at the second read.
    if (ReadSetting(ini, "biaozhi") == kOrderBackward)
        Image1->Tag = StepBackward(Image1->Tag, count);
    const std::string order = ReadSetting(ini, "biaozhi");
    if (order == kOrderForward)
        Image1->Tag = StepForward(Image1->Tag, count);
    LoadSlide();
    nextTickOrder_ = order;
    PrepareNextSlide();
    try {
        FitSlide();
    } catch (...) {
    }
}

void MainWindow::Timer2Timer()
{
    IniFile ini(SettingsFileName());
    try {
        // opt.ini lies beside the program and is read here; the folder is scanned on the
        // worker. A scan still in flight from an earlier tick is not joined by another.
        // The rescan list is replaced only by a whole new list, so a countdown tick that
        // comes before the result copies the list of the last scan that ended.
        if (!scanner_->Start(ReadSetting(ini, "picpath")))
            return;
        if (scanner_->WaitUntilIdle(kRescanWaitBound))
            ApplyRescan();
    } catch (...) {
    }
}

void MainWindow::ApplyRescan()
{
    try {
        if (!scanner_->TakeResult(Memo2))
            return;
        // Equal text forms are equal entries in the same order, byte for byte; comparing
        // the entries says the same without building both texts, and also tells a name
        // holding a line break from the names it would split into.
        if (Memo1 != Memo2) {
            Timer3_jiange->SetInterval(SecondsToIntervalMs(reloadDelay));
            Timer3_jiange->SetEnabled(true);
        }
    } catch (...) {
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
    scanner_->TakeResult(Memo1);
}

void MainWindow::Timer3_jiangeTimer()
{
    try {
        Memo1 = Memo2;
        Image1->Tag = -1;
        Timer3_jiange->SetEnabled(false);
    } catch (...) {
    }
    // The show starts again at the next tick: its first picture, and the one a key
    // against the order shows, are decoded meanwhile.
    PrepareNextSlide();
}

void MainWindow::MediaPlayer1Notify()
{
    try {
        // After a successful end the medium stands at its end, so Play starts it over.
        if (MediaPlayer1->NotifyValue() == PlayOutcome::Completed)
            MediaPlayer1->Play();
        else if (MediaPlayer1->NotifyValue() == PlayOutcome::Failed && services_.failures)
            services_.failures->MusicFailed(MediaPlayer1->FileName,
                "stopped: " + (MediaPlayer1->ErrorMessage().empty() ? std::string("playback failed") : MediaPlayer1->ErrorMessage()));
    } catch (...) {
    }
}

void MainWindow::N1Click()
{
    IniFile ini(SettingsFileName());
    try {
        const auto read = [&ini](const char* key) { return QString::fromStdString(ReadSetting(ini, key)); };
        Form2->ComboBox1->setEditText(read("biaozhi"));
        Form2->ComboBox2->setEditText(read("daojs"));
        Form2->Edit1->setText(read("musicpath"));
        Form2->ComboBox3->setEditText(read("qiehuan"));
        Form2->Edit2->setText(read("picpath"));
        Form2->ShowModal();
    } catch (...) {
    }
}

void MainWindow::N3Click()
{
    if (services_.prompts.AskYesNo(this, QStringLiteral("程序即将关闭退出！点\"是\"退出程序，点\"否\"返回程序！"),
            QStringLiteral("提示")))
        QCoreApplication::exit(0);  // the message loop ends once this handler has returned
}

void MainWindow::N4Click()
{
    AutostartStore().WriteString(windowTitle().toStdString(), services_.executablePath);
    services_.prompts.ShowMessage(
        QStringLiteral("设置完毕。如遇开机不能自动运行，请手动添加到开始—所有程序—启动文件夹中"));
}

void MainWindow::LoadSlide()
{
    std::string path;
    try {
        // The separator is always inserted; a folder that already ends in one gives a
        // doubled separator, which the file system reads as one.
        const std::string& entry = EntryAt(Memo1, Image1->Tag);
        path = pictureFolder + "/" + entry;
        Image1->LoadFromFile(path);
        if (services_.failures)
            services_.failures->PictureLoaded(path);
    } catch (const PictureError& e) {
        // A cursor outside the playlist names no picture: nothing to tell.
        if (services_.failures && !EntryAt(Memo1, Image1->Tag).empty())
            services_.failures->PictureFailed(path, e.what(), Image1->LastLoadStamp());
    } catch (...) {
    }
}

void MainWindow::PrepareNextSlide()
{
    // Decoding ahead only saves time: whatever goes wrong here must not change the show.
    try {
        // Before the first tick the order is read ahead of it; the tick reads it again.
        const std::string order = nextTickOrder_ ? *nextTickOrder_ : ReadSetting(IniFile(SettingsFileName()), "biaozhi");
        const auto count = static_cast<std::int32_t>(Memo1.size());
        const std::int32_t cursor = Image1->Tag;
        // The entry the next tick reaches, then the one a key against the order reaches.
        std::int32_t next = cursor;
        std::int32_t other = StepBackward(cursor, count);
        if (order == kOrderBackward) {
            next = StepBackward(cursor, count);
            other = StepForward(cursor, count);
        } else if (order == kOrderForward) {
            next = StepForward(cursor, count);
        }
        const auto pathOf = [&](std::int32_t i) { return pictureFolder + "/" + EntryAt(Memo1, i); };
        Image1->PrepareFilesFitted({pathOf(next), pathOf(other)}, layoutArea().width(), layoutArea().height());
    } catch (...) {
    }
}

QSize MainWindow::layoutArea() const
{
    // Until the window manager has made a borderless window full screen, its size is not
    // yet the screen's.
    if (!borderStyleSingle_ && !isFullScreen() && screen() != nullptr)
        return screen()->geometry().size();
    return size();
}

void MainWindow::FitSlide()
{
    // Image3 is aligned to the client area, so the client size is its size, also before
    // a pending resize of a hidden window has reached the backdrop.
    const FitResult fit = FitBounds(width(), height(), Image1->PictureWidth(), Image1->PictureHeight(),
        SlideBounds{Image1->x(), Image1->y(), Image1->width(), Image1->height()});
    const SlideBounds& b = fit.bounds;
    Image1->setGeometry(b.left, b.top, b.width, b.height);
    if (fit.stoppedEarly)
        throw Error("Division by zero");
}

} // namespace lumivane
