/*
 * Builds a driver's settings from one configuration, all or nothing: the first test lets the later
 * dereferences rely on filled optionals, and the fleet delivery is only required to exist, not
 * copied.
 */
#include "cloud/cloud_driver_settings.h"

namespace rudodivo {

std::optional<CloudDriverSettings> CloudDriverSettings::from(const AdminConfig& config)
{
    if (!config.productionID || config.productionID->empty() || !config.cloudCommandBoxID ||
        config.cloudCommandBoxID->empty() || !config.fleetDelivery || !config.engineIdentitySeed) {
        return std::nullopt;
    }
    std::optional<EngineIdentity> identity = EngineIdentity::fromSeedBase64(*config.engineIdentitySeed);
    if (!identity)
        return std::nullopt;
    return CloudDriverSettings{*config.productionID, *config.cloudCommandBoxID, std::move(*identity)};
}

}  // namespace rudodivo
