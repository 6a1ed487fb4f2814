#pragma once

// The application's small settings that are not part of the configuration
// (the crash watchdog's registered fingerprint, the locked start): one JSON
// object of named values in "<config home>/Korvel Rudodivo Server/defaults.json",
// written owner-only by an atomic replace. Every read goes to the file, so
// a value removed from outside is gone at the next read.
//
// Main thread (one writer). A file that cannot be read or is not a JSON
// object reads as empty; a failed write leaves the old file and returns
// false, like the platform's defaults, which never fail loudly.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rudodivo {

class UserDefaults {
public:
    // "<configHome>/Korvel Rudodivo Server/defaults.json".
    static std::filesystem::path defaultsFile(const std::filesystem::path& configHome);

    explicit UserDefaults(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // The value under `key` when it is text; none otherwise.
    std::optional<std::string> string(std::string_view key) const;
    // The value under `key` when it is a boolean; none otherwise.
    std::optional<bool> boolean(std::string_view key) const;

    // Stores `value` under `key`; whether the file was written.
    bool set(std::string_view key, const std::string& value) const;
    bool set(std::string_view key, bool value) const;
    // Removes `key`; whether the file now lacks it.
    bool remove(std::string_view key) const;

private:
    std::filesystem::path file_;
};

}  // namespace rudodivo
