/*
 * Runs one background thread that sleeps in poll on two descriptors, the change source and an
 * eventfd used to end the wait. Each notice leads to a fresh reading of the network path, whose
 * fingerprint goes through the detector, and a difference calls the handler. The lock covers the
 * detector, the handler and the counter, while the thread and wake descriptor belong to the owner
 * calling start and stop.
 */
#include "link_client/network_change_monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/log.h"

namespace rudodivo::link {
namespace {

constexpr std::string_view threadLabel = "rudodivo.link.netmonitor";
constexpr std::string_view logCategory = "NetworkMonitor";

}  // namespace

NetworkChangeMonitor::NetworkChangeMonitor(PathReader readPath, SourceOpener openSource)
    : readPath_(std::move(readPath)), openSource_(std::move(openSource))
{
}

NetworkChangeMonitor::~NetworkChangeMonitor()
{
    stop();
}

bool NetworkChangeMonitor::start(std::function<void()> onNetworkChanged)
{
    {
        std::lock_guard guard(lock_);
        // Stored before the running check, so a monitor that is already watching uses the new
        // handler from its next change on.
        handler_ = std::move(onNetworkChanged);
    }
    if (thread_.joinable())
        return true;
    std::shared_ptr<NetworkChangeSource> source = openSource_();
    if (!source)
        return false;
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return false;
    wakeFd_ = wakeFd;
    // The thread gets its own copies of the source pointer and the descriptor, so it never reads
    // wakeFd_, which the owner changes without the lock.
    thread_ = NamedThread(
        std::string(threadLabel), [this, source, wakeFd] { run(source, wakeFd); }, ThreadQoS::default_);
    return true;
}

void NetworkChangeMonitor::stop()
{
    if (thread_.joinable()) {
        // An eventfd write takes an 8-byte integer; adding 1 makes the descriptor readable and
        // wakes poll.
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
        // Joining comes before closing, so the thread cannot poll a descriptor number that is
        // closed or already reused.
        thread_.join();
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
    std::lock_guard guard(lock_);
    handler_ = nullptr;
    // Forgotten after the join, when no reading can record a fingerprint again; the next start
    // then begins with a silent first reading.
    detector_.forget();
}

void NetworkChangeMonitor::run(std::shared_ptr<NetworkChangeSource> source, int wakeFd)
{
    // The source is already open here, so a change that happens during this first reading still
    // arrives as a notice afterwards.
    takeReading();
    for (;;) {
        pollfd watched[2] = {{source->descriptor(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before draining, so a stop wins over notices that are still waiting.
        if (watched[1].revents != 0)
            return;
        if (source->drain()) {
            takeReading();
        } else if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            logLine(LogLevel::error, logCategory, "routing notices failed; network changes go unnoticed");
            return;  // a broken source would wake the loop forever
        }
    }
}

void NetworkChangeMonitor::takeReading()
{
    const std::string fingerprint = networkFingerprint(readPath_());
    std::function<void()> handler;
    std::optional<NetworkChangeDetector::Change> change;
    {
        std::lock_guard guard(lock_);
        change = detector_.observe(fingerprint);
        // The handler is copied under the lock but called after its release, so it can itself call
        // lastFingerprint or updateCount, which take the same lock.
        if (change)
            handler = handler_;
    }
    if (change) {
        logLine(LogLevel::info, logCategory, "network changed: " + change->previous + " \u2192 " + change->current);
        if (handler)
            handler();
    }
    // Counted once the reading is wholly done, handler call included.
    std::lock_guard guard(lock_);
    ++updateCount_;
}

std::optional<std::string> NetworkChangeMonitor::lastFingerprint() const
{
    std::lock_guard guard(lock_);
    return detector_.lastFingerprint();
}

uint64_t NetworkChangeMonitor::updateCount() const
{
    std::lock_guard guard(lock_);
    return updateCount_;
}

}  // namespace rudodivo::link
