#pragma once

#include <cstdint>
#include <initializer_list>

namespace rudodivo {

// Option bits of a media packet. Bits other than the named ones are carried
// unchanged and never checked.
struct PacketFlags {
    uint16_t rawValue = 0;

    static const PacketFlags encrypted;    // 0x0001: the payload is sealed
    static const PacketFlags keyed;        // 0x0002: the sender marked the frame as keyed
    static const PacketFlags streamStart;  // 0x0004: first frame of a media stream

    constexpr PacketFlags() noexcept = default;
    constexpr explicit PacketFlags(uint16_t raw) noexcept : rawValue(raw) {}
    constexpr PacketFlags(std::initializer_list<PacketFlags> options) noexcept
    {
        for (PacketFlags option : options)
            rawValue = static_cast<uint16_t>(rawValue | option.rawValue);
    }

    constexpr bool isEmpty() const noexcept { return rawValue == 0; }
    constexpr bool contains(PacketFlags other) const noexcept { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isSubset(PacketFlags of) const noexcept { return (rawValue & of.rawValue) == rawValue; }
    constexpr bool isSuperset(PacketFlags of) const noexcept { return contains(of); }
    constexpr bool isDisjoint(PacketFlags with) const noexcept { return (rawValue & with.rawValue) == 0; }

    constexpr PacketFlags unionWith(PacketFlags other) const noexcept
    {
        return PacketFlags(static_cast<uint16_t>(rawValue | other.rawValue));
    }
    constexpr PacketFlags intersection(PacketFlags other) const noexcept
    {
        return PacketFlags(static_cast<uint16_t>(rawValue & other.rawValue));
    }
    constexpr PacketFlags symmetricDifference(PacketFlags other) const noexcept
    {
        return PacketFlags(static_cast<uint16_t>(rawValue ^ other.rawValue));
    }
    constexpr PacketFlags subtracting(PacketFlags other) const noexcept
    {
        return PacketFlags(static_cast<uint16_t>(rawValue & ~other.rawValue));
    }
    // Adds the options; returns whether they were newly inserted (not all of
    // them present before), as a set's insert does.
    constexpr bool insert(PacketFlags other) noexcept
    {
        const bool inserted = !contains(other);
        rawValue = static_cast<uint16_t>(rawValue | other.rawValue);
        return inserted;
    }
    // Removes the options; returns whether any of them was present.
    constexpr bool remove(PacketFlags other) noexcept
    {
        const bool present = !isDisjoint(other);
        rawValue = static_cast<uint16_t>(rawValue & ~other.rawValue);
        return present;
    }
    constexpr void update(PacketFlags other) noexcept { insert(other); }

    friend constexpr PacketFlags operator|(PacketFlags a, PacketFlags b) noexcept { return a.unionWith(b); }
    friend constexpr PacketFlags operator&(PacketFlags a, PacketFlags b) noexcept { return a.intersection(b); }
    friend constexpr PacketFlags operator^(PacketFlags a, PacketFlags b) noexcept { return a.symmetricDifference(b); }
    friend constexpr bool operator==(PacketFlags a, PacketFlags b) noexcept { return a.rawValue == b.rawValue; }
};

inline constexpr PacketFlags PacketFlags::encrypted = PacketFlags(uint16_t{0x0001});
inline constexpr PacketFlags PacketFlags::keyed = PacketFlags(uint16_t{0x0002});
inline constexpr PacketFlags PacketFlags::streamStart = PacketFlags(uint16_t{0x0004});

}  // namespace rudodivo
