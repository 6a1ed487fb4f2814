#pragma once

// The transports of cloud commands to the local relay service: one attempt
// per send(): build the signed frame, connect, let the caller authorise the
// submission (it runs the write under its own lock, if it holds one), write,
// read one reply frame (at most 6 s), decode it, close. Every outcome is one
// reply: no frame is refused (at once, on the caller's thread); no relay, an
// untrusted relay, a frame not written wholly, no reply or a malformed one
// is retry; a submission the caller refuses is refused.
//
// Ownership and threads: the command drivers own a transport. Attempts run
// one after another on the transport's own queue, where the authoriser and
// the completion are called; an attempt already queued completes even when
// the transport is released (its queue finishes queued work, within 5 s).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/cloud_relay_reply.h"
#include "control_messages/engine_identity.h"
#include "platform/serial_queue.h"

namespace rudodivo {

// The attempt both transports make.
class CloudRelayChannel final {
public:
    using Submit = std::function<void()>;
    // True when the caller authorised the submission and ran `submit`.
    using Authorize = std::function<bool(const Submit& submit)>;
    struct Outcome {
        enum class Kind : uint8_t {
            refused,
            retry,
            received,
        };
        Kind kind = Kind::retry;
        std::vector<uint8_t> frame;  // received only
    };

    CloudRelayChannel(std::string queueLabel, std::string socketPath);

    void attempt(std::vector<uint8_t> frame, Authorize authorize, std::function<void(const Outcome&)> finish);

private:
    const std::string socketPath_;
    std::unique_ptr<SerialQueue> queue_;
};

// What the admin command driver sends through (a CloudAdminRelayTransport,
// or a test's stand-in): one attempt per send, completion called exactly once.
class CloudAdminTransport {
public:
    virtual ~CloudAdminTransport() = default;
    virtual void send(CloudRelayRequest request, CloudRelayChannel::Authorize authorize,
                      std::function<void(CloudAdminReply)> completion) = 0;
};

// The push command driver's twin of CloudAdminTransport.
class CloudPushTransport {
public:
    virtual ~CloudPushTransport() = default;
    virtual void send(CloudRelayRequest request, CloudRelayChannel::Authorize authorize,
                      std::function<void(CloudPushReply)> completion) = 0;
};

class CloudAdminRelayTransport final : public CloudAdminTransport {
public:
    static constexpr const char* defaultSocketPath = "/run/korvel-engine-admin/relay.sock";

    CloudAdminRelayTransport(EngineIdentity identity, std::string socketPath = defaultSocketPath);

    // The signed "KVAR1" frame; nothing for an empty body or one over 4096 bytes.
    std::optional<std::vector<uint8_t>> packet(const CloudRelayRequest& request) const;
    void send(CloudRelayRequest request, CloudRelayChannel::Authorize authorize,
              std::function<void(CloudAdminReply)> completion) override;

private:
    const EngineIdentity identity_;
    CloudRelayChannel channel_;
};

class CloudPushRelayTransport final : public CloudPushTransport {
public:
    CloudPushRelayTransport(EngineIdentity identity,
                            std::string socketPath = CloudAdminRelayTransport::defaultSocketPath);

    // The signed "KVPR1" frame; nothing for an empty body or one over 4096 bytes.
    std::optional<std::vector<uint8_t>> packet(const CloudRelayRequest& request) const;
    void send(CloudRelayRequest request, CloudRelayChannel::Authorize authorize,
              std::function<void(CloudPushReply)> completion) override;

private:
    const EngineIdentity identity_;
    CloudRelayChannel channel_;
};

}  // namespace rudodivo
