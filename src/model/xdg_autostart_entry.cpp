/*
 * Builds, writes, reads back and removes one desktop entry file. Writing makes the folder, renders
 * the text and replaces the file; the command goes through two layers of escaping, first as quoted
 * arguments and then as a desktop string. Reading the status looks only for the two keys that
 * switch an entry off, so an edit made by the user or the desktop counts at the next call.
 */
#include "model/xdg_autostart_entry.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/admin_config_store.h"
#include "config/file_error.h"

namespace rudodivo {

namespace {

// Escapes of every string value of a desktop entry.
std::string escapedDesktopString(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One argument inside double quotes: the quote, backquote, dollar and
// backslash take a backslash, a percent sign is doubled (it starts field
// codes).
std::string quotedExecArgument(const std::string& argument)
{
    // The argument 50% $x becomes "50%% \$x", quotes included.
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        }
        if (c == '%') {
            out += '%';
        }
        out += c;
    }
    return out + "\"";
}

std::string trimmedAutostartText(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    // The carriage return is cut only at the end, so lines ending in CRLF compare like plain ones.
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

void makeOwnerOnlyFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) {
        throw FileError::fromWriting(error.value(), folder.parent_path());
    }
    // Made apart from its parents so that only this folder gets 0700; one that already exists
    // keeps its mode.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw FileError::fromWriting(errno, folder);
    }
}

}  // namespace

std::filesystem::path XdgAutostartEntry::autostartDirectory(const std::filesystem::path& configHome)
{
    return configHome / "autostart";
}

XdgAutostartEntry::XdgAutostartEntry(std::filesystem::path directory, const std::string& identifier)
    : path_(std::move(directory) / (identifier + ".desktop"))
{
}

bool XdgAutostartEntry::exists() const
{
    std::error_code error;
    return std::filesystem::is_regular_file(path_, error);
}

AutostartStatus XdgAutostartEntry::status() const
{
    std::ifstream in(path_);
    // On Linux a directory can be opened for reading too; exists() rules that out by asking for a
    // regular file.
    if (!in || !exists()) {
        return AutostartStatus::notRegistered;
    }
    bool inMainGroup = false;
    for (std::string line; std::getline(in, line);) {
        line = trimmedAutostartText(line);
        if (line.starts_with('[')) {
            // Keys count only under this header, so a Hidden=true in another group changes
            // nothing.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string::npos) {
            continue;
        }
        // Spaces around the equals sign are dropped, so "Hidden = true" matches. A commented
        // "#Hidden=true" gives the key "#Hidden" and does not.
        const std::string key = trimmedAutostartText(line.substr(0, equals));
        const std::string value = trimmedAutostartText(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return AutostartStatus::disabledByUser;
        }
    }
    // Also the answer when neither key is present: an entry is on unless it says otherwise.
    return AutostartStatus::enabled;
}

void XdgAutostartEntry::write(const AutostartLaunch& launch) const
{
    makeOwnerOnlyFolder(path_.parent_path());
    AdminConfigStore::writeOwnerOnly(desktopFileText(launch), path_);
}

void XdgAutostartEntry::remove() const
{
    std::error_code error;
    // A missing file sets no error, so removing twice succeeds.
    std::filesystem::remove(path_, error);
    if (error) {
        throw FileError::fromWriting(error.value(), path_);
    }
}

std::string XdgAutostartEntry::desktopFileText(const AutostartLaunch& launch)
{
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << escapedDesktopString(launch.name) << "\n";
    if (!launch.comment.empty()) {
        text << "Comment=" << escapedDesktopString(launch.comment) << "\n";
    }
    text << "Exec=" << execValue(launch.command) << "\n"
         << "Terminal=false\n"
         << "NoDisplay=true\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

std::string XdgAutostartEntry::execValue(const std::vector<std::string>& command)
{
    std::string joined;
    for (const std::string& argument : command) {
        // Empty only before the first argument, since even an empty argument adds its two quotes.
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += quotedExecArgument(argument);
    }
    // Must come after the quoting, as a reader undoes the string escapes first. The argument a$b
    // is quoted as "a\$b" and written as "a\\$b"; one literal backslash ends up as four.
    return escapedDesktopString(joined);
}

}  // namespace rudodivo
