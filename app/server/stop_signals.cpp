/*
 * Brings SIGTERM and SIGINT to the event loop through a descriptor, which works only while block()
 * keeps them from their default action.
 */
#include "stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <system_error>

namespace rudodivo {

namespace {

// Shared by block() and the constructor, so the signals masked and the signals read stay the same.
sigset_t stopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void StopSignals::block()
{
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(std::function<void(int signal)> onStop) : onStop_(std::move(onStop))
{
    const sigset_t set = stopSignalSet();
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "signalfd");
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] {
        signalfd_siginfo info{};
        // Drains what is pending: SIGTERM and SIGINT together give two calls, then the nonblocking
        // read fails and ends the loop.
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            onStop_(static_cast<int>(info.ssi_signo));
        }
    });
}

StopSignals::~StopSignals()
{
    // The notifier goes first, while the descriptor it watches is still open.
    delete notifier_;
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace rudodivo
