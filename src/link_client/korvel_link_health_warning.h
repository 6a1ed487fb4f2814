#pragma once

#include <string_view>

namespace rudodivo::link::KorvelLinkHealthWarning {

// Whether a link health warning with this reason stays up until the user
// acts: a reason about the password, the connection or client name, the
// endpoint, decryption or encryption is sticky, unless it says it is
// waiting. Case-insensitive containment; UTF-8; pure; any thread.
bool isSticky(std::string_view reason);

}  // namespace rudodivo::link::KorvelLinkHealthWarning
