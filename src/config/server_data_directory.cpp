/*
 * Works out the folders for the server's data and the user's configuration from values passed in,
 * and looks up the home folder in the user database. The two path functions only build paths: they
 * read no environment variable and create nothing.
 */
#include "config/server_data_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace rudodivo {

std::optional<std::string> accountHomeFolder()
{
    // sysconf gives -1 when it has no fixed limit to suggest, hence the 16384 bytes.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry is no error: getpwuid_r then returns 0 and leaves `found` null, so both are
    // tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::nullopt;
    }
    // `pw_dir` points into `buffer`, which ends with this call, so the text is copied out.
    return std::string(found->pw_dir);
}

std::filesystem::path serverDataDirectory(const std::optional<std::string>& xdgDataHome,
                                          const std::optional<std::string>& home)
{
    // Relative values are invalid for XDG variables and are ignored.
    if (xdgDataHome && !xdgDataHome->empty() && std::filesystem::path(*xdgDataHome).is_absolute()) {
        return std::filesystem::path(*xdgDataHome) / serverDataFolderName;
    }
    const std::string homeFolder = home.value_or(std::string());
    return std::filesystem::path(homeFolder) / ".local" / "share" / serverDataFolderName;
}

std::filesystem::path userConfigHome(const std::optional<std::string>& xdgConfigHome,
                                     const std::optional<std::string>& home)
{
    if (xdgConfigHome && !xdgConfigHome->empty() && std::filesystem::path(*xdgConfigHome).is_absolute()) {
        return std::filesystem::path(*xdgConfigHome);
    }
    return std::filesystem::path(home.value_or(std::string())) / ".config";
}

}  // namespace rudodivo
