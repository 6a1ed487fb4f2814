/*
 * Seals link packets into marked AES-GCM frames and opens them again. Sealing goes through
 * sealCombined, which lays out nonce, ciphertext and tag in one buffer, and frameData then copies
 * that behind the marker byte. NativeSecureFrame::open sets up a NativeFrameOpener for a single
 * frame, so both ways of opening share one parser. A refused check, a failed random source or a
 * cipher error comes back as nullopt.
 */
#include "link/native_secure_frame.h"

#include <openssl/rand.h>

#include <algorithm>
#include <exception>

#include "crypto/aes_gcm_key.h"

namespace rudodivo::link {

std::optional<std::vector<uint8_t>> NativeSecureFrame::sealCombined(std::span<const uint8_t> plaintext,
                                                                    const LinkKey& key) const
{
    if (!encryptionAvailable_)
        return std::nullopt;
    // Each box needs a fresh nonce, because GCM loses its protection when one repeats under the
    // same key; a failed random source therefore ends the call.
    AesGcmKey::Nonce nonce;
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        return std::nullopt;
    // Sized once for all three parts: a 100-byte packet gives 12 + 100 + 16 = 128 bytes, and the
    // cipher fills everything after the nonce.
    std::vector<uint8_t> box(nonceLength + plaintext.size() + tagLength);
    std::copy(nonce.begin(), nonce.end(), box.begin());
    try {
        AesGcmKey cipher(key, AesGcmKey::Use::seal);
        if (!cipher.seal(nonce, {}, plaintext, std::span<uint8_t>(box).subspan(nonceLength)))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return box;
}

std::optional<std::vector<uint8_t>> NativeSecureFrame::seal(std::span<const uint8_t> plaintext,
                                                            const LinkKey& key) const
{
    const auto box = sealCombined(plaintext, key);
    if (!box)
        return std::nullopt;
    return frameData(*box);
}

std::vector<uint8_t> NativeSecureFrame::frameData(std::span<const uint8_t> combined)
{
    std::vector<uint8_t> frame;
    frame.reserve(1 + combined.size());
    frame.push_back(packetMarker);
    frame.insert(frame.end(), combined.begin(), combined.end());
    return frame;
}

std::optional<std::vector<uint8_t>> NativeSecureFrame::open(std::span<const uint8_t> frame, const LinkKey& key) const
{
    // The size test comes before frame[0] is read and keeps the subtraction below from wrapping.
    if (!encryptionAvailable_ || frame.size() < overheadBytes || frame[0] != packetMarker)
        return std::nullopt;
    std::vector<uint8_t> plaintext(frame.size() - overheadBytes);
    const auto length = NativeFrameOpener(key, encryptionAvailable_).open(frame, plaintext);
    if (!length)
        return std::nullopt;
    return plaintext;
}

NativeFrameOpener::NativeFrameOpener(const LinkKey& key, bool encryptionAvailable)
{
    if (!encryptionAvailable)
        return;
    try {
        // If key setup throws, the context stays empty and every later open gives none.
        context_.emplace(key, AesGcmKey::Use::open);
    } catch (const std::exception&) {
        context_.reset();
    }
}

std::optional<size_t> NativeFrameOpener::open(std::span<const uint8_t> frame, std::span<uint8_t> out) noexcept
{
    using Frame = NativeSecureFrame;
    if (!context_ || frame.size() < Frame::overheadBytes || frame[0] != Frame::packetMarker ||
        out.size() < frame.size() - Frame::overheadBytes)
        return std::nullopt;
    AesGcmKey::Nonce nonce;
    std::copy_n(frame.begin() + 1, Frame::nonceLength, nonce.begin());
    // For a 129-byte frame this leaves 116 bytes of ciphertext and tag, hence 100 bytes of
    // plaintext.
    const auto sealed = frame.subspan(1 + Frame::nonceLength);
    if (!context_->open(nonce, {}, sealed, out))
        return std::nullopt;
    return sealed.size() - Frame::tagLength;
}

}  // namespace rudodivo::link
