#pragma once

// The listener wire: the media wire the engine uses when KORVEL_WIRE is
// "listener". A UDP listener keeps one flow per peer address; every received
// datagram is handed to the engine on its network queue, one per call, and
// every outgoing datagram leaves on its peer's flow. Flows of peers the
// engine does not count as established (anonymous flows) are held to a
// budget, the oldest pushed out first. The wire reports the listener's loss
// and can rebind in place after a network change. Without a bound local
// address it advertises the media service itself over DNS-SD.
//
// Binding and rebinding wait for the listener's state, which is reported on
// the network queue: both must be called from another thread than that queue.
//
// Ownership: the wire lives in a shared_ptr; the listener's handlers hold it
// weakly.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/ballast_threads.h"
#include "net/dns_sd_advertisement.h"
#include "net/media_wire.h"
#include "net/udp_flow_listener.h"
#include "net/wire_callbacks.h"
#include "platform/clock.h"
#include "platform/executor.h"
#include "platform/lock.h"

namespace rudodivo {

// Settings of a listener wire beside its port and addresses.
struct ListenerWireOptions {
    // Adoption times and reaping (the system clock when empty).
    std::shared_ptr<const Clock> clock;
    int maxAnonymousFlows = 512;
    // How long a bind waits for the listener to be ready, and a rebind for
    // the old listener to close.
    std::chrono::nanoseconds bindTimeout = std::chrono::seconds(5);
    std::chrono::nanoseconds rebindTimeout = std::chrono::seconds(10);
    // Run the diagnostic ballast threads (KORVEL_BALLAST).
    bool ballast = false;
};

class ListenerWire final : public MediaWire, public std::enable_shared_from_this<ListenerWire> {
public:
    static constexpr int defaultMaxAnonymousFlows = 512;
    static constexpr std::chrono::seconds bindWaitLimit{5};
    static constexpr std::chrono::seconds rebindWaitLimit{10};
    // How long stop() waits for the listener's reader thread.
    static constexpr std::chrono::seconds joinDeadline{2};

    using Options = ListenerWireOptions;

    struct Counters {
        std::size_t flowsOpened = 0;     // by the current listener
        std::size_t flowsFailed = 0;     // ended because the peer's port closed
        std::size_t inboundDropped = 0;  // a flow's inbox was full
    };

    // Binds `port` (0: the system chooses) on `localAddress` (an IPv4 text,
    // none for every address) and waits for the listener to be ready.
    // `advertiseName` is the engine's advertise name: without a local
    // address the listener advertises the media service under it; with one
    // it is not used (the engine's own advertisement names the bound
    // address). Throws BindError (udpBindFailed).
    static std::shared_ptr<ListenerWire> create(uint16_t port, std::optional<std::string> localAddress,
                                                std::optional<std::string> advertiseName,
                                                std::shared_ptr<Executor> queue, Options options = {});

    // Stops the wire when its owner has not.
    ~ListenerWire() override;
    ListenerWire(const ListenerWire&) = delete;
    ListenerWire& operator=(const ListenerWire&) = delete;

    // MediaWire
    uint16_t port() const override { return port_.load(std::memory_order_acquire); }
    void setOnDatagram(DatagramHandler handler) override;
    // Kept for the interface; this wire delivers one datagram per call.
    void setOnDatagramBatch(DatagramBatchHandler handler) override;
    void setOnLost(LostHandler handler) override;
    void setEstablishedPeers(EstablishedPeersHandler handler) override;
    // Nothing when the peer has no flow.
    void send(Bytes datagram, const std::string& address) override;
    // `lost` counts the datagrams for peers without a flow.
    SendResult send(std::vector<OutboundDatagram> batch) override;
    void rebind() override;
    void stop() override;
    int flowCount() const override;
    int anonymousFlowCount(const PeerSet& established) const override;
    // Cancels anonymous flows adopted more than `olderThanSeconds` ago.
    void reapAnonymousFlows(double olderThanSeconds, const PeerSet& established) override;

    // How long the last rebind waited for the old listener to close, and
    // whether that wait ran out.
    double lastRebindWaitSeconds() const;
    bool lastRebindWaitTimedOut() const;

    const std::optional<std::string>& advertiseName() const { return advertiseName_; }
    const std::optional<std::string>& localAddress() const { return localAddress_; }
    // Whether the listener's own DNS-SD service is registered.
    bool isAdvertising() const;
    Counters counters() const;
    // Whether diagnostic ballast threads run for this wire.
    bool hasBallast() const;

private:
    struct BindBox;

    ListenerWire(std::optional<std::string> localAddress, std::optional<std::string> advertiseName,
                 std::shared_ptr<Executor> queue, Options options);

    double nowSeconds() const;
    void bindListener(uint16_t port);  // needs lifecycleMutex_
    void installLossWatch(UdpFlowListener& listener);
    void adopt(const std::shared_ptr<UdpFlow>& flow);
    void armReceive(const std::shared_ptr<UdpFlow>& flow);
    void onReceive(const std::weak_ptr<UdpFlow>& weakFlow, std::optional<Bytes> content, bool isComplete,
                   std::optional<int> error);
    // Takes the oldest anonymous flows over the budget out of the table.
    std::vector<std::shared_ptr<UdpFlow>> takeOverBudgetLocked(const PeerSet& established);
    void releaseListener(std::shared_ptr<UdpFlowListener> listener);
    std::vector<std::shared_ptr<UdpFlow>> takeAllFlows();

    const std::shared_ptr<Executor> queue_;
    const std::shared_ptr<const Clock> clock_;
    const Options options_;
    const std::optional<std::string> localAddress_;
    const std::optional<std::string> advertiseName_;
    std::atomic<uint16_t> port_{0};

    mutable Lock lock_;
    std::unordered_map<std::string, std::shared_ptr<UdpFlow>> connections_;  // (lock_)
    std::unordered_map<std::string, double> flowAdoptedAt_;                  // (lock_)
    double lastRebindWaitSeconds_ = 0;                                       // (lock_)
    bool lastRebindWaitTimedOut_ = false;                                    // (lock_)
    bool stopped_ = false;                                                   // (lock_)

    WireCallbacks callbacks_;

    // Serialises bind, rebind and stop.
    mutable std::mutex lifecycleMutex_;
    std::shared_ptr<UdpFlowListener> listener_;          // (lifecycleMutex_)
    std::unique_ptr<DnsSdAdvertisement> advertisement_;  // (lifecycleMutex_)
    std::unique_ptr<BallastThreads> ballast_;            // (lifecycleMutex_)
};

}  // namespace rudodivo
