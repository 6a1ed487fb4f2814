#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace rudodivo::link {

// One sent PCM wire kept for a possible resend.
struct PCMRetainEntry {
    uint32_t sequenceNumber = 0;
    uint16_t channelOffset = 0;
    uint16_t frameOffset = 0;
    std::vector<uint8_t> wire;               // the bytes as sent
    std::optional<std::string> endpointKey;  // where they went (host:port)

    friend bool operator==(const PCMRetainEntry&, const PCMRetainEntry&) = default;
};

// The most recently sent PCM wires, oldest first, so the ones a peer asks
// for by NACK can be found again. A plain value: its owner serialises access.
class PCMRetainBuffer {
public:
    // 256 wires: as far back as a receiver tracks gaps.
    static constexpr std::size_t defaultCapacity = 256;

    // `capacity` must be at least 1 (a programming error otherwise).
    explicit PCMRetainBuffer(std::size_t capacity = defaultCapacity);

    // Adds `entry` as the newest, dropping the oldest beyond the capacity.
    void append(PCMRetainEntry entry);
    // Every entry with the number, oldest first (several channel or frame
    // offsets can share one).
    std::vector<PCMRetainEntry> entries(uint32_t sequenceNumber) const;
    // Removes every entry; the capacity stays.
    void reset() { entries_.clear(); }

    const std::deque<PCMRetainEntry>& allEntries() const { return entries_; }
    std::size_t count() const { return entries_.size(); }
    bool isEmpty() const { return entries_.empty(); }
    std::size_t capacity() const { return capacity_; }

private:
    std::deque<PCMRetainEntry> entries_;
    std::size_t capacity_;
};

}  // namespace rudodivo::link
