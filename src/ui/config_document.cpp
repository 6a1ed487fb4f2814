/*
 * Picks configuration documents out of a list of paths by extension alone, without looking at the
 * files.
 */
#include "ui/config_document.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace rudodivo::ui {

bool isConfigDocument(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    // A bare ".kvrudodivo" ends here, since a leading dot starts no extension.
    if (extension.empty())
        return false;
    extension.erase(0, 1);  // the dot
    // std::tolower is undefined for most negative values, hence the unsigned char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == configDocumentExtension;
}

std::optional<std::string> firstConfigDocument(const std::vector<std::string>& paths)
{
    const auto found = std::find_if(paths.begin(), paths.end(), isConfigDocument);
    if (found == paths.end())
        return std::nullopt;
    return *found;
}

}  // namespace rudodivo::ui
