#pragma once

// The folder that holds the server's own files (config.json and its backup,
// the Logs folder): "Korvel Rudodivo Server" inside the user's data folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rudodivo {

inline constexpr std::string_view serverDataFolderName = "Korvel Rudodivo Server";

// $XDG_DATA_HOME/Korvel Rudodivo Server, or ~/.local/share/Korvel Rudodivo
// Server when XDG_DATA_HOME is unset, empty or relative. The home folder is
// $HOME, else the account's home from the user database.
std::filesystem::path serverDataDirectory();

// The same rule on given values (nullopt: variable unset); for tests and
// callers that read the environment themselves.
std::filesystem::path serverDataDirectory(const std::optional<std::string>& xdgDataHome,
                                          const std::optional<std::string>& home);

}  // namespace rudodivo
