/*
 * Hashes a role, a local name and a connection ID, joined by bars, into a nonzero stream number;
 * the role prefix gives the two directions of one connection different seeds.
 */
#include "link/stable_stream_index.h"

#include <string>

namespace rudodivo::link::StableStreamIndex {
namespace {

constexpr uint32_t fnvOffsetBasis = 2166136261u;
constexpr uint32_t fnvPrime = 16777619u;

std::string joined(std::string_view role, std::string_view localName, std::string_view connectionID)
{
    std::string seed(role);
    seed.append("|").append(localName).append("|").append(connectionID);
    return seed;
}

}  // namespace

uint32_t make(std::string_view seed) noexcept
{
    uint32_t hash = fnvOffsetBasis;
    for (char c : seed) {
        // The cast stops a signed char from sign-extending: 0xC3 would otherwise flip the upper 24
        // bits too.
        hash ^= static_cast<uint8_t>(c);
        hash *= fnvPrime;
    }
    return hash == 0 ? 1 : hash;
}

uint32_t source(std::string_view localName, std::string_view connectionID)
{
    return make(joined("source", localName, connectionID));
}

uint32_t destination(std::string_view localName, std::string_view connectionID)
{
    return make(joined("destination", localName, connectionID));
}

}  // namespace rudodivo::link::StableStreamIndex
