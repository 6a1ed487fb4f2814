/*
 * Keeps named values in one JSON object on disk with no copy in memory: a getter parses the file
 * anew, and a change reads the object, edits it and writes the whole of it back. Two writers at
 * once could therefore lose a change. The two file helpers turn exceptions into an empty object or
 * false, so callers see no throw from reading or writing.
 */
#include "model/user_defaults.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <exception>
#include <system_error>

#include "config/admin_config_store.h"
#include "config/server_data_directory.h"

namespace rudodivo {

namespace {

nlohmann::json readDefaultsObject(const std::filesystem::path& file)
{
    try {
        nlohmann::json object = nlohmann::json::parse(AdminConfigStore::readBoundedData(file));
        return object.is_object() ? object : nlohmann::json::object();
    } catch (const std::exception&) {
        return nlohmann::json::object();
    }
}

bool writeDefaultsObject(const std::filesystem::path& file, const nlohmann::json& object)
{
    try {
        std::error_code ignored;
        // True only when a folder was really made, so one that already exists keeps its mode. An
        // error is left for the write below to run into.
        if (std::filesystem::create_directories(file.parent_path(), ignored)) {
            ::chmod(file.parent_path().c_str(), 0700);
        }
        // dump() throws on text that is not valid UTF-8; that happens before the write begins, so
        // the old file stays and the result is false.
        AdminConfigStore::writeOwnerOnly(object.dump(2) + "\n", file);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::filesystem::path UserDefaults::defaultsFile(const std::filesystem::path& configHome)
{
    return configHome / serverDataFolderName / "defaults.json";
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<std::string> UserDefaults::string(std::string_view key) const
{
    const nlohmann::json object = readDefaultsObject(file_);
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const
{
    const nlohmann::json object = readDefaultsObject(file_);
    const auto found = object.find(key);
    // Nothing is converted: a stored 1 or "true" gives none.
    if (found == object.end() || !found->is_boolean()) {
        return std::nullopt;
    }
    return found->get<bool>();
}

bool UserDefaults::set(std::string_view key, const std::string& value) const
{
    nlohmann::json object = readDefaultsObject(file_);
    object[std::string(key)] = value;
    return writeDefaultsObject(file_, object);
}

bool UserDefaults::set(std::string_view key, bool value) const
{
    nlohmann::json object = readDefaultsObject(file_);
    object[std::string(key)] = value;
    return writeDefaultsObject(file_, object);
}

bool UserDefaults::remove(std::string_view key) const
{
    nlohmann::json object = readDefaultsObject(file_);
    // An absent key is already success, and no file is created or rewritten for it.
    if (!object.contains(key)) {
        return true;
    }
    object.erase(std::string(key));
    return writeDefaultsObject(file_, object);
}

}  // namespace rudodivo
