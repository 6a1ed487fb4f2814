/*
 * Takes each accepted connection through one request: wrap and register it, arm a deadline, then
 * read in steps until the request is complete, too large, failed or cut short. Each read step
 * passes the assembler and the deadline on to the next through the completion callback, so the
 * partial request lives in that chain and not in the reader. The reader shares only the map of
 * served connections, which is changed under the lock, while callbacks out of it and cancellations
 * run with the lock released.
 */
#include "control/control_request_reader.h"

#include <optional>
#include <utility>
#include <vector>

#include "control/served_connection.h"

namespace rudodivo {

std::shared_ptr<ControlRequestReader> ControlRequestReader::create(std::shared_ptr<Executor> queue, Respond respond,
                                                                   std::chrono::nanoseconds deadline, Ended onEnded)
{
    return std::shared_ptr<ControlRequestReader>(
        new ControlRequestReader(std::move(queue), std::move(respond), deadline, std::move(onEnded)));
}

void ControlRequestReader::serve(const std::shared_ptr<ControlConnection>& accepted)
{
    // Held weakly, so a connection that outlives the reader does not keep it alive through its end
    // callback.
    std::weak_ptr<ControlRequestReader> weak = weak_from_this();
    const std::shared_ptr<ControlConnection> connection =
        ServedConnection::create(accepted, [weak](const std::weak_ptr<ControlConnection>& ended) {
            if (const auto self = weak.lock()) {
                self->forget(ended);
            }
        });
    // Registered before start(), because forget() ignores a connection it cannot find and an entry
    // added after the end would stay in the map.
    lock_.withLock([&] { served_.emplace(connection, Served{accepted}); });
    connection->start(queue_);
    std::weak_ptr<ControlConnection> weakConnection = connection;
    auto deadline = RequestDeadline::schedule(*queue_, deadline_, [weakConnection] {
        if (const auto expired = weakConnection.lock()) {
            expired->cancel();
        }
    });
    readRequest(connection, HttpRequestAssembler{}, deadline);
}

void ControlRequestReader::cancelAll()
{
    std::vector<std::shared_ptr<ControlConnection>> open;
    lock_.withLock([&] {
        for (const auto& entry : served_) {
            // An accepted connection that is already gone gives null here and is skipped.
            if (auto connection = entry.second.accepted.lock()) {
                open.push_back(std::move(connection));
            }
        }
        served_.clear();
    });
    // Cancelled without the lock: a connection may end here, and its
    // completions go to the queue.
    for (const auto& connection : open) {
        connection->cancel();
    }
}

std::size_t ControlRequestReader::openCount() const
{
    return lock_.withLock([&] { return served_.size(); });
}

void ControlRequestReader::forget(const std::weak_ptr<ControlConnection>& ended)
{
    // Only the call that erases the entry gets a byte count. For a connection that cancelAll() has
    // already cleared the result is empty, so onEnded_ is not called for it.
    const std::optional<std::size_t> received = lock_.withLock([&]() -> std::optional<std::size_t> {
        const auto found = served_.find(ended);
        if (found == served_.end()) {
            return std::nullopt;
        }
        const std::size_t bytes = found->second.received;
        served_.erase(found);
        return bytes;
    });
    if (received && onEnded_) {
        onEnded_(*received);
    }
}

void ControlRequestReader::noteReceived(const std::shared_ptr<ControlConnection>& connection, std::size_t received)
{
    lock_.withLock([&] {
        if (const auto found = served_.find(connection); found != served_.end()) {
            // The assembler's running total replaces the old value; adding it would count earlier
            // reads again.
            found->second.received = received;
        }
    });
}

void ControlRequestReader::readRequest(const std::shared_ptr<ControlConnection>& connection,
                                       HttpRequestAssembler request, const std::shared_ptr<RequestDeadline>& deadline)
{
    std::weak_ptr<ControlRequestReader> weak = weak_from_this();
    // The completion owns the connection and the deadline while a read is pending; the assembler
    // is moved through, so one step at a time holds it.
    connection->receive(
        receiveSize, [weak, connection, request = std::move(request),
                      deadline](std::optional<Bytes> content, bool isComplete, std::optional<int> error) mutable {
            if (const auto self = weak.lock()) {
                self->onReceived(connection, std::move(request), deadline, std::move(content), isComplete, error);
            }
        });
}

void ControlRequestReader::onReceived(const std::shared_ptr<ControlConnection>& connection,
                                      HttpRequestAssembler request, const std::shared_ptr<RequestDeadline>& deadline,
                                      std::optional<Bytes> content, bool isComplete, std::optional<int> error)
{
    std::optional<HttpRequest> complete;
    if (content) {
        complete = request.append(*content);
        noteReceived(connection, request.received());
    }
    // The size counts before the request does: a complete request that
    // arrives with enough extra bytes to pass the limit is not answered
    // either.
    if (request.received() > requestLimit) {
        deadline->cancel();
        connection->cancel();
        return;
    }
    // A read that reports an error drops even a request completed by the same read.
    if (!error) {
        if (complete) {
            // Disarmed before the route runs, so an answer that takes longer than the deadline is
            // not cut off by it.
            deadline->cancel();
            connection->markAnswering();
            respond_(std::move(*complete), connection);
            return;
        }
        // The peer may still send, so reading goes on; an end of input before a full request falls
        // through to the cancel below.
        if (!isComplete) {
            readRequest(connection, std::move(request), deadline);
            return;
        }
    }
    deadline->cancel();
    connection->cancel();
}

void ControlRequestReader::sendClose(const HttpResponse& response, const std::shared_ptr<ControlConnection>& connection)
{
    connection->send(response.encoded(), [connection](std::optional<int> error) {
        if (error) {
            connection->cancel();
        } else {
            connection->finish();
        }
    });
}

}  // namespace rudodivo
