#pragma once

namespace rudodivo::link {

// Which key a connection encrypts with.
enum class KorvelEncryptionKeySource {
    none,
    password,
    ephemeral
};

namespace KorvelEncryptionKeyPolicy {

// A set password wins over the peer's ephemeral key. Pure; any thread.
constexpr KorvelEncryptionKeySource selectSource(bool encryptionEnabled, bool hasPassword,
                                                 bool hasPeerEphemeralKey) noexcept
{
    if (!encryptionEnabled)
        return KorvelEncryptionKeySource::none;
    if (hasPassword)
        return KorvelEncryptionKeySource::password;
    if (hasPeerEphemeralKey)
        return KorvelEncryptionKeySource::ephemeral;
    return KorvelEncryptionKeySource::none;
}

}  // namespace KorvelEncryptionKeyPolicy

namespace KorvelEncryptionHandshakePolicy {

// True when one side encrypts and the other does not.
constexpr bool stateMismatch(bool localEncryption, bool peerSuppliesEncryptionKey) noexcept
{
    return localEncryption != peerSuppliesEncryptionKey;
}

}  // namespace KorvelEncryptionHandshakePolicy

}  // namespace rudodivo::link
