#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/native_secure_frame.h"

namespace rudodivo::link::ConnectionEncryptionKey {

// The stream key both consoles of a link derive from the password they
// share, so that nothing about the key crosses the network. Kept as the
// peers expect it: HKDF-SHA256 over the normalised password with a fixed,
// public salt, so its strength is the password's. Pure; any thread. The
// password is never logged here.

// The password without Unicode white space and line breaks at either end,
// in lower case by the full Unicode mapping, independent of locale.
std::string normalise(std::string_view password);

// None for a password that normalises to the empty text (an unencrypted
// stream).
std::optional<LinkKey> derive(std::string_view password);

}  // namespace rudodivo::link::ConnectionEncryptionKey
