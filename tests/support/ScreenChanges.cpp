/*
 * Plays the part of a platform plug-in: each change is reported through QWindowSystemInterface,
 * and DeliverPostedEvents then lets Qt and the program react before the call returns. TestScreen
 * hands its Platform object to Qt in the constructor and keeps a plain pointer to it, which Remove
 * clears once Qt has deleted the object.
 */
#include "ScreenChanges.h"

#include <QCoreApplication>
#include <QImage>
#include <qpa/qplatformscreen.h>
#include <qpa/qwindowsysteminterface.h>

namespace lumivane::test {

class TestScreen::Platform final : public QPlatformScreen {
public:
    Platform(QString name, const QRect& geometry) : name_(std::move(name)), geometry_(geometry) {}
    QRect geometry() const override { return geometry_; }
    void setGeometry(const QRect& geometry) { geometry_ = geometry; }
    int depth() const override { return 32; }
    QImage::Format format() const override { return QImage::Format_RGB32; }
    QString name() const override { return name_; }

private:
    QString name_;
    QRect geometry_;
};

void DeliverPostedEvents()
{
    // A few rounds: what one round posts (a check queued after a signal, the geometry a
    // window was given in answer) is handled in the next.
    for (int round = 0; round < 3; ++round) {
        // Window system events go first, so that what they post can be delivered in the same
        // round.
        QWindowSystemInterface::flushWindowSystemEvents();
        QCoreApplication::processEvents();
    }
}

void ChangeScreenGeometry(QScreen* screen, const QRect& geometry)
{
    QWindowSystemInterface::handleScreenGeometryChange(screen, geometry, geometry);
    DeliverPostedEvents();
}

TestScreen::TestScreen(const QString& name, const QRect& geometry, bool primary) : platform_(new Platform(name, geometry))
{
    QWindowSystemInterface::handleScreenAdded(platform_, primary);
    DeliverPostedEvents();
}

void TestScreen::SetGeometry(const QRect& geometry)
{
    // Changed first, so code that asks the platform screen during the delivery already gets the
    // new rectangle.
    platform_->setGeometry(geometry);
    ChangeScreenGeometry(Screen(), geometry);
}

TestScreen::~TestScreen() { Remove(); }

QScreen* TestScreen::Screen() const { return platform_ ? platform_->screen() : nullptr; }

void TestScreen::Remove()
{
    if (!platform_)
        return;
    // Qt deletes the platform screen.
    QWindowSystemInterface::handleScreenRemoved(platform_);
    // Cleared before events run, so handlers get null from Screen(), and a second Remove, such as
    // the destructor's, does nothing.
    platform_ = nullptr;
    DeliverPostedEvents();
}

void MoveWindowToScreen(QWindow* window, QScreen* screen)
{
    QWindowSystemInterface::handleWindowScreenChanged(window, screen);
    DeliverPostedEvents();
}

} // namespace lumivane::test
