#pragma once

// An XDG autostart entry on a Linux desktop: one ".desktop" file in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart), which the session starts at
// every login. The entry is written owner-only (0600) by an atomic replace,
// so a session starting at the same moment reads the old file or the new
// one, never half of one; a newly made autostart folder is owner-only too.
//
// A value naming one file; every operation goes to the disk. Any thread, but
// one writer at a time per file (the model's main thread).

#include <filesystem>
#include <string>
#include <vector>

namespace rudodivo {

// What the session starts and how the entry is shown in the desktop's
// start-up settings.
struct AutostartLaunch {
    std::string name;                  // "Name="
    std::string comment;               // "Comment=", omitted when empty
    std::vector<std::string> command;  // the program's absolute path, then its arguments
};

enum class AutostartStatus {
    notRegistered,   // no entry
    enabled,         // the entry exists and the session starts it
    disabledByUser,  // the entry exists but the user switched it off (Hidden=true or
                     // X-GNOME-Autostart-enabled=false): left alone
};

class XdgAutostartEntry {
public:
    // "<configHome>/autostart".
    static std::filesystem::path autostartDirectory(const std::filesystem::path& configHome);

    // The entry "<directory>/<identifier>.desktop". The identifier is one of
    // ours ("app.korvel.rudodivo.server.watchdog"), never outside input.
    XdgAutostartEntry(std::filesystem::path directory, const std::string& identifier);

    const std::filesystem::path& path() const { return path_; }

    AutostartStatus status() const;
    bool exists() const;

    // Creates the folder when missing (0700), then replaces the entry.
    // Throws FileError.
    void write(const AutostartLaunch& launch) const;
    // Removes the entry; nothing when there is none. Throws FileError.
    void remove() const;

    // The file's text for `launch`.
    static std::string desktopFileText(const AutostartLaunch& launch);
    // The "Exec=" value: every argument quoted, with the characters the
    // desktop entry format reserves escaped.
    static std::string execValue(const std::vector<std::string>& command);

private:
    std::filesystem::path path_;
};

}  // namespace rudodivo
