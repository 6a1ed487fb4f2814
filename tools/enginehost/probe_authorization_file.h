#pragma once

// The readiness probe of rudodivo-enginehost: `--probe-authorization FILE`
// names a JSON object holding the probe part of a configuration,
// "probeAuthorization" (required) and any of "productionID",
// "cloudCommandBoxID" and "fleetDelivery", written as in config.json. Those
// members replace the configuration's in the copy handed to the engine's
// probe session, which takes the authorization only when it is usable; the
// configuration file itself is not changed.

#include <string>

#include "config/admin_config.h"

namespace rudodivo {

// `config` with the file's probe members; throws std::runtime_error with a
// readable text when the file cannot be read, is not a JSON object, has no
// "probeAuthorization", or the result does not decode as a configuration.
AdminConfig withProbeAuthorizationFile(const AdminConfig& config, const std::string& path);

}  // namespace rudodivo
