#pragma once

// A configuration for load tests: the factory configuration with the load
// generator's N enabled operator accounts spread over party lines. Party
// line g (of LoadOptions::groups) is a channel on slot 1 of a group of its
// own; console i (1-based) belongs to party line (i - 1) mod groups: that
// group is the only one it may use and its startup group, and it may talk
// and listen on that party line's channel only. The talkers of a party
// line are thus heard by its listeners and by no one else, as on a real
// production's party lines.
//
// The passwords are stored as plain text, which the server compares byte
// for byte, so that hundreds of logins cost no key derivation; it is meant
// for test servers only.

#include <string>

#include "config/admin_config.h"
#include "load_options.h"

namespace rudodivo {

AdminConfig loadAccountsConfig(const LoadOptions& options);

// Writes loadAccountsConfig(options) to `path`; throws std::runtime_error.
void writeLoadAccountsConfig(const std::string& path, const LoadOptions& options);

}  // namespace rudodivo
