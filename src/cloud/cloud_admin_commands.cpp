/*
 * Binds the shared command driver to admin commands and instantiates it here, as the header's
 * extern template declaration requires.
 */
#include "cloud/cloud_admin_commands.h"

namespace rudodivo {

CloudAdminCommandQueue::Authorized CloudAdminDriverTraits::authorizer(CloudCommandAuthority& authority)
{
    // Captures the authority by reference, so the returned function must not outlive it; the
    // driver's tick() uses it within one call.
    return [&authority](const AdminCommandOrigin& origin) { return authority.authorizesAdminCommand(origin); };
}

bool CloudAdminDriverTraits::submit(CloudCommandAuthority& authority, const Request& request,
                                    const CloudRelayChannel::Submit& submit)
{
    return authority.submitCloudAdminCommand(request.origin, submit);
}

std::unique_ptr<CloudAdminTransport> CloudAdminDriverTraits::relayTransport(const EngineIdentity& identity)
{
    return std::make_unique<CloudAdminRelayTransport>(identity);
}

template class CloudCommandDriver<CloudAdminDriverTraits>;

}  // namespace rudodivo
