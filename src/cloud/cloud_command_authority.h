#pragma once

// Who decides whether an operator's cloud command may still go out: the
// media server's live sessions, checked under its network lock. The drivers
// ask it when the queue moves a command and again when the frame is written
// (the submit variants run the write under that same lock, so the sessions
// cannot change between the check and the write).
//
// Threads: the drivers call it on their own queue (authorizes…) and on the
// relay transport's queue (submit…).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "accounts/session.h"

namespace rudodivo {

class UDPMediaServer;

class CloudCommandAuthority {
public:
    virtual ~CloudCommandAuthority() = default;

    virtual bool authorizesAdminCommand(const AdminCommandOrigin& origin) = 0;
    // Runs `submit` only when authorised, and before releasing the lock the
    // check was made under; returns whether it was authorised.
    virtual bool submitCloudAdminCommand(const AdminCommandOrigin& origin, const std::function<void()>& submit) = 0;
    // `offlineTarget`: an alert's target; none for a token registration.
    virtual bool authorizesCloudPush(const SessionCommandOrigin& origin,
                                     const std::optional<std::string>& offlineTarget) = 0;
    virtual bool submitCloudPushCommand(const SessionCommandOrigin& origin,
                                        const std::optional<std::string>& offlineTarget,
                                        const std::function<void()>& submit) = 0;
};

// The media server as the authority, held weakly: once the server is gone
// every check is false and nothing is submitted.
class MediaServerCloudAuthority final : public CloudCommandAuthority {
public:
    explicit MediaServerCloudAuthority(std::weak_ptr<UDPMediaServer> server) : server_(std::move(server)) {}

    bool authorizesAdminCommand(const AdminCommandOrigin& origin) override;
    bool submitCloudAdminCommand(const AdminCommandOrigin& origin, const std::function<void()>& submit) override;
    bool authorizesCloudPush(const SessionCommandOrigin& origin,
                             const std::optional<std::string>& offlineTarget) override;
    bool submitCloudPushCommand(const SessionCommandOrigin& origin, const std::optional<std::string>& offlineTarget,
                                const std::function<void()>& submit) override;

private:
    const std::weak_ptr<UDPMediaServer> server_;
};

}  // namespace rudodivo
