#pragma once

// Configuration documents handed to the application (on its command line or
// forwarded from a second launch): exported configurations end in
// ".kvrudodivo", in any case. Any thread.

#include <optional>
#include <string>
#include <vector>

#include "model/file_choosers.h"  // configDocumentExtension

namespace rudodivo::ui {

// Whether `path`'s extension, lower-cased, is "kvrudodivo".
bool isConfigDocument(const std::string& path);

// The first path in the list that is a configuration document; the others,
// also later documents, are ignored.
std::optional<std::string> firstConfigDocument(const std::vector<std::string>& paths);

}  // namespace rudodivo::ui
