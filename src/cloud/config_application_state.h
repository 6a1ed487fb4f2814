#pragma once

// Which fleet configuration delivery (revision and id, from a cloud control
// plane) the server has applied last, and since when the engine runs. The
// cloud command drivers read the applied revision to know when a committed
// command has taken effect; the same facts can be published as a small
// owner-only JSON report:
//
//   {"at":<seconds>,"startedAt":<seconds>,"applied":{"revision":12,"id":"…"}}
//
// (compact, in this order; "applied" only when a delivery is recorded; times
// in seconds since 1970 with fractions).
//
// Threads: one shared object; every call may come from any thread (a lock
// guards the recorded delivery).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/wall_clock.h"
#include "config/admin_config.h"
#include "config/fleet_config_delivery.h"
#include "platform/lock.h"

namespace rudodivo {

class ConfigApplicationState final {
public:
    struct Report {
        double at = 0;
        double startedAt = 0;
        std::optional<FleetConfigDelivery> applied;

        std::string encoded() const;
        // Throws DecodingError when "at" or "startedAt" is missing, or an
        // "applied" lacks its "revision" or "id".
        static Report decode(std::string_view json);
        friend bool operator==(const Report&, const Report&) = default;
    };

    // `startedAt` in seconds since 1970; `clock` dates published reports.
    ConfigApplicationState(const AdminConfig& initial, double startedAt, WallClock clock = systemWallClockNow);

    ConfigApplicationState(const ConfigApplicationState&) = delete;
    ConfigApplicationState& operator=(const ConfigApplicationState&) = delete;

    // Records `config` as the configuration now applied (its delivery may be none).
    void didApply(const AdminConfig& config);
    // The facts as of `at` (seconds since 1970).
    Report report(double at) const;
    // Writes the report as of now to `file`, atomically and owner-only (mode
    // 0600, also over an existing file of another mode). Throws FileError;
    // the file is then left as it was.
    void publish(const std::filesystem::path& file) const;

private:
    const double startedAt_;
    const WallClock clock_;
    mutable Lock lock_;
    std::optional<FleetConfigDelivery> applied_;
};

}  // namespace rudodivo
