/*
 * Runs one socket as a small state machine. receive() and send() store an operation and pump at
 * once; what the socket cannot give or take yet stays stored until onReady() pumps again.
 * Readiness comes as edges, so a pump goes on until the socket would block or nothing is asked
 * for. Pumping does nothing before start(), which supplies the queue for completions. A socket
 * error, or cancel() before the drain, closes first and then ends the operations; finish() on a
 * started connection ends them first and closes after the drain.
 */
#include "control/tcp_control_connection.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "net/peer_address.h"

namespace rudodivo {

namespace {

// The most one read takes: what the request reader asks for.
constexpr std::size_t receiveScratchSize = 8192;

// Both directions, the peer's half-close and errors, all edge-triggered.
constexpr uint32_t watchedEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP;

int pendingSocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

}  // namespace

std::shared_ptr<TcpControlConnection> TcpControlConnection::adopt(int fd, const sockaddr_storage& peer,
                                                                  std::shared_ptr<TcpReactor> reactor,
                                                                  ControlConnectionLimits::Slot slot)
{
    std::shared_ptr<TcpControlConnection> connection(
        new TcpControlConnection(fd, PeerAddress::hostText(peer), std::move(reactor)));
    // Held across watch(): the reactor thread may report readiness before token_ is stored, and
    // onReady() then waits here. The guard is declared after the connection, so on the failure
    // path it unlocks before the destructor takes the same lock.
    std::lock_guard guard(connection->lock_);
    connection->slot_ = std::move(slot);
    connection->slot_.setDisplace([weak = connection->weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->cancel();
        }
    });
    connection->token_ = connection->reactor_->watch(fd, watchedEvents, connection->weak_from_this());
    if (connection->token_ == 0) {
        ::close(fd);
        // -1 keeps the destructor from closing the descriptor a second time, when its number may
        // already belong to another socket.
        connection->fd_ = -1;
        connection->slot_.reset();
        return nullptr;
    }
    return connection;
}

TcpControlConnection::TcpControlConnection(int fd, std::string remoteHost, std::shared_ptr<TcpReactor> reactor)
    : remoteHost_(std::move(remoteHost)), reactor_(std::move(reactor)), fd_(fd)
{
}

TcpControlConnection::~TcpControlConnection()
{
    std::lock_guard guard(lock_);
    closeSocketLocked();
}

bool TcpControlConnection::isTerminated() const
{
    std::lock_guard guard(lock_);
    return terminatedLocked();
}

void TcpControlConnection::start(std::shared_ptr<Executor> queue)
{
    std::lock_guard guard(lock_);
    if (state_ != State::idle) {
        return;
    }
    queue_ = std::move(queue);
    state_ = State::started;
    pumpLocked();
}

void TcpControlConnection::receive(std::size_t maximumLength, ReceiveCompletion completion)
{
    std::lock_guard guard(lock_);
    if (terminatedLocked()) {
        postLocked([completion = std::move(completion)] { completion(std::nullopt, false, ECANCELED); });
        return;
    }
    // recv() asked for 0 bytes returns 0, which pumpReceiveLocked() would take for the peer's end,
    // so 0 becomes 1. One receive is held at a time: a new one replaces a pending one without
    // running its completion, so ask again only after the last one completed.
    receive_ = PendingReceive{maximumLength == 0 ? 1 : maximumLength, std::move(completion)};
    pumpLocked();
}

void TcpControlConnection::send(Bytes bytes, SendCompletion completion)
{
    std::lock_guard guard(lock_);
    if (terminatedLocked()) {
        if (completion) {
            postLocked([completion = std::move(completion)] { completion(ECANCELED); });
        }
        return;
    }
    writes_.push_back(PendingWrite{std::move(bytes), 0, std::move(completion)});
    pumpLocked();
}

void TcpControlConnection::setTerminationHandler(std::function<void()> handler)
{
    std::lock_guard guard(lock_);
    terminationHandler_ = std::move(handler);
}

