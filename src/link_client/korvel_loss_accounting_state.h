#pragma once

#include <cstdint>
#include <optional>

namespace rudodivo::link {

// Received and lost packets of one received stream, counted from 32-bit
// sequence numbers with the extended-sequence method of RTP (RFC 3550,
// appendix A.3): a forward step of up to 2^31 - 2 advances the highest
// number (wrapping counts a cycle); anything else is a duplicate or a late
// packet, counted as received only.
//
// A plain value: one owner records into it and reads it.
struct KorvelLossAccountingState {
    // Steps of this size or more are late or reordered packets.
    static constexpr uint32_t seqHalfRange = 0x7FFFFFFF;

    std::optional<uint32_t> baseSequence;  // first packet's sequence number
    uint32_t maxSequence = 0;              // highest seen, modulo 2^32
    uint64_t cycles = 0;                   // wraps past 2^32
    int64_t receivedCount = 0;             // duplicates and late packets included
    int64_t expectedPrior = 0;             // expected count at the last interval reading
    int64_t receivedPrior = 0;             // received count at the last interval reading

    void recordReceived(uint32_t sequence) noexcept;
    // Extended highest minus base plus 1; 0 before the first packet.
    int64_t expectedPackets() const noexcept;
    // Expected minus received, at least 0.
    int64_t lostPackets() const noexcept;
    // Fraction lost since the previous call (0 … 1), then a new interval.
    double consumeIntervalFractionLost() noexcept;

    friend bool operator==(const KorvelLossAccountingState&, const KorvelLossAccountingState&) = default;
};

namespace KorvelLossAccountingPolicy {

// Lost share of expected packets in percent, 0 … 100; 0 when nothing was
// expected.
double cumulativeLossPercent(int64_t expected, int64_t received) noexcept;

}  // namespace KorvelLossAccountingPolicy

}  // namespace rudodivo::link
