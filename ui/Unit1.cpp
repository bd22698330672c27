#include "Unit1.h"

#include "Errors.h"
#include "FolderScan.h"
#include "IntConversion.h"
#include "Paths.h"
#include "SlideLayout.h"
#include "StepRules.h"

#include <QKeyEvent>
#include <QPalette>

namespace lumivane {

TForm1* Form1 = nullptr;

namespace {

constexpr const char* kSection = "canshu";
const QColor kBackdropColour(1, 0, 6);

// Virtual-key codes of the keys the show reacts to.
constexpr std::uint16_t kVkEscape = 0x1B;
constexpr std::uint16_t kVkLeft = 0x25;
constexpr std::uint16_t kVkRight = 0x27;
constexpr std::uint16_t kVkF1 = 0x70;
constexpr std::uint16_t kVkF2 = 0x71;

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

TForm1::TForm1(Form1Services services) : QWidget(nullptr), services_(std::move(services))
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

    FormCreate();
}

TForm1::~TForm1()
{
    // Timers stop before the components they touch go away.
    Timer1.reset();
    Timer2.reset();
    Timer3_jiange.reset();
    if (Form1 == this)
        Form1 = nullptr;
}

std::string TForm1::SettingsFileName() const { return SettingsFilePath(services_.executablePath); }

void TForm1::FormCreate()
{
    // Qt paints every widget into the window's off-screen backing store and puts it on
    // screen in one step, so a change of slide is never seen half drawn.
    setAttribute(Qt::WA_PaintOnScreen, false);
}

void TForm1::FormResize() {}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Image3->setGeometry(rect());  // aligned to the client area
    FormResize();
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    FormKeyDown(virtualKeyOf(event->key()), event->modifiers());
    const QString text = event->text();
    if (text.size() == 1 && text.at(0).unicode() < 0x80) {
        char key = static_cast<char>(text.at(0).unicode());
        FormKeyPress(key);
    }
}

void TForm1::ShowMainWindow()
{
    try {
        FormShow();
    } catch (const std::exception& e) {
        HandleException(e);
    }
    showFullScreen();
}

void TForm1::HandleException(const std::exception& error)
{
    services_.prompts.ShowErrorReport(QString::fromStdString(ErrorReportText(error.what())));
}

void TForm1::FormShow()
{
    TIniFile ini(SettingsFileName());
    Memo1.clear();
    const std::string picpath = ini.ReadString(kSection, "picpath", "picpath");
    ScanPictureFolder(picpath, Memo1);
    pictureFolder = picpath;
    RemoveBlankEntries(Memo1);
    try {
        FitSlide();
    } catch (...) {
    }
    reloadDelay = StrToInt(ini.ReadString(kSection, "daojs", "daojs"));
    try {
        // The music block comes here.
    } catch (...) {
    }
}

void TForm1::FormKeyDown(std::uint16_t key, Qt::KeyboardModifiers)
{
    const auto count = static_cast<std::int32_t>(Memo1.size());
    if (key == kVkLeft || key == kVkF1) {
        Image1->Tag = StepBackward(Image1->Tag, count);
        LoadSlide();
    }
    if (key == kVkRight || key == kVkF2) {
        Image1->Tag = StepForward(Image1->Tag, count);
        LoadSlide();
    }
    try {
        FitSlide();
    } catch (...) {
    }
}

void TForm1::FormKeyPress(char&) {}

void TForm1::Timer1Timer()
{
    TIniFile ini(SettingsFileName());
    const std::int32_t seconds = StrToInt(ini.ReadString(kSection, "qiehuan", "qiehuan"));
    Timer1->SetInterval(SecondsToIntervalMs(seconds));
    const auto count = static_cast<std::int32_t>(Memo1.size());
    if (ini.ReadString(kSection, "biaozhi", "biaozhi") == "逆序")
        Image1->Tag = StepBackward(Image1->Tag, count);
    if (ini.ReadString(kSection, "biaozhi", "biaozhi") == "正序")
        Image1->Tag = StepForward(Image1->Tag, count);
    LoadSlide();
    try {
        FitSlide();
    } catch (...) {
    }
}

void TForm1::Timer2Timer()
{
    TIniFile ini(SettingsFileName());
    try {
        Memo2.clear();
        ScanPictureFolder(ini.ReadString(kSection, "picpath", "picpath"), Memo2);
        if (TextForm(Memo1) != TextForm(Memo2)) {
            Timer3_jiange->SetInterval(SecondsToIntervalMs(reloadDelay));
            Timer3_jiange->SetEnabled(true);
        }
    } catch (...) {
    }
}

void TForm1::Timer3_jiangeTimer()
{
    try {
        Memo1 = Memo2;
        Image1->Tag = -1;
        Timer3_jiange->SetEnabled(false);
    } catch (...) {
    }
}

void TForm1::LoadSlide()
{
    try {
        // The separator is always inserted; a folder that already ends in one gives a
        // doubled separator, which the file system reads as one.
        Image1->LoadFromFile(pictureFolder + "/" + EntryAt(Memo1, Image1->Tag));
    } catch (...) {
    }
}

void TForm1::FitSlide()
{
    // Image3 is aligned to the client area, so the client size is its size, also before
    // a pending resize of a hidden window has reached the backdrop.
    const FitResult fit = FitBounds(width(), height(), Image1->PictureWidth(), Image1->PictureHeight(),
        SlideBounds{Image1->x(), Image1->y(), Image1->width(), Image1->height()});
    const SlideBounds& b = fit.bounds;
    Image1->setGeometry(b.left, b.top, b.width, b.height);
    if (fit.stoppedEarly)
        throw Exception("Division by zero");
}

} // namespace lumivane