void TcpControlConnection::markAnswering()
{
    std::lock_guard guard(lock_);
    slot_.setAnswering(true);
}

void TcpControlConnection::cancel()
{
    std::lock_guard guard(lock_);
    // While lingering the state is already cancelled, and terminateLocked() would return at once,
    // leaving the socket open until the drain ends.
    if (lingering_) {
        stopLingeringLocked();
        return;
    }
    terminateLocked(State::cancelled, ECANCELED);
}

void TcpControlConnection::finish()
{
    std::lock_guard guard(lock_);
    if (terminatedLocked()) {
        return;
    }
    if (state_ != State::started) {
        terminateLocked(State::cancelled, ECANCELED);
        return;
    }
    if (!writes_.empty()) {
        finishing_ = true;  // lingers once the writes are out
        return;
    }
    lingerLocked();
}

void TcpControlConnection::lingerLocked()
{
    finishing_ = false;
    slot_.setAnswering(false);  // answered: idle until its peer lets go
    endOperationsLocked(State::cancelled, ECANCELED);
    lingering_ = true;
    if (fd_ < 0 || !queue_ || ::shutdown(fd_, SHUT_WR) != 0) {
        stopLingeringLocked();
        return;
    }
    // Bytes that arrived before this point raised their edge already and may raise no other, so
    // they are read now; this can reach the peer's end and close at once.
    drainLocked();
    if (!lingering_) {
        return;
    }
    // The delayed close holds the connection, which nothing else may hold
    // by now; a queue that stops drops it, and the socket closes with it.
    queue_->asyncAfter(lingerTime, [self = shared_from_this()] {
        std::lock_guard guard(self->lock_);
        self->stopLingeringLocked();
    });
}

void TcpControlConnection::stopLingeringLocked()
{
    // The drain, cancel() and the delayed close can each get here; the first closes and the rest
    // find nothing to do.
    if (!lingering_) {
        return;
    }
    lingering_ = false;
    closeSocketLocked();
    postTerminationHandlerLocked();
}

