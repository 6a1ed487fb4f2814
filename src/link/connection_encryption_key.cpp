#include "link/connection_encryption_key.h"

#include "crypto/hkdf.h"
#include "link/unicode_case.h"

namespace rudodivo::link::ConnectionEncryptionKey {
namespace {

// Both ends of every link use these two texts; changing either splits the
// link from every peer.
constexpr std::string_view salt = "QZ-MARE-PLUME-R7-WHEY";
constexpr std::string_view info = "korvel.audio.encryption";

std::span<const uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string normalise(std::string_view password)
{
    return lowercasedFullUnicode(trimmedUnicodeWhiteSpace(password));
}

std::optional<LinkKey> derive(std::string_view password)
{
    const std::string normalised = normalise(password);
    if (normalised.empty())
        return std::nullopt;
    LinkKey key;
    hkdfSha256(bytesOf(normalised), bytesOf(salt), bytesOf(info), key.mutableSpan());
    return key;
}

}  // namespace rudodivo::link::ConnectionEncryptionKey
