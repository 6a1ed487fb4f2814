/*
 * Holds an Ed25519 signing key and signs or checks several kinds of message with it. Each signing
 * method builds its bytes with a message function and passes them to signMessage; the verify
 * methods call the same message functions and pass the result to check, so signer and checker
 * agree on the layout. Message functions that limit their input return nothing when it is out of
 * range, which becomes a missing signature or a failed check. The object owns one reference to its
 * OpenSSL key, and copies share that key by reference count.
 */
#include "control_messages/engine_identity.h"

#include <openssl/evp.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/base64.h"
#include "crypto/secret_bytes.h"

namespace rudodivo {
namespace {

// These deleters let the OpenSSL handles below be released on each early return or throw without
// explicit cleanup.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

constexpr size_t controlKeyBytes = 32;
// This limit and the next follow from the field widths in controlKeyMessage: two bytes for the
// name length (65535) and four for the version (4294967295).
constexpr size_t maxServerNameBytes = std::numeric_limits<uint16_t>::max();
constexpr int64_t maxProtocolVersion = std::numeric_limits<uint32_t>::max();

void appendText(std::vector<uint8_t>& out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
}
void appendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Joins label, one zero byte and command; label "ab" with command 01 02 gives 61 62 00 01 02. The
// zero marks where the label ends, so a label must not contain one itself.
std::vector<uint8_t> labelledCommand(std::string_view label, std::span<const uint8_t> command)
{
    std::vector<uint8_t> message;
    message.reserve(label.size() + 1 + command.size());
    appendText(message, label);
    message.push_back(0);
    appendBytes(message, command);
    return message;
}

// The Ed25519 public key of a Base64 text; none when the text is not strict
// Base64, is not `requiredBytes` long (when asked) or is no key.
Pkey publicKeyFromBase64(std::string_view text, std::optional<size_t> requiredBytes)
{
    const std::optional<std::vector<uint8_t>> raw = base64Decode(text);
    if (!raw)
        return nullptr;
    if (requiredBytes && raw->size() != *requiredBytes)
        return nullptr;
    // OpenSSL returns null for bytes it does not accept as a key, which gives an empty Pkey for
    // the caller to test.
    return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size()));
}

bool verifyMessage(std::span<const uint8_t> signature, std::span<const uint8_t> message, EVP_PKEY* key)
{
    MdCtx ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1)
        return false;
    // Compared with 1 because OpenSSL may report an error as a negative number, which would count
    // as true if used as a bool.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// Shared by the verify methods. Absent signature, wrong signature length, unbuildable message and
// unusable key each give false, and the length and message tests come before the Base64 decoding
// and the curve arithmetic.
bool check(std::optional<std::span<const uint8_t>> signature, bool exactSignature,
           const std::optional<std::vector<uint8_t>>& message, std::string_view publicKeyBase64, bool exactKey)
{
    if (!signature)
        return false;
    if (exactSignature && signature->size() != EngineIdentity::signatureBytes)
        return false;
    if (!message)
        return false;
    const Pkey key = publicKeyFromBase64(
        publicKeyBase64, exactKey ? std::optional<size_t>(EngineIdentity::publicKeyBytes) : std::nullopt);
    if (!key)
        return false;
    return verifyMessage(*signature, *message, key.get());
}

std::string publicKeyText(EVP_PKEY* key)
{
    std::array<uint8_t, EngineIdentity::publicKeyBytes> raw{};
    // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
    // second test against the full size.
    size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != raw.size()) {
        throw std::runtime_error("Ed25519 public key unavailable");
    }
    return base64Encode(raw);
}

// Returns a raw pointer that the caller owns: the constructor takes it over, and
// generateSeedBase64 wraps it in a Pkey.
EVP_PKEY* generateKey()
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
        throw std::runtime_error("Ed25519 key generation failed");
    }
    return key;
}

}  // namespace

EngineIdentity::EngineIdentity() : EngineIdentity(generateKey()) {}

// Takes ownership of the key even when it throws. A constructor that fails gets no destructor
// call, so the key has to be freed by hand before rethrowing.
EngineIdentity::EngineIdentity(EVP_PKEY* key) : signing_(key)
{
    try {
        publicKeyBase64_ = publicKeyText(key);
    } catch (...) {
        EVP_PKEY_free(key);
        throw;
    }
}

