// Configuration edits that consoles ask for through the engine: an admin's
// user settings and password changes, and push-device registrations; and
// the forgetting of a device the push service no longer accepts. They go
// through the single update path, which this model does not have yet, so
// for now they change nothing.

#include "model/server_model.h"

namespace rudodivo {

void ServerModel::applyAdminUserConfig(const std::string& target, MediaDispatcher::AdminUserCommand command, int param,
                                       const std::string& by)
{
    (void)target;
    (void)command;
    (void)param;
    (void)by;
}

void ServerModel::changePassword(const std::string& target, const std::string& password, const std::string& by)
{
    (void)target;
    (void)password;
    (void)by;
}

void ServerModel::registerPushDevice(const std::string& username, MediaDispatcher::PushPlatform platform,
                                     const std::string& token)
{
    (void)username;
    (void)platform;
    (void)token;
}

void ServerModel::forgetPushDevice(const Uuid& account, const UserAccount::PushDevice& device,
                                   const std::string& reason)
{
    (void)account;
    (void)device;
    (void)reason;
}

}  // namespace rudodivo
