#pragma once

// A batch of outbound datagrams whose storage is reused from send to send:
// datagrams come from spares left by earlier batches, and what a wire leaves
// in the batch after sending goes back to the spares. With a wire that
// copies the datagrams out, or one that hands back sent datagrams in place
// of those it takes (MediaWire::sendReturning), a steady sender allocates
// nothing; a wire that only moves them out costs one allocation per
// datagram.
//
// Thread: one thread at a time (its owner's).

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "base/cache_prefetch.h"
#include "net/media_wire.h"
#include "packet/packet_flags.h"
#include "packet/packet_type.h"
#include "packet/secure_wire.h"

namespace rudodivo {

class OutboundDatagramPool {
public:
    // Buffers are reused for packets whose sizes differ and vary (48 kbit/s
    // voice is about 120 bytes a frame, a 64 kbit/s feed about 160, a parity
    // payload a little more than its group's longest frame): each gets room
    // for this much at least, so a steady sender soon stops reallocating.
    static constexpr size_t reusedDatagramBytes = 512;
    // A sealed voice frame or parity packet fills the first three lines of
    // its storage (header, about 120-170 bytes of payload, tag).
    static constexpr size_t hintedSealBytes = 192;
    static constexpr size_t cacheLineBytes = 64;

    // The batch to hand to the wire.
    std::vector<OutboundDatagram>& batch() { return batch_; }

    // Room for `count` datagrams in the batch and in the spares.
    void reserve(size_t count)
    {
        batch_.reserve(count);
        spare_.reserve(count);
    }

    // Appends a datagram for `address`, along `route` when given (the
    // wire's route for that same text), made from a spare one when there
    // is one.
    OutboundDatagram& next(const std::string& address, const PeerRoute& route = {})
    {
        OutboundDatagram& datagram = append();
        datagram.address.assign(address);
        datagram.route = route;
        return datagram;
    }

    // Hints the storage of the datagram that next() hands out `ahead` calls
    // from now (a spare's bytes, about to be sealed into), when there is one.
    void prefetchSpare(size_t ahead) const
    {
        if (ahead >= spare_.size())
            return;
        const Bytes& bytes = spare_[spare_.size() - 1 - ahead].datagram;
        if (bytes.capacity() == 0)
            return;
        const auto* first = reinterpret_cast<const char*>(bytes.data());
        for (size_t offset = 0; offset < hintedSealBytes; offset += cacheLineBytes)
            prefetchForWrite(first + offset);
    }

    // Gives back the last datagram (its sealing failed).
    void dropLast()
    {
        spare_.push_back(std::move(batch_.back()));
        batch_.pop_back();
    }

    // Gives back the `count` datagrams from index `first` on; those after
    // them move up.
    void dropRange(size_t first, size_t count)
    {
        const auto begin = batch_.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = begin + static_cast<std::ptrdiff_t>(count);
        for (auto it = begin; it != end; ++it)
            spare_.push_back(std::move(*it));
        batch_.erase(begin, end);
    }

    // Hands what the wire left in the batch back to the spares.
    void recycle()
    {
        for (OutboundDatagram& datagram : batch_)
            spare_.push_back(std::move(datagram));
        batch_.clear();
    }

    // Seals into `datagram`, reusing its storage, with a session's keys
    // (`Sealer` is a const SessionCrypto or a SessionSealer made from
    // one); false when sealing fails.
    template <class Sealer>
    static bool sealInto(Bytes& datagram, PacketType type, uint64_t sessionID, uint64_t sequence, uint32_t timestamp,
                         std::span<const uint8_t> payload, uint8_t streamID, PacketFlags flags, Sealer& crypto)
    {
        const size_t bytes = SecureWire::sealedDatagramBytes(payload.size());
        if (datagram.capacity() < bytes)
            datagram.reserve(std::max(reusedDatagramBytes, bytes + bytes / 2));
        datagram.resize(bytes);
        return SecureWire::trySealInto(type, sessionID, sequence, timestamp, payload, streamID, flags, crypto, datagram)
            .ok();
    }

private:
    OutboundDatagram& append()
    {
        if (spare_.empty()) {
            batch_.emplace_back();
        } else {
            batch_.push_back(std::move(spare_.back()));
            spare_.pop_back();
        }
        return batch_.back();
    }

    std::vector<OutboundDatagram> batch_;
    std::vector<OutboundDatagram> spare_;
};

}  // namespace rudodivo