std::optional<EngineIdentity> EngineIdentity::fromSeedBase64(std::string_view seedBase64)
{
    // Not const, because the decoded seed is overwritten below once the key has been made from it.
    std::optional<std::vector<uint8_t>> raw = base64Decode(seedBase64);
    if (!raw)
        return std::nullopt;
    std::optional<EngineIdentity> identity;
    // A seed of another length skips the key but still reaches the wipe, and the result stays
    // empty.
    if (raw->size() == seedBytes) {
        EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size());
        if (key != nullptr)
            identity.emplace(EngineIdentity(key));
    }
    // Writing through a volatile pointer keeps the compiler from dropping these stores as useless
    // just before the buffer is freed.
    volatile uint8_t* wipe = raw->data();
    for (size_t i = 0; i < raw->size(); ++i)
        wipe[i] = 0;
    return identity;
}

std::string EngineIdentity::generateSeedBase64()
{
    // Makes a whole key and exports its private half, so the text can be given to fromSeedBase64
    // to obtain the same identity again.
    const Pkey key(generateKey());
    SecretBytes<seedBytes> seed;
    size_t length = seedBytes;
    if (EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &length) != 1 || length != seedBytes) {
        throw std::runtime_error("Ed25519 private key unavailable");
    }
    return base64Encode(seed.span());
}

// Shares the key instead of duplicating it: the extra reference pairs with the EVP_PKEY_free in
// this copy's destructor. A moved-from source has no key, and the copy then has none either.
EngineIdentity::EngineIdentity(const EngineIdentity& other) noexcept
    : signing_(other.signing_), publicKeyBase64_(other.publicKeyBase64_)
{
    if (signing_ != nullptr)
        EVP_PKEY_up_ref(signing_);
}

EngineIdentity& EngineIdentity::operator=(const EngineIdentity& other) noexcept
{
    // The old key's reference is given up only after the new one has been taken.
    if (this != &other) {
        if (other.signing_ != nullptr)
            EVP_PKEY_up_ref(other.signing_);
        EVP_PKEY_free(signing_);
        signing_ = other.signing_;
        publicKeyBase64_ = other.publicKeyBase64_;
    }
    return *this;
}

// Leaves the source without a key, so its destructor frees nothing and its signing methods return
// nothing.
EngineIdentity::EngineIdentity(EngineIdentity&& other) noexcept
    : signing_(std::exchange(other.signing_, nullptr)), publicKeyBase64_(std::move(other.publicKeyBase64_))
{
}

EngineIdentity& EngineIdentity::operator=(EngineIdentity&& other) noexcept
{
    // Without this test a self-move would free the key and then keep the dangling pointer.
    if (this != &other) {
        EVP_PKEY_free(signing_);
        signing_ = std::exchange(other.signing_, nullptr);
        publicKeyBase64_ = std::move(other.publicKeyBase64_);
    }
    return *this;
}

EngineIdentity::~EngineIdentity()
{
    EVP_PKEY_free(signing_);
}

// The label is followed directly by the two keys, with no zero byte between, unlike the standby
// message. Lengths are not checked here.
std::vector<uint8_t> EngineIdentity::handshakeMessage(std::span<const uint8_t> clientKey,
                                                      std::span<const uint8_t> ephemeralKey)
{
    std::vector<uint8_t> message;
    message.reserve(handshakeLabel.size() + clientKey.size() + ephemeralKey.size());
    appendText(message, handshakeLabel);
    appendBytes(message, clientKey);
    appendBytes(message, ephemeralKey);
    return message;
}

std::optional<std::vector<uint8_t>> EngineIdentity::standbyAdmissionMessage(std::span<const uint8_t> clientKey,
                                                                            std::span<const uint8_t> ephemeralKey)
{
    // With both lengths fixed, the boundary between the two keys is known without a length field.
    if (clientKey.size() != publicKeyBytes || ephemeralKey.size() != publicKeyBytes)
        return std::nullopt;
    std::vector<uint8_t> message;
    message.reserve(standbyAdmissionLabel.size() + 1 + 2 * publicKeyBytes);
    appendText(message, standbyAdmissionLabel);
    message.push_back(0);
    appendBytes(message, clientKey);
    appendBytes(message, ephemeralKey);
    return message;
}

// Layout: label, version in four bytes, name length in two, name, then the 32-byte key. Version 3
// and name "Hall" give 00 00 00 03, 00 04, the four letters and the key, 42 bytes after the label.
std::optional<std::vector<uint8_t>> EngineIdentity::controlKeyMessage(std::span<const uint8_t> controlKey,
                                                                      int64_t protocolVersion,
                                                                      std::string_view serverName)
{
    // Checked before the narrowing casts below, which would otherwise silently cut a large or
    // negative value down to a different one.
    if (protocolVersion < 0 || protocolVersion > maxProtocolVersion)
        return std::nullopt;
    if (serverName.size() > maxServerNameBytes || controlKey.size() != controlKeyBytes)
        return std::nullopt;
    const auto version = static_cast<uint32_t>(protocolVersion);
    const auto nameBytes = static_cast<uint16_t>(serverName.size());
    std::vector<uint8_t> message;
    message.reserve(controlKeyLabel.size() + 4 + 2 + serverName.size() + controlKeyBytes);
    appendText(message, controlKeyLabel);
    // Highest byte first, whatever the machine's own byte order; the shifts run 24, 16, 8, 0.
    for (int shift = 24; shift >= 0; shift -= 8)
        message.push_back(static_cast<uint8_t>(version >> shift));
    message.push_back(static_cast<uint8_t>(nameBytes >> 8));
    message.push_back(static_cast<uint8_t>(nameBytes));
    appendText(message, serverName);
    appendBytes(message, controlKey);
    return message;
}

