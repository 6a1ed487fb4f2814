#pragma once

// Helpers for the tests of the configuration store and writer: a temporary
// folder that cleans up after itself, small distinct configurations, raw
// file access and a poll of the manual main executor.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/admin_config.h"
#include "config_test_support.h"
#include "platform/manual_executor.h"
#include "support/file_bytes.h"
#include "support/scratch_directory.h"

namespace rudodivo::testing {

// A fresh folder under the system's temporary folder, removed with all its
// contents on destruction.
using TemporaryFolder = ScratchDirectory;

// A valid configuration told apart by its server name (and, for variety,
// by how many users it holds).
inline AdminConfig configNamed(const std::string& name, int extraUsers = 0)
{
    nlohmann::json document = minimalDocument();
    document["serverName"] = name;
    for (int i = 0; i < extraUsers; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "DDDDDDDD-DDDD-4DDD-8DDD-%012d", i);
        document["users"].push_back(minimalUser(id, ("user" + std::to_string(i)).c_str()));
    }
    return AdminConfig::decodeMigrating(document.dump());
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// Permission bits of a file (st_mode & 07777).
inline unsigned fileMode(const std::filesystem::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<unsigned>(info.st_mode & 07777);
}

// The names in a folder, sorted.
inline std::vector<std::string> folderNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the manual main executor until `done` holds, giving background
// threads real time to post their work; false after a generous limit.
inline bool runUntil(ManualExecutor& main, const std::function<bool()>& done,
                     std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        main.runUntilIdle();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace rudodivo::testing
