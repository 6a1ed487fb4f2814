#pragma once

// Wakes an offline operator's registered device through the outside push
// service: one HTTPS POST of {"platform": <number>, "token": <device
// token>, "callerName": <who calls>} as JSON to the configured endpoint,
// with the deployment's credential as a bearer token. The service answers
// 2xx when it took the request, 410 (with an optional {"reason": text})
// when the device is gone for good, anything else for a failure.
//
// The device token and the credential are secrets: nothing here logs them,
// and no error text carries them.
//
// Threads: wake() blocks its thread for up to the total time-out (15 s by
// default), so the caller runs it on a worker thread; it touches no shared
// state. decodeReply() is pure.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "port_check/port_check_cancellation.h"

namespace rudodivo {

// Where the push service is and how to reach it. Unconfigured (no endpoint)
// by default: every wake then fails with notConfigured.
struct PushWakerSettings {
    // The full URL requests are POSTed to; none: no push service.
    std::optional<std::string> endpointURL;
    // A file holding the credential (surrounding whitespace ignored), read
    // at each wake so that a rotated credential takes effect at once; none:
    // requests go without one.
    std::optional<std::filesystem::path> credentialFile;
    // Whether a plain "http" endpoint is allowed (loopback tests only).
    bool allowPlainHTTP = false;
    // A file of trusted certificate authorities in place of the system's.
    std::optional<std::string> certificateAuthorityFile;
    // A request with no bytes moved for this long fails as timed out; so
    // does one that takes longer than `totalTimeout` in all.
    std::chrono::milliseconds requestTimeout{12'000};
    std::chrono::milliseconds totalTimeout{15'000};
};

// Why a wake failed, with the words the journal shows after
// "could not wake <user>'s <kind>: ".
struct PushWakeError {
    enum class Kind : uint8_t {
        notConfigured,         // no endpoint in the settings
        credentialUnreadable,  // the credential file cannot be read
        transport,             // no connection, TLS failure, bad URL, ...
        timedOut,              // no answer in time
        refused,               // an answer other than 2xx or 410
    };

    Kind kind = Kind::transport;
    long status = 0;     // the HTTP status of `refused`
    std::string detail;  // the transport's own words, where there are some

    std::string description() const;

    friend bool operator==(const PushWakeError&, const PushWakeError&) = default;
};

struct PushWakeAccepted {
    friend bool operator==(const PushWakeAccepted&, const PushWakeAccepted&) = default;
};
// The service says the device can never be woken again (HTTP 410).
struct PushDeviceGone {
    std::optional<std::string> reason;  // the answer's "reason", when it has a non-empty one
    friend bool operator==(const PushDeviceGone&, const PushDeviceGone&) = default;
};

using PushWakeOutcome = std::variant<PushWakeAccepted, PushDeviceGone, PushWakeError>;

struct PushWaker {
    PushWaker() = delete;

    // The service's answers are short; a longer body is cut (only a 410's
    // reason is read from it).
    static constexpr std::size_t maxReplyBytes = 16'384;

    // The JSON request body.
    static std::string requestBody(std::uint8_t platform, std::string_view token, std::string_view callerName);

    // What an answer means: 2xx accepted, 410 gone (its reason read when the
    // body is a JSON object with a non-empty "reason" text), else refused.
    static PushWakeOutcome decodeReply(long status, std::string_view body);

    // Sends one wake request and decodes the answer.
    static PushWakeOutcome wake(const PushWakerSettings& settings, std::uint8_t platform, std::string_view token,
                                std::string_view callerName, PortCheckCancellation* cancellation = nullptr);
};

}  // namespace rudodivo
