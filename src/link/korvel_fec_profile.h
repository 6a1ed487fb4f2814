#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace rudodivo::link {

// The link's group FEC shape: k audio wires protected by m parity wires.
// Exists only for 1 <= k, 1 <= m, k + m <= 256. A value; any thread.
class KorvelFECProfile {
public:
    static std::optional<KorvelFECProfile> make(long long k, long long m) noexcept;
    // What every transport offers: 8 wires, 3 parity.
    static constexpr KorvelFECProfile standard() noexcept { return {8, 3}; }

    // FEC runs only when both ends offer the same profile; then it is the local one.
    static std::optional<KorvelFECProfile> negotiate(std::optional<KorvelFECProfile> local,
                                                     std::optional<KorvelFECProfile> remote) noexcept;
    // Parity wires for a stream: none for raw PCM over 64 channels, at most 3
    // for 1 to 64 channels, at most 2 otherwise.
    static uint8_t parityForStream(long long channelCount, bool isRawPCM, uint8_t maxParity) noexcept;
    // Whether parityForStream gives m for some stream under maxParity: the
    // parity counts a receiver of that profile may meet.
    static bool isParityOfSomeStream(uint8_t m, uint8_t maxParity) noexcept;
    // Longest wire a group of k may protect so that its parity packet still
    // fits the largest datagram: 1452 - (8k + 79); 1309 for k 8.
    static long long maxProtectedWireBytes(long long k) noexcept;

    uint8_t k() const noexcept { return k_; }
    uint8_t m() const noexcept { return m_; }

    // Two bytes: k, m.
    std::array<uint8_t, 2> encoded() const noexcept { return {k_, m_}; }
    // The first two bytes as k and m; none when fewer than two bytes or not
    // a valid profile.
    static std::optional<KorvelFECProfile> decode(std::span<const uint8_t> bytes) noexcept;

    friend bool operator==(const KorvelFECProfile&, const KorvelFECProfile&) = default;

private:
    constexpr KorvelFECProfile(uint8_t k, uint8_t m) noexcept : k_(k), m_(m) {}

    uint8_t k_;
    uint8_t m_;
};

}  // namespace rudodivo::link
