/*
 * Creates stored password forms with PBKDF2 and checks presented passwords against them. hash
 * draws a salt, derives a key and writes count, salt and key after the prefix; verify takes those
 * three pieces apart, derives again with the stored count and salt, and compares the keys. Both go
 * through derive, so a change to its parameters would invalidate the forms already stored.
 */
#include "accounts/password_hash.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <limits>
#include <vector>

#include "base/base64.h"
#include "crypto/secret_compare.h"

namespace rudodivo {
namespace {

// The pieces after the prefix, split at every "$" with empty pieces dropped.
std::vector<std::string_view> splitPieces(std::string_view text)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // On the last piece find gives npos, which is clamped to the size; start then becomes size + 1
    // and ends the loop. "1$$a$b" yields three pieces: 1, a and b.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('$', start), text.size());
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// A decimal integer with an optional sign, as a stored value may carry it.
std::optional<int64_t> parseDecimal(std::string_view text)
{
    bool negative = false;
    // The sign is removed by hand because from_chars accepts none for an unsigned type. A second
    // sign, as in "+-5", therefore fails to parse.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // The whole text must be consumed, so "12x" is refused, as is a number too large for 64 bits.
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    const auto value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
}

}  // namespace

std::optional<PasswordHash::DerivedKey> PasswordHash::derive(std::string_view password, std::span<const uint8_t> salt,
                                                             uint32_t iterationCount)
{
    // OpenSSL takes the count and the lengths as int, so larger values are refused before the
    // casts below.
    if (iterationCount == 0 || iterationCount > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    if (password.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
        salt.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    DerivedKey key{};
    // OpenSSL wants non-null pointers even for empty inputs.
    static const char emptyText = 0;
    static const uint8_t emptyBytes = 0;
    const int ok =
        PKCS5_PBKDF2_HMAC(password.empty() ? &emptyText : password.data(), static_cast<int>(password.size()),
                          salt.empty() ? &emptyBytes : salt.data(), static_cast<int>(salt.size()),
                          static_cast<int>(iterationCount), EVP_sha256(), static_cast<int>(key.size()), key.data());
    if (ok != 1)
        return std::nullopt;
    return key;
}

bool PasswordHash::isUsable(std::string_view password)
{
    return !password.empty() && password.find('\0') == std::string_view::npos;
}

std::string PasswordHash::hash(std::string_view password)
{
    return hash(password, iterations);
}

std::string PasswordHash::hash(std::string_view password, uint32_t count)
{
    if (!isUsable(password) || count < minIterations || count > maxIterations)
        return {};
    // A fresh salt for each call gives equal passwords different stored forms.
    std::array<uint8_t, saltBytes> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        return {};
    const auto key = derive(password, salt, count);
    if (!key)
        return {};
    // Base64 contains no "$", so verify can split this text back into exactly three pieces.
    std::string out(prefix);
    out += std::to_string(count);
    out += '$';
    out += base64Encode(salt);
    out += '$';
    out += base64Encode(*key);
    return out;
}

bool PasswordHash::isHashed(std::string_view stored)
{
    return stored.starts_with(prefix);
}

bool PasswordHash::verify(std::string_view password, std::string_view stored)
{
    if (password.size() > maxPasswordBytes || !isUsable(password))
        return false;
    // The prefix alone decides: a stored text that begins with it is never compared as a plain
    // password.
    if (!isHashed(stored))
        return SecretCompare::equal(stored, password);

    const auto pieces = splitPieces(stored.substr(prefix.size()));
    if (pieces.size() != 3)
        return false;
    const auto count = parseDecimal(pieces[0]);
    // A negative count falls below the minimum because the comparison is done in 64 signed bits.
    // The bounds also make the later cast to uint32_t lossless.
    if (!count || *count < minIterations || *count > maxIterations)
        return false;
    const auto salt = base64Decode(pieces[1]);
    if (!salt || salt->size() != saltBytes)
        return false;
    const auto expected = base64Decode(pieces[2]);
    if (!expected || expected->size() != keyBytes)
        return false;
    const auto derived = derive(password, *salt, static_cast<uint32_t>(*count));
    if (!derived)
        return false;
    return SecretCompare::equal(*derived, *expected);
}

}  // namespace rudodivo
