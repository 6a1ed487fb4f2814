#pragma once

// How far a channel's IFB program is lowered while ducked under talk: by a
// number of decibels (0 or negative once clamped) or cut to silence.

#include <cstdint>
#include <optional>

namespace rudodivo {

class IFBDuck {
public:
    // Default: the factory duck of 12 dB.
    constexpr IFBDuck() = default;

    static constexpr IFBDuck db(std::int64_t decibels) { return IFBDuck(false, decibels); }
    static constexpr IFBDuck cut() { return IFBDuck(true, 0); }

    constexpr bool isCut() const { return cut_; }
    // The level change in dB, or none for `cut`.
    constexpr std::optional<std::int64_t> decibels() const
    {
        return cut_ ? std::nullopt : std::optional<std::int64_t>(decibels_);
    }

    friend constexpr bool operator==(const IFBDuck&, const IFBDuck&) = default;

private:
    constexpr IFBDuck(bool isCut, std::int64_t decibels) : cut_(isCut), decibels_(isCut ? 0 : decibels) {}

    bool cut_ = false;
    std::int64_t decibels_ = -12;
};

}  // namespace rudodivo
