/*
 * Binds the generic command driver to push commands by forwarding its authority checks, submission
 * and transport creation, and holds the one explicit instantiation that the header's extern
 * declaration relies on.
 */
#include "cloud/cloud_push_commands.h"

namespace rudodivo {

CloudPushCommandQueue::Authorized CloudPushDriverTraits::authorizer(CloudCommandAuthority& authority)
{
    // Captures by reference, so the authority must outlive the returned function.
    return [&authority](const SessionCommandOrigin& origin, const std::optional<std::string>& offlineTarget) {
        return authority.authorizesCloudPush(origin, offlineTarget);
    };
}

bool CloudPushDriverTraits::submit(CloudCommandAuthority& authority, const Request& request,
                                   const CloudRelayChannel::Submit& submit)
{
    return authority.submitCloudPushCommand(request.origin, request.offlineTarget, submit);
}

std::unique_ptr<CloudPushTransport> CloudPushDriverTraits::relayTransport(const EngineIdentity& identity)
{
    return std::make_unique<CloudPushRelayTransport>(identity);
}

template class CloudCommandDriver<CloudPushDriverTraits>;

}  // namespace rudodivo
