#pragma once

// A snapshot of who is online and on which group at one moment, and its
// owner-only JSON file. Library code for tools and later features; the
// server's own presence is the control plane's.
//
// The file: {"at":<integer>,"people":[{"group":"<UUID>","user":"<name>"},
// ...]}, compact, keys sorted, people sorted by user name (byte order, so
// upper case before lower case), "group" only where the user has one, UUIDs
// in upper case.
//
// A plain value; any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"

namespace rudodivo {

struct EnginePresence {
    struct Person {
        std::string user;
        std::optional<Uuid> group;
        friend bool operator==(const Person&, const Person&) = default;
    };

    // The moment of the snapshot, in whatever unit the caller chose.
    int64_t at = 0;
    // One per online user, sorted by user name.
    std::vector<Person> people;

    EnginePresence() = default;
    // One person per name, in ascending byte order of the names (a name
    // listed twice appears twice), each with its group from `groups`; group
    // entries of users not listed are ignored.
    EnginePresence(std::vector<std::string> usernames, const std::map<std::string, Uuid>& groups, int64_t at);

    std::string encoded() const;
    // Throws DecodingError when "at", "people" or a person's "user" is
    // missing or mistyped.
    static EnginePresence decode(std::string_view json);

    // Writes encoded() to `file` atomically and owner-only (mode 0600, also
    // over an existing file of another mode). Throws FileError; the file is
    // then left as it was.
    void publish(const std::filesystem::path& file) const;

    friend bool operator==(const EnginePresence&, const EnginePresence&) = default;
};

}  // namespace rudodivo
