/*
 * Maps codecs to their raw texts and back and admits wire identifiers. The search by text goes
 * through rawValue, so each spelling stands in one place.
 */
#include "link/codec.h"

namespace rudodivo::link {

std::string_view rawValue(Codec codec) noexcept
{
    switch (codec) {
    case Codec::pcm:
        return "pcm";
    case Codec::voice:
        return "voice";
    case Codec::opus:
        return "opus";
    case Codec::pcm16:
        return "pcm16";
    case Codec::pcm24:
        return "pcm24";
    }
    return "pcm";
}

std::optional<Codec> codecFromRawValue(std::string_view text) noexcept
{
    for (Codec codec : allCodecs) {
        if (rawValue(codec) == text)
            return codec;
    }
    return std::nullopt;
}

std::optional<Codec> codecFromWireID(uint8_t wireID) noexcept
{
    // The enumerators fill 1 to 5 without gaps, which makes this range check enough for the cast.
    if (wireID < 1 || wireID > 5)
        return std::nullopt;
    return static_cast<Codec>(wireID);
}

}  // namespace rudodivo::link
