/*
 * Wraps an accepted connection and installs its own termination handler on it: when that fires,
 * the end notice runs first, then the route's handler if the wrapper is still alive.
 */
#include "control/served_connection.h"

#include <utility>

namespace rudodivo {

std::shared_ptr<ServedConnection> ServedConnection::create(std::shared_ptr<ControlConnection> accepted,
                                                           EndNotice onEnded)
{
    std::shared_ptr<ServedConnection> served(new ServedConnection(std::move(accepted)));
    const std::weak_ptr<ControlConnection> identity = served;
    std::weak_ptr<ServedConnection> weak = served;
    served->accepted_->setTerminationHandler([weak, identity, onEnded = std::move(onEnded)] {
        if (onEnded) {
            onEnded(identity);
        }
        if (const auto self = weak.lock()) {
            self->ended();
        }
    });
    return served;
}

void ServedConnection::setTerminationHandler(std::function<void()> handler)
{
    std::lock_guard guard(mutex_);
    handler_ = std::move(handler);
}

void ServedConnection::ended()
{
    // Moved out under the lock and called outside it, so the handler may call
    // setTerminationHandler() without deadlock, and a second end finds nothing to run.
    std::function<void()> handler;
    {
        std::lock_guard guard(mutex_);
        handler = std::move(handler_);
        handler_ = nullptr;
    }
    if (handler) {
        handler();
    }
}

}  // namespace rudodivo
