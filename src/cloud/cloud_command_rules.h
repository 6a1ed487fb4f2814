#pragma once

// Rules both cloud command queues follow: times, windows, revisions and
// command identifiers.
//
// Times are signed 64-bit wall-clock milliseconds since 1970-01-01 UTC. Every
// sum and difference of times here is checked, so times near the ends of the
// range (a clock set far off, or a test's extreme values) neither overflow
// nor wrap: a window that cannot be computed is closed, a later time that
// does not fit is the largest time.
//
// Pure functions; any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace rudodivo::CloudCommandRules {

// A command may be dated this far after the time it is looked at (the
// clock stepped back a little since it was issued) and still be valid.
inline constexpr int64_t futureSlackMs = 5000;
// A command answered `retry` goes out again no sooner than this.
inline constexpr int64_t retryDelayMs = 1000;
// The largest revision a command can be written against: revisions travel
// as JSON numbers, exact in a double only up to 2^53, and the committed
// revision (one more) must stay exact too.
inline constexpr int64_t maxUsableRevision = (int64_t{1} << 53) - 2;
// Command bodies and relay frames carry at most this many bytes.
inline constexpr std::size_t maxBodyBytes = 4096;

// Milliseconds since 1970, truncated toward zero.
int64_t milliseconds(std::chrono::system_clock::time_point time);

// Whether a command issued at `issuedAt` with `lifetime` is valid at `now`:
// issuedAt - 5000 <= now and now - issuedAt < lifetime.
bool isValid(int64_t issuedAt, int64_t lifetime, int64_t now);

// `at` + `delay`, or the largest time when that does not fit.
int64_t later(int64_t at, int64_t delay);

// Whether a revision may be the one a command is written against.
bool isUsableRevision(int64_t revision);

// The first members of every command body, in this order: "id",
// "productionID", "boxID", "expectedRevision", "actor" (the user name) and
// "sessionID" (decimal digits in a string: 64-bit identifiers do not fit a
// JSON number exactly).
nlohmann::ordered_json commandHeader(const std::string& id, const std::string& productionID, const std::string& boxID,
                                     int64_t expectedRevision, const std::string& actor, uint64_t sessionID);

// The compact JSON text of a command body; nothing when it is empty, longer
// than 4096 bytes or holds text that is not well-formed UTF-8 (refused
// rather than repaired: a repaired password or token would silently be
// another one).
std::optional<std::string> encodeBody(const nlohmann::ordered_json& body);

// A fresh random UUID in lower-case text (36 characters with hyphens).
std::string newCommandID();

}  // namespace rudodivo::CloudCommandRules
