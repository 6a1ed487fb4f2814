#pragma once

namespace rudodivo::link::KorvelKeepaliveStagePolicy {

// How long a connection has gone without hearing its peer, in stages.
enum class Stage {
    healthy,
    unstable,
    degraded,
    warning,
    critical,
    dead
};

// Lower edges of the stages, seconds of silence. A minute of silence ends
// the connection.
inline constexpr double unstableSeconds = 5;
inline constexpr double degradedSeconds = 10;
inline constexpr double warningSeconds = 20;
inline constexpr double criticalSeconds = 40;
inline constexpr double hardDisconnectSeconds = 60;

// Pure; any thread. A value that is not a number is `dead`.
Stage stage(double elapsedSeconds) noexcept;
constexpr bool shouldHardDisconnect(Stage stage) noexcept
{
    return stage == Stage::dead;
}

}  // namespace rudodivo::link::KorvelKeepaliveStagePolicy
