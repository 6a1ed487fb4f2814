/*
 * Joins the autostart entry on disk with the watchdog process itself. Registration starts the
 * process and then writes the entry; unregistration removes the entry at once and hands the
 * blocking stop to the background pool, which reports through the callback.
 */
#include "model/watchdog_login_item.h"

#include "platform/background_pool.h"
#include "watchdog/lock_file_path.h"

namespace rudodivo {

WatchdogLoginItem::WatchdogLoginItem(std::filesystem::path autostartDirectory, std::filesystem::path watchdogExecutable,
                                     std::filesystem::path runtimeDirectory)
    : entry_(std::move(autostartDirectory), std::string(watchdogIdentifier)),
      process_(std::make_shared<WatchdogProcess>(std::move(watchdogExecutable), std::move(runtimeDirectory)))
{
}

bool WatchdogLoginItem::isRunning() const
{
    return process_->runningPid().has_value();
}

void WatchdogLoginItem::registerItem()
{
    // Started first: an entry naming a watchdog that cannot run is not left behind.
    process_->start();
    entry_.write({"Korvel Rudodivo Server Watchdog",
                  "Relaunches Korvel Rudodivo Server after a crash",
                  {process_->executable().string()}});
}

void WatchdogLoginItem::keepRunning()
{
    try {
        process_->start();
    } catch (const std::exception&) {
        // Nothing to add: the next arm or login tries again.
    }
}

void WatchdogLoginItem::unregister(std::function<void(std::exception_ptr error)> done)
{
    try {
        entry_.remove();
    } catch (...) {
        // Reported on the caller's thread, and the watchdog is left running; later outcomes arrive
        // on the pool's thread.
        done(std::current_exception());
        return;
    }
    BackgroundPool::shared().async([process = process_, done = std::move(done)] {
        try {
            process->stopAndWait(stopTimeout);
        } catch (...) {
            done(std::current_exception());
            return;
        }
        // Kept outside the try block, so an exception thrown by the callback itself cannot cause a
        // second call.
        done(nullptr);
    });
}

}  // namespace rudodivo
