#pragma once

// The engine's callbacks as a media wire keeps them. Every setter may race
// with the wire's threads: the handlers are stored as shared, immutable
// snapshots under a lock of their own, and a reader takes a snapshot under
// that lock and calls it after letting go, so a handler can set handlers
// itself and a replaced handler stays alive while a call is under way.

#include <memory>

#include "net/media_wire.h"
#include "platform/lock.h"

namespace rudodivo {

class WireCallbacks {
public:
    using DatagramHandler = MediaWire::DatagramHandler;
    using DatagramBatchHandler = MediaWire::DatagramBatchHandler;
    using LostHandler = MediaWire::LostHandler;
    using EstablishedPeersHandler = MediaWire::EstablishedPeersHandler;

    // Both datagram handlers, taken in one go.
    struct DatagramHandlers {
        std::shared_ptr<const DatagramBatchHandler> batch;
        std::shared_ptr<const DatagramHandler> single;
    };

    WireCallbacks() = default;
    WireCallbacks(const WireCallbacks&) = delete;
    WireCallbacks& operator=(const WireCallbacks&) = delete;

    // An empty handler clears the one set before.
    void setOnDatagram(DatagramHandler handler);
    void setOnDatagramBatch(DatagramBatchHandler handler);
    void setOnLost(LostHandler handler);
    void setEstablishedPeers(EstablishedPeersHandler handler);

    // None while unset.
    std::shared_ptr<const DatagramHandler> onDatagram() const;
    DatagramHandlers datagramHandlers() const;
    std::shared_ptr<const LostHandler> onLost() const;
    // A copy; empty while unset.
    EstablishedPeersHandler establishedPeers() const;

private:
    mutable Lock lock_;
    std::shared_ptr<const DatagramHandler> onDatagram_;            // (lock_)
    std::shared_ptr<const DatagramBatchHandler> onDatagramBatch_;  // (lock_)
    std::shared_ptr<const LostHandler> onLost_;                    // (lock_)
    EstablishedPeersHandler establishedPeers_;                     // (lock_)
};

}  // namespace rudodivo
