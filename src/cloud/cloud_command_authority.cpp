/*
 * Answers each authorisation question by locking the weak server reference for one call and
 * forwarding the arguments, with false as the answer once the server is gone.
 */
#include "cloud/cloud_command_authority.h"

#include "server/udp_media_server.h"

namespace rudodivo {

bool MediaServerCloudAuthority::authorizesAdminCommand(const AdminCommandOrigin& origin)
{
    // The local shared_ptr keeps the server alive until the call returns, even if its last other
    // owner releases it meanwhile.
    const std::shared_ptr<UDPMediaServer> server = server_.lock();
    return server && server->authorizesAdminCommand(origin);
}

bool MediaServerCloudAuthority::submitCloudAdminCommand(const AdminCommandOrigin& origin,
                                                        const std::function<void()>& submit)
{
    // False covers both a vanished server and a refusal; with no server, submit is not run.
    const std::shared_ptr<UDPMediaServer> server = server_.lock();
    return server && server->submitCloudAdminCommand(origin, submit);
}

bool MediaServerCloudAuthority::authorizesCloudPush(const SessionCommandOrigin& origin,
                                                    const std::optional<std::string>& offlineTarget)
{
    // An empty offlineTarget is passed on as it is, leaving the server to tell the two cases
    // apart.
    const std::shared_ptr<UDPMediaServer> server = server_.lock();
    return server && server->authorizesCloudPush(origin, offlineTarget);
}

bool MediaServerCloudAuthority::submitCloudPushCommand(const SessionCommandOrigin& origin,
                                                       const std::optional<std::string>& offlineTarget,
                                                       const std::function<void()>& submit)
{
    const std::shared_ptr<UDPMediaServer> server = server_.lock();
    return server && server->submitCloudPushCommand(origin, offlineTarget, submit);
}

}  // namespace rudodivo
