/*
 * Puts each job on the application object's event queue, even when the caller is already on the
 * main thread, so work never runs inside async(). A delayed job travels the same way before its
 * timer starts, so the calling thread needs no event loop.
 */
#include "ui/qt_main_executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "platform/monotonic_clock.h"

namespace rudodivo::ui {

void QtMainExecutor::async(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void QtMainExecutor::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work)
{
    if (delay.count() <= 0) {
        async(std::move(work));
        return;
    }
    // Rounds up: 1,200,000 ns gives 2 ms, where a truncating cast would give 1 ms.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
    // The timer is made on the main thread, where it fires.
    async([milliseconds, work = std::move(work)]() mutable {
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, QCoreApplication::instance(), std::move(work));
    });
}

uint64_t QtMainExecutor::nowNanoseconds() const
{
    return monotonicNanoseconds();
}

bool QtMainExecutor::isCurrent() const
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

}  // namespace rudodivo::ui
