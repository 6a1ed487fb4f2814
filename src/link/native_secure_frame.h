#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/aes_gcm_key.h"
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

// Opens frames with one key through a cipher context kept from frame to
// frame (set up once, here), sparing the receive path a context per frame.
// One thread at a time; move-only.
class NativeFrameOpener {
public:
    explicit NativeFrameOpener(const LinkKey& key, bool encryptionAvailable = hardwareAESAvailable());

    // Writes the plaintext packet into `out`, which must hold the frame's
    // length less 29 bytes, and gives its length; none where
    // NativeSecureFrame::open gives none (`out` is then wiped).
    std::optional<size_t> open(std::span<const uint8_t> frame, std::span<uint8_t> out) noexcept;

private:
    std::optional<AesGcmKey> context_;  // none without hardware AES or a usable cipher
};

}  // namespace rudodivo::link
