#pragma once

// The cloud admin command relay: admin commands about another user's
// settings or password (engine events) go to the local relay service, which
// has the cloud commit each as the next fleet configuration revision; a
// command is done once the server has applied that revision. Log lines
// begin with "Cloud admin".
//
// Library code: the application creates no driver; its creator decides
// where engine events come from and where the lines go (CloudCommandDriver
// says who calls what on which thread).

#include <memory>

#include "cloud/cloud_admin_command_queue.h"
#include "cloud/cloud_command_driver.h"

namespace rudodivo {

struct CloudAdminDriverTraits {
    using Queue = CloudAdminCommandQueue;
    using Request = CloudAdminRequest;
    using Reply = CloudAdminReply;
    using Transport = CloudAdminTransport;

    static constexpr const char* queueLabel = "rudodivo.cloud-admin-commands";
    // Events waiting for the driver's queue: a burst of admin commands is a
    // few at a time, and the command queue holds 64 anyway.
    static constexpr std::size_t ingressLimit = 64;
    static constexpr const char* finishedPrefix = "Cloud admin: ";
    static constexpr const char* refusedOrFullLine = "Cloud admin command refused or queue full";
    static constexpr const char* replyRefusedLine = "Cloud admin command refused by control plane";

    static Queue::Authorized authorizer(CloudCommandAuthority& authority);
    static bool submit(CloudCommandAuthority& authority, const Request& request,
                       const CloudRelayChannel::Submit& submit);
    static int64_t expectedRevision(const Request& request) { return request.expectedRevision; }
    static bool isRefused(const Reply& reply) { return reply.kind == Reply::Kind::refused; }
    static std::unique_ptr<Transport> relayTransport(const EngineIdentity& identity);
};

extern template class CloudCommandDriver<CloudAdminDriverTraits>;
using CloudAdminCommands = CloudCommandDriver<CloudAdminDriverTraits>;

}  // namespace rudodivo
