#pragma once

// A configuration store's folder set up file by file for the store's tests,
// and the names and summaries they check it by.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/uuid.h"
#include "config/admin_config_store.h"
#include "store_test_support.h"

namespace rudodivo::testing {

// True for `stem` + `infix` + yyyy-MM-ddTHH-mm-ssZ + "-" + upper-case UUID +
// ".json".
inline bool isKeptCopyName(std::string_view name, std::string_view stem, std::string_view infix)
{
    const std::string prefix = std::string(stem) + std::string(infix);
    constexpr std::string_view timeShape = "dddd-dd-ddTdd-dd-ddZ";
    constexpr std::string_view suffix = ".json";
    if (name.size() != prefix.size() + timeShape.size() + 1 + Uuid::textLength + suffix.size() ||
        !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view time = name.substr(prefix.size(), timeShape.size());
    for (std::size_t i = 0; i < timeShape.size(); ++i) {
        const bool matches = timeShape[i] == 'd' ? (time[i] >= '0' && time[i] <= '9') : time[i] == timeShape[i];
        if (!matches) {
            return false;
        }
    }
    const std::string_view id = name.substr(prefix.size() + timeShape.size() + 1, Uuid::textLength);
    const std::optional<Uuid> parsed = Uuid::fromString(id);
    return name[prefix.size() + timeShape.size()] == '-' && parsed && parsed->uuidString() == id;
}

// A damaged file moved aside: `stem` + ".corrupt-" + time + "-" + UUID + ".json".
inline bool isQuarantineName(std::string_view name, std::string_view stem)
{
    return isKeptCopyName(name, stem, ".corrupt-");
}

// What a test puts in place of a file.
enum class FileState {
    valid,
    missing,
    corrupt,
    unreadable
};

// One store in its own temporary folder, with three distinct configurations:
// P (what a good configuration file holds), B (what a good backup holds) and
// N (what a save writes).
struct Scene {
    TemporaryFolder temp;
    std::filesystem::path dir = temp.path();
    AdminConfig p = configNamed("primary");
    AdminConfig b = configNamed("backup", 1);
    AdminConfig n = configNamed("new", 2);
    std::string pBytes = AdminConfigStore::encoded(p);
    std::string bBytes = AdminConfigStore::encoded(b);
    std::string nBytes = AdminConfigStore::encoded(n);
    std::string junk = "this is not JSON";

    std::filesystem::path primary() const { return dir / "config.json"; }
    std::filesystem::path backup() const { return dir / "config.json.bak"; }

    void place(const std::filesystem::path& file, FileState state, const std::string& validBytes) const
    {
        switch (state) {
        case FileState::valid:
            writeBytes(file, validBytes);
            break;
        case FileState::missing:
            break;
        case FileState::corrupt:
            writeBytes(file, junk);
            break;
        case FileState::unreadable:
            // A folder opens but cannot be read (EISDIR), and a rename onto
            // it fails: a failing file even for root.
            std::filesystem::create_directory(file);
            writeBytes(file / "inside", "x");
            break;
        }
    }

    void place(FileState primaryState, FileState backupState) const
    {
        place(primary(), primaryState, pBytes);
        place(backup(), backupState, bBytes);
    }

    // Every entry of the folder as "<name class>=<content>", sorted: names are
    // config.json, config.json.bak, config.corrupt (a quarantined
    // configuration file), config.json.corrupt (a quarantined backup) or the
    // raw name; contents are P, B, N, junk, dir or ?.
    std::vector<std::string> summary() const
    {
        std::vector<std::string> entries;
        for (const std::string& name : folderNames(dir)) {
            std::string nameClass = name;
            if (isQuarantineName(name, "config")) {
                nameClass = "config.corrupt";
            } else if (isQuarantineName(name, "config.json")) {
                nameClass = "config.json.corrupt";
            }
            entries.push_back(nameClass + "=" + contentTag(dir / name));
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    std::string contentTag(const std::filesystem::path& file) const
    {
        if (std::filesystem::is_directory(file)) {
            return "dir";
        }
        const std::string bytes = readBytes(file);
        if (bytes == pBytes) {
            return "P";
        }
        if (bytes == bBytes) {
            return "B";
        }
        if (bytes == nBytes) {
            return "N";
        }
        if (bytes == junk) {
            return "junk";
        }
        return "?";
    }
};

// The entries in ascending order.
inline std::vector<std::string> sorted(std::vector<std::string> entries)
{
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The server name of the configuration a load returned ("" when none).
inline std::string serverNameOf(const AdminConfigStore::LoadResult& result)
{
    if (const auto* loaded = std::get_if<AdminConfigStore::Loaded>(&result)) {
        return loaded->config.serverName;
    }
    if (const auto* recovered = std::get_if<AdminConfigStore::RecoveredFromBackup>(&result)) {
        return recovered->config.serverName;
    }
    if (const auto* recovered = std::get_if<AdminConfigStore::RecoveredMissingPrimary>(&result)) {
        return recovered->config.serverName;
    }
    return "";
}

}  // namespace rudodivo::testing
