#pragma once

// The control plane's TCP listener: one listening socket (SO_REUSEADDR, so a
// restarted engine can bind again while old connections linger in
// TIME_WAIT; never SO_REUSEPORT, so a port another program listens on is
// refused) watched by the reactor. Without a local address it listens on
// every address of both families (a dual-stack IPv6 socket, or IPv4 alone
// where the system has no IPv6); with one it listens on that address only
// and watches rtnetlink for the address leaving its interface.
//
// Each accepted connection is handed, not yet started, to `onConnection` on
// the queue. A connection from a host (an IPv4 address, an IPv6 /64) that
// already has its cap of open connections, or beyond the total cap, is
// closed at once and counted (ControlConnectionLimits). When the process has
// no descriptor left, the listener keeps one spare: it frees it, accepts and
// closes the next pending connection, takes the spare back, and so drains
// the queue of pending connections (counted too) instead of leaving it full
// with no new arrival to wake it; without a spare it tries again shortly.
//
// Once bound, the loss of the bound address is reported to `onLost` as "TCP
// listener lost its interface: <error>" and a fatal accept error as "TCP
// listener failed: <error>"; the listener itself stays as it is (its owner
// decides whether to rebind).
//
// Threads: create and cancel from any thread; the handlers run on the queue.
// Ownership: the owner holds the listener; the reactor holds its socket
// watcher weakly. Accepted connections outlive the listener.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control/control_connection.h"
#include "control/control_connection_limits.h"
#include "control/control_listener.h"
#include "control/tcp_reactor.h"
#include "platform/executor.h"

namespace rudodivo {

class TcpControlListener final : public ControlListener {
public:
    using ConnectionHandler = std::function<void(std::shared_ptr<ControlConnection> connection)>;
    using LossHandler = std::function<void(const std::string& reason)>;

    // Pending connections the kernel queues before they are accepted (as
    // many as the system allows, 4,096 by default): a flood of connections
    // at thousands a second fills a queue of 128 whenever the reactor is not
    // scheduled for a few tens of milliseconds, and a console whose
    // connection then finds it full is dropped and tries again a second
    // later.
    static constexpr int backlog = 4096;
    // How soon accepting is tried again when no descriptor is left and no
    // spare could be kept: short next to a console's 5 s request time-out.
    static constexpr std::chrono::milliseconds acceptRetryDelay{100};

    // Binds `port` (0: a free port the system chooses) on `localAddress`
    // (a numeric IPv4 or IPv6 address; none for every address) and starts
    // accepting. Without a reactor it starts one of its own; without
    // limits it keeps its own, capped for the process's descriptor limit.
    // Throws BindError (tcpBindFailed naming `port`) for every failure to
    // bind.
    static std::unique_ptr<TcpControlListener> create(uint16_t port, const std::optional<std::string>& localAddress,
                                                      std::shared_ptr<Executor> queue, ConnectionHandler onConnection,
                                                      LossHandler onLost, std::shared_ptr<TcpReactor> reactor = nullptr,
                                                      std::shared_ptr<ControlConnectionLimits> limits = nullptr);

    // Cancels the listener when its owner has not.
    ~TcpControlListener() override;
    TcpControlListener(const TcpControlListener&) = delete;
    TcpControlListener& operator=(const TcpControlListener&) = delete;

    uint16_t boundPort() const override { return boundPort_; }

    // Closes the listening socket at once (the port is free when it
    // returns), so it never needs the wait and always returns true.
    // Connections accepted but not yet handed over are closed.
    bool cancel(std::chrono::nanoseconds waitingUpTo) override;

    struct Core;

private:
    TcpControlListener(std::shared_ptr<Core> core, uint16_t boundPort) : core_(std::move(core)), boundPort_(boundPort)
    {
    }

    std::shared_ptr<Core> core_;
    const uint16_t boundPort_;
};

}  // namespace rudodivo
