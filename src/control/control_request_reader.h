#pragma once

// Reads one request from each new control connection and hands it to the
// route table; closes, unanswered, every connection that does not deliver a
// complete request in time or within the size limit (malformed, oversized,
// slow, half-closed early, or failed). Also sends an answer and closes.
//
// Threads: serve() and every step run on the control queue; the deadline and
// the read completions of one connection therefore never overlap.
// cancelAll() may be called from any thread.
// Ownership: shared; read completions hold the reader weakly and do nothing
// once it is gone (the deadline then closes the connection). The reader
// holds the connections it serves weakly, each until it ends.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>

#include "control/control_connection.h"
#include "control/http_request.h"
#include "control/http_request_assembler.h"
#include "control/http_response.h"
#include "control/request_deadline.h"
#include "platform/executor.h"
#include "platform/lock.h"

namespace rudodivo {

class ControlRequestReader final : public std::enable_shared_from_this<ControlRequestReader> {
public:
    // From the start of the connection to a complete request.
    static constexpr std::chrono::seconds requestDeadline{5};
    // The most one read asks for.
    static constexpr std::size_t receiveSize = 8192;
    // The most a connection may send (head and body together); one byte more
    // and it is closed unanswered, even when a complete request came first.
    static constexpr std::size_t requestLimit = 16384;

    // Called on the queue with each complete request; the answer is the
    // route's to send (sendClose() for one answer and close).
    using Respond = std::function<void(HttpRequest request, const std::shared_ptr<ControlConnection>& connection)>;

    // Called on the queue when a served connection has ended (its socket
    // closed), with the bytes of request it had received.
    using Ended = std::function<void(std::size_t receivedBytes)>;

    static std::shared_ptr<ControlRequestReader> create(std::shared_ptr<Executor> queue, Respond respond,
                                                        std::chrono::nanoseconds deadline = requestDeadline,
                                                        Ended onEnded = nullptr);

    ControlRequestReader(const ControlRequestReader&) = delete;
    ControlRequestReader& operator=(const ControlRequestReader&) = delete;

    // On the queue: starts a new connection, arms its deadline and reads.
    // The route is handed the connection as a ServedConnection, which lets
    // the reader forget it when it ends.
    void serve(const std::shared_ptr<ControlConnection>& accepted);

    // Closes every connection served so far that is still open: those still
    // sending their request, those being answered and those answered and
    // draining. For an owner that stops its queue, which then runs no
    // deadline.
    void cancelAll();

    // The connections served that have not ended yet.
    std::size_t openCount() const;

    // Sends the encoded answer as one write and closes the connection once
    // the write has completed: after the answer (finish()) when it went
    // out, at once when it failed.
    static void sendClose(const HttpResponse& response, const std::shared_ptr<ControlConnection>& connection);

private:
    using Bytes = ControlConnection::Bytes;

    ControlRequestReader(std::shared_ptr<Executor> queue, Respond respond, std::chrono::nanoseconds deadline,
                         Ended onEnded)
        : queue_(std::move(queue)), respond_(std::move(respond)), deadline_(deadline), onEnded_(std::move(onEnded))
    {
    }
    // A served connection: the accepted one under it, and the bytes of
    // request it received.
    struct Served {
        std::weak_ptr<ControlConnection> accepted;
        std::size_t received = 0;
    };

    // One read step with what was received so far.
    void readRequest(const std::shared_ptr<ControlConnection>& connection, HttpRequestAssembler request,
                     const std::shared_ptr<RequestDeadline>& deadline);
    void onReceived(const std::shared_ptr<ControlConnection>& connection, HttpRequestAssembler request,
                    const std::shared_ptr<RequestDeadline>& deadline, std::optional<Bytes> content, bool isComplete,
                    std::optional<int> error);

    const std::shared_ptr<Executor> queue_;
    const Respond respond_;
    const std::chrono::nanoseconds deadline_;
    const Ended onEnded_;
    void forget(const std::weak_ptr<ControlConnection>& ended);
    void noteReceived(const std::shared_ptr<ControlConnection>& connection, std::size_t received);

    mutable Lock lock_;
    // (lock_) each served connection by owner, which no later connection
    // shares even where one takes a released one's memory, with the accepted
    // connection under it (an answered connection may outlive the served one
    // while it drains what its peer still sends) and what it received. An
    // entry leaves when its connection ends.
    std::map<std::weak_ptr<ControlConnection>, Served, std::owner_less<>> served_;
};

}  // namespace rudodivo
