#pragma once

// A configuration for load tests: the factory configuration with the load
// generator's N enabled operator accounts. Their passwords are stored as
// plain text, which the server compares byte for byte, so that hundreds of
// logins cost no key derivation; it is meant for test servers only.

#include <string>

#include "load_options.h"

namespace rudodivo {

// Writes the configuration to `path`; throws std::runtime_error.
void writeLoadAccountsConfig(const std::string& path, const LoadOptions& options);

}  // namespace rudodivo