void TcpControlConnection::drainLocked()
{
    std::array<uint8_t, receiveScratchSize> scratch;
    while (lingering_) {
        const ssize_t received = ::recv(fd_, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (received > 0) {
            drained_ += static_cast<std::size_t>(received);
            // Eight full reads of 8192 make 65536, which is still allowed; the next byte goes over
            // and closes. That clears lingering_, which ends the loop before another recv() on the
            // closed socket.
            if (drained_ > lingerBytes) {
                stopLingeringLocked();
            }
            continue;
        }
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        stopLingeringLocked();  // the peer's end, or an error
    }
}

void TcpControlConnection::onReady(int, uint32_t events)
{
    std::lock_guard guard(lock_);
    // Checked before terminatedLocked(), which is also true while lingering; in the other order an
    // event would not advance the drain.
    if (lingering_) {
        drainLocked();
        return;
    }
    if (terminatedLocked()) {
        return;
    }
    // Pumped first, so a waiting receive can still take bytes that came before a hang-up.
    // EPOLLRDHUP alone does not end the connection: a peer that shut only its write side can still
    // read its answer.
    pumpLocked();
    if (terminatedLocked() || state_ == State::idle || (events & (EPOLLERR | EPOLLHUP)) == 0) {
        return;
    }
    // Reset or otherwise gone in both directions: a connection nobody reads
    // (a presence stream between events) learns it here.
    const int error = pendingSocketError(fd_);
    terminateLocked(State::failed, error != 0 ? error : ECONNRESET);
}

void TcpControlConnection::pumpLocked()
{
    if (state_ != State::started) {
        return;
    }
    pumpWritesLocked();
    if (state_ == State::started) {
        pumpReceiveLocked();
    }
}

void TcpControlConnection::pumpWritesLocked()
{
    while (!writes_.empty()) {
        PendingWrite& write = writes_.front();
        // A partial send resumes at its offset: of 10000 bytes with 6000 taken, written is 6000
        // and the next pump sends the last 4000 from there. An empty write skips the loop and
        // completes at once.
        while (write.written < write.bytes.size()) {
            const ssize_t sent = ::send(fd_, write.bytes.data() + write.written, write.bytes.size() - write.written,
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) {
                write.written += static_cast<std::size_t>(sent);
                continue;
            }
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            if (error != EAGAIN && error != EWOULDBLOCK) {
                // This clears writes_, so write refers to nothing afterwards; the return below
                // must follow without touching it.
                terminateLocked(State::failed, error);
            }
            return;  // the reactor calls again once the socket takes more
        }
        if (write.completion) {
            postLocked([completion = std::move(write.completion)] { completion(std::nullopt); });
        }
        writes_.pop_front();
    }
    if (finishing_) {
        lingerLocked();
    }
}

void TcpControlConnection::pumpReceiveLocked()
{
    // With no receive waiting, the bytes stay in the kernel; the edge may pass unused because
    // receive() tries the socket itself.
    if (!receive_) {
        return;
    }
    if (peerFinished_) {
        postLocked([completion = std::move(receive_->completion)] { completion(std::nullopt, true, std::nullopt); });
        receive_.reset();
        return;
    }
    // Read into the stack and keep only what came: a slow peer's byte then
    // costs a byte, not a read's worth, while it waits on the queue.
    std::array<uint8_t, receiveScratchSize> scratch;
    const std::size_t wanted = std::min(receive_->maximumLength, scratch.size());
    for (;;) {
        const ssize_t received = ::recv(fd_, scratch.data(), wanted, MSG_DONTWAIT);
        if (received > 0) {
            Bytes content(scratch.begin(), scratch.begin() + received);
            postLocked([completion = std::move(receive_->completion), content = std::move(content)]() mutable {
                completion(std::move(content), false, std::nullopt);
            });
            receive_.reset();
            return;
        }
        if (received == 0) {
            peerFinished_ = true;
            postLocked(
                [completion = std::move(receive_->completion)] { completion(std::nullopt, true, std::nullopt); });
            receive_.reset();
            return;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            terminateLocked(State::failed, error);
        }
        return;
    }
}

void TcpControlConnection::terminateLocked(State state, int error)
{
    if (terminatedLocked()) {
        return;
    }
    // The slot goes back with the socket before anything is posted, and the handler is posted
    // last, so pending completions reach the queue ahead of it.
    closeSocketLocked();
    endOperationsLocked(state, error);
    postTerminationHandlerLocked();
}

void TcpControlConnection::endOperationsLocked(State state, int error)
{
    state_ = state;
    if (receive_) {
        postLocked([completion = std::move(receive_->completion), error] { completion(std::nullopt, false, error); });
        receive_.reset();
    }
    for (auto& write : writes_) {
        if (write.completion) {
            postLocked([completion = std::move(write.completion), error] { completion(error); });
        }
    }
    writes_.clear();
}

void TcpControlConnection::postTerminationHandlerLocked()
{
    if (terminationHandler_) {
        postLocked(std::move(terminationHandler_));
        terminationHandler_ = nullptr;
    }
}

void TcpControlConnection::closeSocketLocked()
{
    if (fd_ < 0) {
        return;
    }
    if (token_ != 0) {
        // Unwatched before the close: the system may hand the same number to a new socket right
        // after, and a late unwatch could then hit that one.
        reactor_->unwatch(fd_, token_);
        token_ = 0;
    }
    ::close(fd_);
    fd_ = -1;
    slot_.reset();
}

void TcpControlConnection::postLocked(std::function<void()> job)
{
    // Posted under the lock so that completions reach the queue in the order
    // the socket produced them.
    if (queue_) {
        queue_->async(std::move(job));
    }
}

}  // namespace rudodivo
