#pragma once

// The socket a console speaks to the engine through, as the sign-in sees
// it: datagrams out, datagrams in within a patience, a place for the
// datagrams a step received but did not take, and the clock its patience
// runs on. A console's own socket implements it over UDP; a test's over an
// engine in the same process and a clock of its own.
//
// One thread, the console's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rudodivo {

class ConsoleLink {
public:
    using Bytes = std::vector<uint8_t>;
    using Clock = std::chrono::steady_clock;

    virtual ~ConsoleLink() = default;

    // Sends one datagram to the engine; false when the socket refused it.
    virtual bool send(std::span<const uint8_t> datagram) = 0;
    // The socket's next datagram within `patience`; nothing when none came.
    // Never one given to setAside.
    virtual std::optional<Bytes> receive(std::chrono::milliseconds patience) = 0;
    // Keeps a datagram just received and not taken, for the console's later
    // reads, ahead of the socket's.
    virtual void setAside(Bytes datagram) = 0;
    // The time every patience and deadline of the sign-in is measured on.
    virtual Clock::time_point now() const = 0;
};

}  // namespace rudodivo
