#pragma once

// The configuration a headless server starts with, until the model's own
// start-up takes over loading: config.json (or its backup) from the data
// folder, the factory configuration when there is none or none is
// readable, and an engine identity created and saved when it has none.

#include <filesystem>

#include "config/admin_config.h"

namespace rudodivo {

AdminConfig loadHeadlessConfig(const std::filesystem::path& dataDirectory);

}  // namespace rudodivo