std::vector<uint8_t> EngineIdentity::cloudAdminCommandMessage(std::span<const uint8_t> command)
{
    return labelledCommand(cloudAdminCommandLabel, command);
}

std::vector<uint8_t> EngineIdentity::cloudPushCommandMessage(std::span<const uint8_t> command)
{
    return labelledCommand(cloudPushCommandLabel, command);
}

// Does the signing for the public sign methods. A moved-from identity has no key and gives
// nothing, as does an OpenSSL failure, so callers must test the result.
std::optional<EngineIdentity::Signature> EngineIdentity::signMessage(std::span<const uint8_t> message) const
{
    if (signing_ == nullptr)
        return std::nullopt;
    MdCtx ctx(EVP_MD_CTX_new());
    Signature signature{};
    size_t length = signature.size();
    // Ed25519 signs the whole message in one call, with no separate update steps and a null
    // digest.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, signing_) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size()) {
        return std::nullopt;
    }
    return signature;
}

std::optional<EngineIdentity::Signature> EngineIdentity::sign(std::span<const uint8_t> clientKey,
                                                              std::span<const uint8_t> ephemeralKey) const
{
    return signMessage(handshakeMessage(clientKey, ephemeralKey));
}

std::optional<EngineIdentity::Signature>
EngineIdentity::signStandbyAdmission(std::span<const uint8_t> clientKey, std::span<const uint8_t> ephemeralKey) const
{
    // Inputs the message function rejects end here, before the key is used.
    const std::optional<std::vector<uint8_t>> message = standbyAdmissionMessage(clientKey, ephemeralKey);
    if (!message)
        return std::nullopt;
    return signMessage(*message);
}

std::optional<EngineIdentity::Signature> EngineIdentity::signControlKey(std::span<const uint8_t> controlKey,
                                                                        int64_t protocolVersion,
                                                                        std::string_view serverName) const
{
    const std::optional<std::vector<uint8_t>> message = controlKeyMessage(controlKey, protocolVersion, serverName);
    if (!message)
        return std::nullopt;
    return signMessage(*message);
}

std::optional<EngineIdentity::Signature> EngineIdentity::signCloudAdminCommand(std::span<const uint8_t> command) const
{
    return signMessage(cloudAdminCommandMessage(command));
}

std::optional<EngineIdentity::Signature> EngineIdentity::signCloudPushCommand(std::span<const uint8_t> command) const
{
    return signMessage(cloudPushCommandMessage(command));
}

bool EngineIdentity::verify(std::optional<std::span<const uint8_t>> signature, std::span<const uint8_t> clientKey,
                            std::span<const uint8_t> ephemeralKey, std::string_view publicKeyBase64)
{
    // Message lengths are not limited here, and signature and key lengths are left to OpenSSL,
    // which fails the check for a wrong size.
    return check(signature, /*exactSignature=*/false, handshakeMessage(clientKey, ephemeralKey), publicKeyBase64,
                 /*exactKey=*/false);
}

bool EngineIdentity::verifyStandbyAdmission(std::optional<std::span<const uint8_t>> signature,
                                            std::span<const uint8_t> clientKey, std::span<const uint8_t> ephemeralKey,
                                            std::string_view publicKeyBase64)
{
    return check(signature, /*exactSignature=*/true, standbyAdmissionMessage(clientKey, ephemeralKey), publicKeyBase64,
                 /*exactKey=*/true);
}

bool EngineIdentity::verifyControlKey(std::optional<std::span<const uint8_t>> signature,
                                      std::span<const uint8_t> controlKey, int64_t protocolVersion,
                                      std::string_view serverName, std::string_view publicKeyBase64)
{
    // An out-of-range version, an overlong name or a wrong key size yields no message, so the
    // answer is false rather than an error.
    return check(signature, /*exactSignature=*/true, controlKeyMessage(controlKey, protocolVersion, serverName),
                 publicKeyBase64, /*exactKey=*/true);
}

}  // namespace rudodivo
