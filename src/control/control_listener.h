#pragma once

// A bound TCP listener of the control plane that its owner can cancel.

#include <chrono>
#include <cstdint>

namespace rudodivo {

class ControlListener {
public:
    virtual ~ControlListener() = default;

    // The port the listener is bound to; never 0.
    virtual uint16_t boundPort() const = 0;

    // Stops listening and frees the port; waits at most `waitingUpTo` for
    // that to be done. True when it was done in time. Never throws.
    virtual bool cancel(std::chrono::nanoseconds waitingUpTo) = 0;
};

}  // namespace rudodivo
