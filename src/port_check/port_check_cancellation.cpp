/*
 * Keeps a cancelled flag, never cleared here, and an optional waker under one mutex.
 */
#include "port_check/port_check_cancellation.h"

namespace rudodivo {

void PortCheckCancellation::cancel()
{
    std::lock_guard guard(mutex_);
    cancelled_ = true;
    // The lock is held during the call, so the waker must not call back into this object.
    if (wake_)
        wake_();
}

bool PortCheckCancellation::isCancelled() const
{
    std::lock_guard guard(mutex_);
    return cancelled_;
}

void PortCheckCancellation::attach(std::function<void()> wake)
{
    std::lock_guard guard(mutex_);
    wake_ = std::move(wake);
}

void PortCheckCancellation::detach()
{
    std::lock_guard guard(mutex_);
    wake_ = nullptr;
}

}  // namespace rudodivo
