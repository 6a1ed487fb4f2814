#pragma once

// What a cloud command driver takes from the configuration, once, at
// creation: the production, this server's command box and the engine's
// signing identity. Later configuration changes do not reach a running
// driver.

#include <optional>
#include <string>

#include "config/admin_config.h"
#include "control_messages/engine_identity.h"

namespace rudodivo {

struct CloudDriverSettings {
    std::string productionID;
    std::string boxID;
    EngineIdentity identity;

    // None unless the configuration names a production and a command box
    // (both not empty), records a fleet delivery, and holds an engine
    // identity seed that makes an identity.
    static std::optional<CloudDriverSettings> from(const AdminConfig& config);
};

}  // namespace rudodivo
