#pragma once

// A point in time as the configuration stores it: seconds, with fraction,
// since 2001-01-01 00:00:00 UTC.

#include <chrono>
#include <compare>

namespace rudodivo {

struct ReferenceDate {
    // Seconds from the Unix epoch (1970-01-01) to 2001-01-01 00:00:00 UTC.
    static constexpr double unixEpochOffsetSeconds = 978307200.0;

    double secondsSinceReferenceDate = 0.0;

    static ReferenceDate fromUnixSeconds(double unixSeconds)
    {
        return ReferenceDate{unixSeconds - unixEpochOffsetSeconds};
    }

    static ReferenceDate now()
    {
        const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
        return fromUnixSeconds(std::chrono::duration<double>(sinceEpoch).count());
    }

    double unixSeconds() const { return secondsSinceReferenceDate + unixEpochOffsetSeconds; }

    friend bool operator==(const ReferenceDate&, const ReferenceDate&) = default;
    friend auto operator<=>(const ReferenceDate&, const ReferenceDate&) = default;
};

}  // namespace rudodivo
