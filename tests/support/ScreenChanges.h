#pragma once
// Screens that change, on Qt's offscreen platform, through the calls a platform plug-in
// makes when the desktop changes (QWindowSystemInterface): a screen's geometry, screens
// added and removed, a window moved to another screen. Each call has been handled by Qt,
// and what it posted delivered, when it returns. GUI thread only.
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWindow>

namespace lumivane::test {

// The screen takes geometry (and the same available geometry), as after a change of
// resolution or rotation; an empty one is what a platform left without monitors shows.
void ChangeScreenGeometry(QScreen* screen, const QRect& geometry);

// A screen of the test's own, added to the application (as the primary screen, where new
// windows are shown, when asked); removed (if still there) when the object goes. The
// windows on it are then moved by Qt to another screen.
class TestScreen {
public:
    TestScreen(const QString& name, const QRect& geometry, bool primary = false);
    ~TestScreen();
    TestScreen(const TestScreen&) = delete;
    TestScreen& operator=(const TestScreen&) = delete;

    QScreen* Screen() const;
    // ChangeScreenGeometry, the platform's own screen included: a window made full screen
    // on it afterwards takes the new geometry.
    void SetGeometry(const QRect& geometry);
    // As a monitor pulled: Qt moves its windows to another screen.
    void Remove();

private:
    class Platform;
    Platform* platform_ = nullptr;  // owned by Qt once added
};

// The platform says that window is now on screen.
void MoveWindowToScreen(QWindow* window, QScreen* screen);

// Lets posted events run, as the event loop does after a change.
void DeliverPostedEvents();

} // namespace lumivane::test
