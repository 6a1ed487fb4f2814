#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace rudodivo {

// The fields of a console's user-state (or login) payload, read in one pass
// without copying: for each tag the value of its first field only (later
// fields with the same tag are ignored), plus how often the tag occurred.
// Values point into the payload, which must outlive this.
class UserStateFields {
public:
    // Throws WireError truncated when the payload is not a field list; then
    // nothing of it may be acted on.
    static UserStateFields read(std::span<const uint8_t> payload);

    // The first value with the tag, or nothing when the tag is absent.
    std::optional<std::span<const uint8_t>> value(uint16_t tag) const;
    int count(uint16_t tag) const;

    // Reading conventions of the commands:
    // a flag or byte: the first byte; an empty value counts as absent.
    std::optional<uint8_t> byte(uint16_t tag) const;
    // a 16-bit (64-bit) number: exactly 2 (8) bytes, big-endian, else absent.
    std::optional<uint16_t> u16(uint16_t tag) const;
    std::optional<uint64_t> u64(uint16_t tag) const;
    // a text: the bytes as UTF-8, ill-formed sequences replaced.
    std::optional<std::string> text(uint16_t tag) const;
    // a one-byte value equal to 0 or 1 exactly, else absent.
    std::optional<bool> exactFlag(uint16_t tag) const;

private:
    // The dispatcher reads tags 0x01 to 0x1E; others are skipped.
    static constexpr uint16_t tagLimit = 0x20;
    struct Slot {
        std::span<const uint8_t> first;
        int count = 0;
    };
    std::array<Slot, tagLimit> slots_{};
};

}  // namespace rudodivo
