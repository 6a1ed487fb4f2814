#pragma once

// One accepted TCP connection of the control plane, as the request reader and
// the presence stream see it. The object's identity tells connections apart.
//
// Threads: start() names the serial queue on which every later completion
// and the termination handler run. The operations may be called from any
// thread; the control plane calls them on that same queue.
// Ownership: shared; completions hold what their closures capture until they
// have run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/executor.h"

namespace rudodivo {

class ControlConnection {
public:
    using Bytes = std::vector<uint8_t>;
    // One read: the bytes (none at the end of the stream or on an error),
    // whether the peer has finished sending, and an errno value (ECANCELED
    // once the connection is cancelled).
    using ReceiveCompletion =
        std::function<void(std::optional<Bytes> content, bool isComplete, std::optional<int> error)>;
    // One write: an errno value, or none once every byte went to the transport.
    using SendCompletion = std::function<void(std::optional<int> error)>;

    virtual ~ControlConnection() = default;

    // The peer's host without the port: an IPv4 address dotted (also for a
    // peer reaching a dual-stack listener), an IPv6 address in text form.
    virtual const std::string& remoteHost() const = 0;

    // True once the connection has failed or been cancelled.
    virtual bool isTerminated() const = 0;

    // Starts the connection; every later callback runs on `queue`.
    virtual void start(std::shared_ptr<Executor> queue) = 0;

    // One read of 1 to `maximumLength` bytes. One at a time.
    virtual void receive(std::size_t maximumLength, ReceiveCompletion completion) = 0;

    // Writes all of `bytes`; the completion (when given) runs once they have
    // been handed to the transport or the write failed. Never blocks and
    // never raises SIGPIPE.
    virtual void send(Bytes bytes, SendCompletion completion) = 0;

    // The one handler run when the connection fails or is cancelled;
    // replaces an earlier one. Not run for a termination that came before
    // it was installed (read isTerminated() after installing it).
    virtual void setTerminationHandler(std::function<void()> handler) = 0;

    // Closes the connection at once: a pending read and pending writes end
    // with ECANCELED and the termination handler runs. Harmless when already
    // terminated.
    virtual void cancel() = 0;

    // The whole request has come and is being answered: until the answer
    // has gone out (finish()), the connection is not idle, and so not one
    // that may give way to a newcomer when the room for connections is full.
    virtual void markAnswering() {}

    // Ends the connection after what was sent: the peer receives every byte
    // written and then the end of the stream. Otherwise as cancel(): a
    // pending read ends with ECANCELED and the termination handler runs,
    // which may be some time later when the transport lets the peer finish
    // first; a cancel() meanwhile closes at once. A connection that only has
    // cancel() closes at once.
    virtual void finish() { cancel(); }
};

}  // namespace rudodivo
