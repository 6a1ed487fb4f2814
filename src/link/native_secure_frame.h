#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/secret_bytes.h"
#include "link/hardware_aes.h"

namespace rudodivo::link {

// A 32-byte AES-256 key of the link.
using LinkKey = SecretBytes<32>;

// An encrypted link datagram: 0xE5, then the AES-256-GCM sealed box of a
// whole plaintext link packet (12-byte random nonce, ciphertext, 16-byte
// tag; no additional data), 29 bytes longer than the packet. The frame
// carries no sequence number, so a replayed frame opens again: replay is
// for the layer above to catch. Without hardware AES every call gives none
// (there is no software fallback). Stateless apart from the availability
// flag; seal and open may run at once on several threads.
class NativeSecureFrame {
public:
    static constexpr uint8_t packetMarker = 0xE5;
    static constexpr size_t nonceLength = 12;
    static constexpr size_t tagLength = 16;
    static constexpr size_t overheadBytes = 1 + nonceLength + tagLength;  // 29: the smallest frame

    explicit NativeSecureFrame(bool encryptionAvailable = hardwareAESAvailable()) noexcept
        : encryptionAvailable_(encryptionAvailable)
    {
    }
    bool encryptionIsAvailable() const noexcept { return encryptionAvailable_; }

    // The whole frame: marker and sealed box.
    std::optional<std::vector<uint8_t>> seal(std::span<const uint8_t> plaintext, const LinkKey& key) const;
    // The sealed box alone (nonce, ciphertext, tag), for sending after a
    // separate marker byte.
    std::optional<std::vector<uint8_t>> sealCombined(std::span<const uint8_t> plaintext, const LinkKey& key) const;
    static std::vector<uint8_t> frameData(std::span<const uint8_t> combined);
    // The plaintext packet; none for a short or unmarked frame, or one this
    // key does not authenticate.
    std::optional<std::vector<uint8_t>> open(std::span<const uint8_t> frame, const LinkKey& key) const;

private:
    bool encryptionAvailable_;
};

}  // namespace rudodivo::link
