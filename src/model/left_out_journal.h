#pragma once

// The journal's words for what loading a configuration file left out of it
// (a repeated id or user name, a record past a limit): one line per record
// named, then one that counts them all and says what became of the file.
// They name records by kind, name and id only, never a password.

#include <string>
#include <string_view>
#include <vector>

#include "config/left_out.h"

namespace rudodivo {

// `action` is what read the file ("Loading", "Restoring"), `fileName` the
// file's name, and `afterwards` what became of the file (a sentence, or
// empty). Nothing when nothing was left out.
std::vector<std::string> leftOutJournalLines(std::string_view action, std::string_view fileName, const LeftOut& leftOut,
                                             std::string_view afterwards);

}  // namespace rudodivo
