#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using EVP_PKEY = struct evp_pkey_st;

namespace rudodivo {

// The server's long-term Ed25519 signing identity. Consoles get its public key
// as Base64 text and check with it that a key exchange's ephemeral key and the
// control plane's control key come from this server; the cloud command relays
// sign their commands with it.
//
// Every signed message starts with an ASCII label of its own, so a signature
// of one kind never passes as another; numbers are big-endian:
//   handshake          "KVRN-engine-handshake-v1", client key, ephemeral key
//   standby admission  "KVRN-nonstealing-standby-login-v1" 00, client key (32), ephemeral key (32)
//   control key        "KVRN-control-key-v3", version (4), name length (2), name (UTF-8), control key (32)
//   cloud admin        "KVRN-cloud-admin-command-v1" 00, command bytes
//   cloud push         "KVRN-cloud-push-command-v1" 00, command bytes
//
// The identity is immutable; copies share the key and any thread may sign.
class EngineIdentity {
public:
    static constexpr size_t seedBytes = 32;
    static constexpr size_t publicKeyBytes = 32;
    static constexpr size_t signatureBytes = 64;
    using Signature = std::array<uint8_t, signatureBytes>;

    static constexpr std::string_view handshakeLabel = "KVRN-engine-handshake-v1";
    // The two command labels and the standby label are followed by one zero byte.
    static constexpr std::string_view standbyAdmissionLabel = "KVRN-nonstealing-standby-login-v1";
    static constexpr std::string_view controlKeyLabel = "KVRN-control-key-v3";
    static constexpr std::string_view cloudAdminCommandLabel = "KVRN-cloud-admin-command-v1";
    static constexpr std::string_view cloudPushCommandLabel = "KVRN-cloud-push-command-v1";

    // A fresh random identity; throws std::runtime_error if the system has no
    // randomness.
    EngineIdentity();
    // The identity of a seed: strict standard Base64 (no white space) of
    // exactly 32 bytes; none otherwise.
    static std::optional<EngineIdentity> fromSeedBase64(std::string_view seedBase64);
    // A new seed: standard Base64 of a fresh random 32-byte private key.
    static std::string generateSeedBase64();

    EngineIdentity(const EngineIdentity& other) noexcept;
    EngineIdentity& operator=(const EngineIdentity& other) noexcept;
    EngineIdentity(EngineIdentity&& other) noexcept;
    EngineIdentity& operator=(EngineIdentity&& other) noexcept;
    ~EngineIdentity();

    // Standard Base64 with padding of the raw 32-byte public key (44 characters).
    const std::string& publicKeyBase64() const noexcept { return publicKeyBase64_; }

    // Each signer gives none when its message cannot be formed or signing fails.
    std::optional<Signature> sign(std::span<const uint8_t> clientKey, std::span<const uint8_t> ephemeralKey) const;
    std::optional<Signature> signStandbyAdmission(std::span<const uint8_t> clientKey,
                                                  std::span<const uint8_t> ephemeralKey) const;
    std::optional<Signature> signControlKey(std::span<const uint8_t> controlKey, int64_t protocolVersion,
                                            std::string_view serverName) const;
    std::optional<Signature> signCloudAdminCommand(std::span<const uint8_t> command) const;
    std::optional<Signature> signCloudPushCommand(std::span<const uint8_t> command) const;

    // The console's checks: false for a missing signature, a message that
    // cannot be formed, a key text that is not strict Base64 or no Ed25519
    // key, and a signature that does not verify. The standby and control-key
    // checks also want exactly 64 signature bytes and a 32-byte key.
    static bool verify(std::optional<std::span<const uint8_t>> signature, std::span<const uint8_t> clientKey,
                       std::span<const uint8_t> ephemeralKey, std::string_view publicKeyBase64);
    static bool verifyStandbyAdmission(std::optional<std::span<const uint8_t>> signature,
                                       std::span<const uint8_t> clientKey, std::span<const uint8_t> ephemeralKey,
                                       std::string_view publicKeyBase64);
    static bool verifyControlKey(std::optional<std::span<const uint8_t>> signature, std::span<const uint8_t> controlKey,
                                 int64_t protocolVersion, std::string_view serverName,
                                 std::string_view publicKeyBase64);

    // The signed messages; none where the message cannot be formed (standby
    // keys not 32 bytes; control key not 32 bytes, version outside 0...2^32-1
    // or name over 65535 bytes).
    static std::vector<uint8_t> handshakeMessage(std::span<const uint8_t> clientKey,
                                                 std::span<const uint8_t> ephemeralKey);
    static std::optional<std::vector<uint8_t>> standbyAdmissionMessage(std::span<const uint8_t> clientKey,
                                                                       std::span<const uint8_t> ephemeralKey);
    static std::optional<std::vector<uint8_t>> controlKeyMessage(std::span<const uint8_t> controlKey,
                                                                 int64_t protocolVersion, std::string_view serverName);
    static std::vector<uint8_t> cloudAdminCommandMessage(std::span<const uint8_t> command);
    static std::vector<uint8_t> cloudPushCommandMessage(std::span<const uint8_t> command);

private:
    explicit EngineIdentity(EVP_PKEY* key);
    std::optional<Signature> signMessage(std::span<const uint8_t> message) const;

    EVP_PKEY* signing_ = nullptr;
    std::string publicKeyBase64_;
};

}  // namespace rudodivo
