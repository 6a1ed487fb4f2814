#pragma once

// The folder that holds the server's own files (config.json and its backup,
// the Logs folder): "Korvel Rudodivo Server" inside the user's data folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rudodivo {

inline constexpr std::string_view serverDataFolderName = "Korvel Rudodivo Server";

// $XDG_DATA_HOME/Korvel Rudodivo Server, or <home>/.local/share/Korvel
// Rudodivo Server when XDG_DATA_HOME is unset, empty or relative (nullopt:
// variable unset). The deployment settings pass the values of XDG_DATA_HOME
// and HOME, with HOME from accountHomeFolder() when it is unset or empty.
std::filesystem::path serverDataDirectory(const std::optional<std::string>& xdgDataHome,
                                          const std::optional<std::string>& home);

// The user's configuration folder (autostart entries, user defaults):
// $XDG_CONFIG_HOME, or <home>/.config when it is unset, empty or relative.
std::filesystem::path userConfigHome(const std::optional<std::string>& xdgConfigHome,
                                     const std::optional<std::string>& home);

// The account's home folder from the user database; none when it has none.
std::optional<std::string> accountHomeFolder();

}  // namespace rudodivo
