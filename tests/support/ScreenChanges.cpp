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
    int depth() const override { return 32; }
    QImage::Format format() const override { return QImage::Format_RGB32; }
    QString name() const override { return name_; }

private:
    QString name_;
    QRect geometry_;
};

void DeliverPostedEvents()
{
    QWindowSystemInterface::flushWindowSystemEvents();
    // Twice: what the first round posts (a queued check after a signal) runs in the second.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void ChangeScreenGeometry(QScreen* screen, const QRect& geometry)
{
    QWindowSystemInterface::handleScreenGeometryChange(screen, geometry, geometry);
    DeliverPostedEvents();
}

TestScreen::TestScreen(const QString& name, const QRect& geometry) : platform_(new Platform(name, geometry))
{
    QWindowSystemInterface::handleScreenAdded(platform_);
    DeliverPostedEvents();
}

TestScreen::~TestScreen() { Remove(); }

QScreen* TestScreen::Screen() const { return platform_ ? platform_->screen() : nullptr; }

void TestScreen::Remove()
{
    if (!platform_)
        return;
    // Qt deletes the platform screen.
    QWindowSystemInterface::handleScreenRemoved(platform_);
    platform_ = nullptr;
    DeliverPostedEvents();
}

void MoveWindowToScreen(QWindow* window, QScreen* screen)
{
    QWindowSystemInterface::handleWindowScreenChanged(window, screen);
    DeliverPostedEvents();
}

} // namespace lumivane::test
