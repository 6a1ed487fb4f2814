#pragma once

// What a relayed cloud command came to, as the command queues take it, and
// the decoders that read it from the cloud's HTTP status and JSON body.
//
//   admin  committed(revision): the cloud committed the configuration
//          command as the next revision; retry; conflict (another change
//          came first); refused
//   push   retry; finished; refused
//
// 429 and 5xx mean retry; every reply that does not read exactly as
// expected is refused. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace rudodivo {

// The request fields a relay reads: the command's identifier, its JSON body
// and, for admin commands, the revision it was written against.
struct CloudRelayRequest {
    std::string id;
    std::string body;
    int64_t expectedRevision = 0;
};

struct CloudAdminReply {
    enum class Kind : uint8_t {
        committed,
        retry,
        conflict,
        refused,
    };
    Kind kind = Kind::refused;
    int64_t revision = 0;  // committed only

    static CloudAdminReply committed(int64_t revision) { return {Kind::committed, revision}; }
    static CloudAdminReply retry() { return {Kind::retry, 0}; }
    static CloudAdminReply conflict() { return {Kind::conflict, 0}; }
    static CloudAdminReply refused() { return {Kind::refused, 0}; }
    friend bool operator==(const CloudAdminReply&, const CloudAdminReply&) = default;
};

enum class CloudPushReply : uint8_t {
    retry,
    finished,
    refused,
};

// Admin: 200 with a receipt {"ok":true,"id":<the request's>,"status":
// "committed" or "replayed","revision":<expected + 1>} is committed; 409
// with {"error":"conflict"} is a conflict.
CloudAdminReply cloudAdminReply(const CloudRelayRequest& request, std::optional<std::span<const uint8_t>> data,
                                std::optional<int> status);
// Push: 200 with {"ok":true,"id":<the request's>,"status":"registered",
// "accepted" or "replayed"} is finished.
CloudPushReply cloudPushReply(const CloudRelayRequest& request, std::optional<std::span<const uint8_t>> data,
                              std::optional<int> status);

}  // namespace rudodivo
