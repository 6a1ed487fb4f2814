#pragma once

// A control connection over one accepted TCP socket, driven by the reactor:
// reads and writes are non-blocking, done where they are asked for and again
// on the reactor thread whenever the socket becomes ready; their completions
// and the termination handler are posted, in order, to the queue given to
// start(). Writes use MSG_NOSIGNAL, so a peer that vanishes mid-reply ends
// only its connection (EPIPE or ECONNRESET), never the process.
//
// finish() closes without a reset: closing a socket that still holds
// unread bytes makes the system send a reset, and a peer that gets a reset
// drops whatever of the answer it has not read, and the server whatever it
// has not yet sent. So finish() shuts the write side once the writes are
// out and reads and drops what the peer still sends until the peer closes,
// for at most lingerTime and lingerBytes, and closes after that. Such a
// connection counts as terminated from the shutdown on, but its termination
// handler runs when the socket closes, so that an owner that closes what is
// open (a server that stops) still finds it; cancel() closes it at once.
//
// Threads: every operation may be called from any thread; one lock guards the
// socket and the pending operations. Completions never run inline.
// Ownership: shared; the reactor holds the connection weakly. The socket is
// closed when the connection terminates (or is destroyed).

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control/control_connection.h"
#include "control/control_connection_limits.h"
#include "control/tcp_reactor.h"
#include "platform/lock.h"

namespace rudodivo {

class TcpControlConnection final : public ControlConnection,
                                   public ReactorWatcher,
                                   public std::enable_shared_from_this<TcpControlConnection> {
public:
    // How long a finished connection waits for its peer to close: a lossy
    // link's retransmissions of the answer's last segments fit, a slow
    // client holds its descriptor no longer than that.
    static constexpr std::chrono::seconds lingerTime{2};
    // The most a finished connection reads and drops from its peer: more
    // than the request limit, so a client that sent a whole request too
    // many still gets its answer.
    static constexpr std::size_t lingerBytes = 64 * 1024;

    // Takes `fd` (a connected, non-blocking TCP socket) and watches it on
    // `reactor`; `slot` is given back when the socket closes, and while the
    // connection is idle (awaiting its request, or answered and lingering)
    // the limits may close it to make room. Nothing (and `fd` closed) when
    // the reactor refuses it.
    static std::shared_ptr<TcpControlConnection> adopt(int fd, const sockaddr_storage& peer,
                                                       std::shared_ptr<TcpReactor> reactor,
                                                       ControlConnectionLimits::Slot slot = {});

    ~TcpControlConnection() override;
    TcpControlConnection(const TcpControlConnection&) = delete;
    TcpControlConnection& operator=(const TcpControlConnection&) = delete;

    // ControlConnection
    const std::string& remoteHost() const override { return remoteHost_; }
    bool isTerminated() const override;
    void start(std::shared_ptr<Executor> queue) override;
    void receive(std::size_t maximumLength, ReceiveCompletion completion) override;
    void send(Bytes bytes, SendCompletion completion) override;
    void setTerminationHandler(std::function<void()> handler) override;
    void markAnswering() override;
    void cancel() override;
    void finish() override;

    // ReactorWatcher
    void onReady(int fd, uint32_t events) override;

private:
    enum class State {
        idle,
        started,
        cancelled,
        failed
    };

    struct PendingReceive {
        std::size_t maximumLength = 0;
        ReceiveCompletion completion;
    };
    struct PendingWrite {
        Bytes bytes;
        std::size_t written = 0;
        SendCompletion completion;
    };

    TcpControlConnection(int fd, std::string remoteHost, std::shared_ptr<TcpReactor> reactor);

    bool terminatedLocked() const { return state_ == State::cancelled || state_ == State::failed; }
    // Does what the socket allows now (needs lock_).
    void pumpLocked();
    void pumpWritesLocked();
    void pumpReceiveLocked();
    // Ends the connection: closes the socket and posts the pending
    // completions with `error`, then the termination handler.
    void terminateLocked(State state, int error);
    // Posts the pending completions with `error`, leaving the socket open.
    void endOperationsLocked(State state, int error);
    void postTerminationHandlerLocked();
    // finish() once the writes are out: shuts the write side and starts
    // dropping what the peer sends.
    void lingerLocked();
    // Reads and drops; closes at the peer's end, an error or lingerBytes.
    void drainLocked();
    // Ends the drain: closes the socket and posts the termination handler.
    void stopLingeringLocked();
    void closeSocketLocked();
    void postLocked(std::function<void()> job);

    const std::string remoteHost_;
    const std::shared_ptr<TcpReactor> reactor_;

    mutable Lock lock_;
    int fd_;                                    // (lock_) -1 once closed
    uint64_t token_ = 0;                        // (lock_) the reactor's token
    State state_ = State::idle;                 // (lock_)
    std::shared_ptr<Executor> queue_;           // (lock_) from start()
    std::optional<PendingReceive> receive_;     // (lock_)
    std::deque<PendingWrite> writes_;           // (lock_)
    bool peerFinished_ = false;                 // (lock_) end of stream read
    bool finishing_ = false;                    // (lock_) finish() waits for the writes
    bool lingering_ = false;                    // (lock_) write side shut, dropping reads
    std::size_t drained_ = 0;                   // (lock_) bytes dropped while lingering
    std::function<void()> terminationHandler_;  // (lock_)
    ControlConnectionLimits::Slot slot_;        // (lock_) given back with the socket
};

}  // namespace rudodivo
