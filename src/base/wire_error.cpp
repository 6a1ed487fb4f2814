/*
 * Maps each failure kind to a fixed string literal, so describing an error allocates nothing and
 * leaves out the byte or sequence it carries.
 */
#include "base/wire_error.h"

namespace rudodivo {

const char* WireError::what() const noexcept
{
    switch (kind_) {
    case Kind::unsupportedVersion:
        return "wire: unsupported version";
    case Kind::unknownCipherSuite:
        return "wire: unknown cipher suite";
    case Kind::nonzeroReservedByte:
        return "wire: nonzero reserved byte";
    case Kind::sequenceOutOfRange:
        return "wire: sequence out of range";
    case Kind::badMagic:
        return "wire: bad magic";
    case Kind::truncated:
        return "wire: truncated";
    }
    // Reached only when kind_ holds none of the enumerators.
    return "wire: error";
}

}  // namespace rudodivo
