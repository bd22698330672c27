#pragma once
// Acting from inside a modal loop: a test arms a watcher, then opens a dialog, box or
// chooser; the watcher runs the given step once that window is the active modal one.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace lumivane::test {

// Runs step(modal) from the event loop as soon as a visible modal window other than
// `besides` is active. Gives a flag that tells whether step ran; the watcher stops on
// its own after step, or when the flag's owner drops it.
inline std::shared_ptr<bool> WhenModalOpens(std::function<void(QWidget*)> step, QWidget* besides = nullptr)
{
    auto ran = std::make_shared<bool>(false);
    auto* watcher = new QTimer(QApplication::instance());
    watcher->setInterval(2);
    std::weak_ptr<bool> weak = ran;
    QPointer<QWidget> skip(besides);
    QObject::connect(watcher, &QTimer::timeout, watcher, [watcher, weak, skip, step = std::move(step)] {
        const auto flag = weak.lock();
        if (!flag) {
            watcher->deleteLater();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == skip.data())
            return;
        watcher->stop();
        watcher->deleteLater();
        *flag = true;
        step(modal);
    });
    watcher->start();
    return ran;
}

} // namespace lumivane::test
