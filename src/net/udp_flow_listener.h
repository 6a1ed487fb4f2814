#pragma once

// A UDP listener that hands out one flow per remote endpoint, over a single
// dual-stack IPv6 socket: the reader thread demultiplexes every datagram by
// its sender into that sender's flow, making a new flow (and telling the
// new-flow handler) for a sender it does not know yet. A flow sends through
// the shared socket. State changes, new flows and receive completions run on
// the listener's queue.
//
// A flow leaves the listener's table when it is cancelled or fails; the
// next datagram from its endpoint then opens a new flow. A flow fails when
// the network reports its peer's port closed (an ICMP port-unreachable error,
// read from the socket's error queue).
//
// States: setup -> ready | waiting(error) | failed(error); a ready listener
// may later report failed(error) (receive failure) or waiting(EADDRNOTAVAIL)
// (the local address it is bound to left its interface); cancel() leads to
// cancelled once the socket is closed, so a listener reported cancelled no
// longer holds its port.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "net/media_wire.h"
#include "platform/executor.h"
#include "platform/lock.h"
#include "platform/named_thread.h"

namespace rudodivo {

class UdpFlowListener;

// The completion of one receive: content, whether the flow ended, and an
// error number (ECANCELED once cancelled, ECONNREFUSED when the peer's port
// is closed).
using FlowReceiveCompletion =
    std::function<void(std::optional<Bytes> content, bool isComplete, std::optional<int> error)>;

// One peer of a listener.
class UdpFlow final : public std::enable_shared_from_this<UdpFlow> {
public:
    // Datagrams a flow keeps while nobody receives; newer ones are dropped.
    static constexpr std::size_t inboxLimit = 256;

    ~UdpFlow();
    UdpFlow(const UdpFlow&) = delete;
    UdpFlow& operator=(const UdpFlow&) = delete;

    // The peer address text of the remote endpoint (PeerAddress form).
    const std::string& address() const { return address_; }

    // Starts the flow; received datagrams wait in its inbox until then.
    void start();

    // Arms one receive; its completion runs on the listener's queue with the
    // next datagram, or with the error that ended the flow. One at a time.
    void receive(FlowReceiveCompletion completion);

    // Sends one datagram to the peer; nothing when the flow has ended.
    void send(const Bytes& datagram);

    // Both end the flow at once and leave the listener's table; a receive
    // that is armed completes with ECANCELED. A UDP flow has nothing to
    // flush, so the graceful cancel and the forced one differ only in name.
    void cancel();
    void forceCancel();

    bool isEnded() const;

private:
    friend class UdpFlowListener;
    struct Core;

    UdpFlow(std::weak_ptr<Core> listener, const sockaddr_in6& remote, std::string address);

    // From the listener's reader thread.
    bool deliver(Bytes datagram);  // false: inbox full
    void fail(int error);
    // Ends the flow; `error` goes to the armed receive.
    void end(int error, bool leaveTable);
    void postCompletion(FlowReceiveCompletion completion, std::optional<Bytes> content, std::optional<int> error);

    const std::weak_ptr<Core> listener_;
    std::shared_ptr<Executor> queue_;  // where completions run
    const sockaddr_in6 remote_;
    const std::string address_;

    mutable Lock lock_;
    std::deque<Bytes> inbox_;       // (lock_)
    FlowReceiveCompletion armed_;   // (lock_)
    std::optional<int> endedWith_;  // (lock_) the error that ended the flow
    bool started_ = false;          // (lock_)
};

class UdpFlowListener final {
public:
    enum class State {
        setup,
        waiting,
        ready,
        failed,
        cancelled
    };
    // `error` is an errno value for waiting and failed, 0 otherwise.
    using StateHandler = std::function<void(State state, int error)>;
    using NewFlowHandler = std::function<void(std::shared_ptr<UdpFlow> flow)>;

    static constexpr std::size_t receiveBatchLimit = 32;
    static constexpr std::size_t receiveBufferBytes = 4096;
    // Receive rounds per wake-up before the reader looks for a cancel again.
    static constexpr int receiveRoundsPerWake = 8;
    static constexpr int socketBufferBytes = 4 * 1024 * 1024;
    // DSCP 46 (expedited forwarding), the class of interactive voice.
    static constexpr int interactiveVoiceTos = 0xB8;

    struct Parameters {
        uint16_t port = 0;                        // 0: the system chooses
        std::optional<std::string> localAddress;  // numeric host, none for every address
        std::string threadLabel = "rudodivo.wire.listen";
    };

    struct Counters {
        std::size_t flowsOpened = 0;
        std::size_t flowsFailed = 0;     // ended by the network (peer port closed)
        std::size_t inboundDropped = 0;  // a flow's inbox was full
    };

    // Parses the parameters; throws std::invalid_argument when the local
    // address is not a numeric address.
    UdpFlowListener(Parameters parameters, std::shared_ptr<Executor> queue);
    // Cancels the listener when still running.
    ~UdpFlowListener();
    UdpFlowListener(const UdpFlowListener&) = delete;
    UdpFlowListener& operator=(const UdpFlowListener&) = delete;

    // Handlers run on the queue; a state is given to the handler installed
    // when it runs there.
    void setStateHandler(StateHandler handler);
    void setNewFlowHandler(NewFlowHandler handler);

    // Opens and binds the socket and starts the reader; the outcome reaches
    // the state handler on the queue (ready, or waiting/failed with the error).
    void start();

    // Stops receiving, ends every flow and closes the socket once no sender
    // uses it any more; then reports cancelled. Does not wait.
    void cancel();

    // True once cancelled with its socket closed (cancelled has been or is
    // being reported).
    bool isClosed() const;

    // Waits at most `timeout` for the reader thread to end. True: it ended.
    bool joinReader(std::chrono::nanoseconds timeout);

    // The bound port in host order; 0 before ready.
    uint16_t port() const;

    Counters counters() const;

private:
    std::shared_ptr<UdpFlow::Core> core_;
    std::mutex threadMutex_;
    NamedThread reader_;  // (threadMutex_)
};

}  // namespace rudodivo
