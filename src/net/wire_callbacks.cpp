/*
 * Keeps the callbacks of a media wire behind one lock, held while a member is replaced or copied
 * out and not while a handler runs. The datagram and loss setters wrap the handler in a new shared
 * pointer first; the getters hand that pointer on, and the established-peers callback is copied by
 * value.
 */
#include "net/wire_callbacks.h"

#include <mutex>
#include <utility>

namespace rudodivo {

void WireCallbacks::setOnDatagram(DatagramHandler handler)
{
    // Wrapping an empty handler would give a non-null pointer to nothing callable, so it becomes
    // null and readers need to test just the pointer.
    auto stored = handler ? std::make_shared<const DatagramHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(lock_);
    onDatagram_ = std::move(stored);
}

void WireCallbacks::setOnDatagramBatch(DatagramBatchHandler handler)
{
    auto stored = handler ? std::make_shared<const DatagramBatchHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(lock_);
    onDatagramBatch_ = std::move(stored);
}

void WireCallbacks::setOnLost(LostHandler handler)
{
    auto stored = handler ? std::make_shared<const LostHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(lock_);
    onLost_ = std::move(stored);
}

void WireCallbacks::setEstablishedPeers(EstablishedPeersHandler handler)
{
    std::lock_guard guard(lock_);
    establishedPeers_ = std::move(handler);
}

std::shared_ptr<const WireCallbacks::DatagramHandler> WireCallbacks::onDatagram() const
{
    std::lock_guard guard(lock_);
    return onDatagram_;
}

WireCallbacks::DatagramHandlers WireCallbacks::datagramHandlers() const
{
    // Both pointers are read under one lock, so no setter can come between them.
    std::lock_guard guard(lock_);
    return {onDatagramBatch_, onDatagram_};
}

std::shared_ptr<const WireCallbacks::LostHandler> WireCallbacks::onLost() const
{
    std::lock_guard guard(lock_);
    return onLost_;
}

WireCallbacks::EstablishedPeersHandler WireCallbacks::establishedPeers() const
{
    std::lock_guard guard(lock_);
    return establishedPeers_;
}

}  // namespace rudodivo
