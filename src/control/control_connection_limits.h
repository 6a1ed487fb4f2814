#pragma once

// How many control connections may be open at once, per host and in total,
// and the count of those turned away. The listener asks for a slot for each
// connection it accepts and closes the connection at once when it gets none;
// the connection gives its slot back when its socket closes.
//
// Threads: every operation may be called from any thread (one lock, never
// held while taking another).
// Ownership: shared by the control plane server, its listener (also across
// a rebind) and every connection's slot.

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "net/host_key.h"
#include "platform/lock.h"

namespace rudodivo {

struct ControlConnectionCaps {
    // A console holds one presence stream and now and then a ping or a
    // bootstrap; a studio behind one address (NAT) has a few dozen
    // consoles, and the presence streams are capped at 8 per host anyway.
    // 64 serves that and keeps one host from taking a noticeable share of
    // the total.
    static constexpr std::size_t defaultPerHost = 64;
    // Never fewer in total than this, however small the descriptor limit.
    static constexpr std::size_t leastTotal = 16;
    // Never more in total: far beyond any real party line (the presence
    // streams are capped at 256), and 8192 idle connections cost little.
    static constexpr std::size_t mostTotal = 8192;

    std::size_t perHost = defaultPerHost;
    std::size_t total = mostTotal;

    // Half of the process's descriptors: the other half stays with the
    // media side (a socket per peer flow with the per-peer wire, the audio
    // devices, the journal and configuration files), so a flood of control
    // connections never starves a login. Between leastTotal and mostTotal.
    static ControlConnectionCaps forDescriptorLimit(rlim_t limit);
    // The same for the process's current soft limit.
    static ControlConnectionCaps forThisProcess();
};

// What the control plane turned away, and how much is open. The refusals
// only grow.
struct ControlConnectionStats {
    uint64_t open = 0;
    uint64_t accepted = 0;
    // Closed at once: the host had perHost open.
    uint64_t hostCapDrops = 0;
    // Closed at once: total were open.
    uint64_t totalCapDrops = 0;
    // Closed at once: the process had no descriptor left to serve it.
    uint64_t descriptorDrops = 0;
};

class ControlConnectionLimits final : public std::enable_shared_from_this<ControlConnectionLimits> {
public:
    // One open connection's place in the count; gives it back when reset
    // or destroyed. An empty slot counts nothing.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        ~Slot() { reset(); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        void reset();
        explicit operator bool() const { return limits_ != nullptr; }

    private:
        friend class ControlConnectionLimits;
        Slot(std::shared_ptr<ControlConnectionLimits> limits, HostKey host) : limits_(std::move(limits)), host_(host) {}

        std::shared_ptr<ControlConnectionLimits> limits_;
        HostKey host_;
    };

    static std::shared_ptr<ControlConnectionLimits> create(ControlConnectionCaps caps);

    ControlConnectionLimits(const ControlConnectionLimits&) = delete;
    ControlConnectionLimits& operator=(const ControlConnectionLimits&) = delete;

    // A slot for a new connection from `host`, or an empty one (counted as
    // a drop) when the host or the total is at its cap.
    Slot admit(const HostKey& host);

    // A pending connection was closed unserved for want of a descriptor.
    void countDescriptorDrop();

    const ControlConnectionCaps& caps() const { return caps_; }
    ControlConnectionStats stats() const;
    // Open connections of `host` (for tests and diagnostics).
    std::size_t openFrom(const HostKey& host) const;

private:
    explicit ControlConnectionLimits(ControlConnectionCaps caps) : caps_(caps) {}
    void release(const HostKey& host);

    const ControlConnectionCaps caps_;
    mutable Lock lock_;
    std::unordered_map<HostKey, std::size_t, HostKeyHash> openByHost_;  // (lock_)
    ControlConnectionStats stats_;                                      // (lock_)
};

}  // namespace rudodivo
