#include "UiTestSupport.h"

#include "Paths.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

namespace lumivane::test {

ProgramFolder::ProgramFolder() { std::filesystem::create_directory(pics); }

void ProgramFolder::writeIni(const std::string& bytes) const { WriteFileBytes(dir / "opt.ini", bytes); }

void ProgramFolder::writeSettings(const char* biaozhi, const char* daojs, const char* qiehuan, const char* picpath,
    const char* musicpath) const
{
    std::string text = "[canshu]\r\n";
    const auto add = [&](const char* key, const char* value) {
        if (value)
            text += std::string(key) + "=" + value + "\r\n";
    };
    add("biaozhi", biaozhi);
    add("daojs", daojs);
    add("musicpath", musicpath);
    add("qiehuan", qiehuan);
    const std::string pictures = pics.string();
    add("picpath", picpath ? picpath : pictures.c_str());
    // The order words are stored as GBK, as the settings dialog stores them.
    std::string gbk;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 6, "正序") == 0) {
            gbk += "\xD5\xFD\xD0\xF2";
            i += 6;
        } else if (text.compare(i, 6, "逆序") == 0) {
            gbk += "\xC4\xE6\xD0\xF2";
            i += 6;
        } else {
            gbk += text[i++];
        }
    }
    writeIni(gbk);
}

std::string MakeJpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(r, g, b));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes.toStdString();
}

void ProgramFolder::addPicture(const std::string& name, int width, int height) const
{
    WriteFileBytes(pics / name, MakeJpeg(width, height));
}

namespace {

// The child of window named name, which must exist.
template <typename T>
T* Named(const QWidget& window, const char* name)
{
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

} // namespace

WindowUnderTest::WindowUnderTest(MainWindowServices services, SlideShow& show)
    : MainWindow(std::move(services), show)
    , backdrop(Named<QWidget>(*this, "backdrop"))
    , slideView(Named<PictureView>(*this, "slideView"))
    , clipView(Named<ClipView>(*this, "clipView"))
    , contextMenu(Named<QMenu>(*this, "contextMenu"))
    , settingsAction(Named<QAction>(*this, "settings"))
    , autostartAction(Named<QAction>(*this, "autostart"))
    , autostartNoteAction(Named<QAction>(*this, "autostartNote"))
    , exitAction(Named<QAction>(*this, "exit"))
{
}

void WindowUnderTest::HandleKeyDown(int qtKey)
{
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(this, &press);
}

void WindowUnderTest::HandleCharacter(char typed)
{
    // Qt names no key for most control characters; their key is left unknown.
    const bool printable = typed >= ' ' && typed <= '~';
    const int key = typed == 27 ? Qt::Key_Escape : printable ? QTest::asciiToKey(typed) : Qt::Key_unknown;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(typed)));
    QCoreApplication::sendEvent(this, &press);
}

bool WindowUnderTest::IsFramed() const
{
    return !windowFlags().testFlag(Qt::FramelessWindowHint) && windowFlags().testFlag(Qt::WindowTitleHint);
}

WindowHarness::WindowHarness(const ProgramFolder& folder, MediaDevice* otherMedia, std::shared_ptr<DirectorySource> directories,
    std::optional<std::chrono::system_clock::time_point> wallStart)
{
    // Posted events (a repaint, a request to decode ahead) are handled before each tick, as
    // the event loop handles them between two timer events.
    clock.setBetweenTicks([] { QCoreApplication::sendPostedEvents(); });
    if (wallStart)
        wall.Set(*wallStart);
    // The devices outlive the window, and its worker ends before the harness goes (below).
    const std::shared_ptr<MediaDevice> device(otherMedia ? otherMedia : &media, [](MediaDevice*) {});
    show = std::make_unique<SlideShow>(SlideShowServices{clock, errors, SettingsFilePath(folder.exe.string()), device,
        std::move(directories), wallStart ? &wall : nullptr});
    form = std::make_unique<WindowUnderTest>(
        MainWindowServices{clock, prompts, errors, folder.exe.string(), &failures, &displaySleep, &clips}, *show);
}

bool WindowHarness::settleMusic()
{
    // Twice: a notice handed over may ask the worker for a play.
    bool idle = true;
    for (int round = 0; round < 2; ++round) {
        idle = show->Music().WaitUntilIdle(std::chrono::seconds(5)) && idle;
        QCoreApplication::sendPostedEvents();
    }
    return idle;
}

namespace {

bool IsScreenNote(const std::string& line)
{
    return line.rfind("lumivane: screen ", 0) == 0 || line == "lumivane: no screen";
}

std::vector<std::string> LinesOf(const std::string& text, bool screenNotes)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (IsScreenNote(line) == screenNotes)
            lines.push_back(line);
    return lines;
}

} // namespace

std::vector<std::string> WindowHarness::failureLines() const { return LinesOf(failureText.str(), false); }

std::vector<std::string> WindowHarness::screenLines() const { return LinesOf(failureText.str(), true); }

WindowHarness::~WindowHarness()
{
    // The device and the failure log above go with the harness: the music's worker ends
    // first, however slow the machine (a test device always answers).
    if (show) {
        EXPECT_TRUE(show->Music().EndWorker(MusicPlayer::kBorrowedDeviceStopWaitBound));
    }
    form.reset();
    show.reset();
}

} // namespace lumivane::test
