/*
 * Maps an error's kind to a string literal, so what() allocates nothing and its pointer outlives
 * the exception.
 */
#include "crypto/crypto_error.h"

namespace rudodivo {

const char* CryptoError::what() const noexcept
{
    switch (kind_) {
    case Kind::badPeerKey:
        return "crypto: bad peer key";
    case Kind::sealFailed:
        return "crypto: seal failed";
    case Kind::openFailed:
        return "crypto: open failed";
    case Kind::replayed:
        return "crypto: replayed";
    case Kind::unknownSuite:
        return "crypto: unknown suite";
    }
    // Reached only if kind_ holds a value outside the enum.
    return "crypto: error";
}

}  // namespace rudodivo
