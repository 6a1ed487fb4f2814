#pragma once

// The cloud push command relay: push token registrations and alerts for
// operators with no session (engine events) go to the local relay service,
// which has the cloud register the token or wake the operator's devices.
// Each command is checked against the media server's live sessions when the
// queue moves it and again when its frame is written. Log lines begin with
// "Cloud push".
//
// Library code: the application creates no driver; its creator decides
// where engine events come from and where the lines go (CloudCommandDriver
// says who calls what on which thread).

#include <memory>

#include "cloud/cloud_command_driver.h"
#include "cloud/cloud_push_command_queue.h"

namespace rudodivo {

struct CloudPushDriverTraits {
    using Queue = CloudPushCommandQueue;
    using Request = CloudPushRequest;
    using Reply = CloudPushReply;
    using Transport = CloudPushTransport;

    static constexpr const char* queueLabel = "rudodivo.cloud-push-commands";
    // Events waiting for the driver's queue: as many as the command queue holds.
    static constexpr std::size_t ingressLimit = 512;
    static constexpr const char* finishedPrefix = "Cloud push: ";
    static constexpr const char* refusedOrFullLine = "Cloud push command refused or queue full";
    static constexpr const char* replyRefusedLine = "Cloud push command refused";

    static Queue::Authorized authorizer(CloudCommandAuthority& authority);
    static bool submit(CloudCommandAuthority& authority, const Request& request,
                       const CloudRelayChannel::Submit& submit);
    static int64_t expectedRevision(const Request&) { return 0; }
    static bool isRefused(Reply reply) { return reply == Reply::refused; }
    static std::unique_ptr<Transport> relayTransport(const EngineIdentity& identity);
};

extern template class CloudCommandDriver<CloudPushDriverTraits>;
using CloudPushCommands = CloudCommandDriver<CloudPushDriverTraits>;

}  // namespace rudodivo
