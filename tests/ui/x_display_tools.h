#pragma once

// Looking at and driving a private X server from a test through the X
// utilities: xwininfo for the top-level windows (id, name, map state and
// frame), xprop for a window's properties, xdotool for keys, clicks and
// minimising. A test that needs one of them fails when it is missing
// (missingXTools), so a machine without them never passes it unseen.

#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/run_command.h"

namespace rudodivo::testing {

// The tools of this header that are not installed, by name ("" when all are).
inline std::string missingXTools()
{
    std::string missing;
    for (const char* tool : {"xwininfo", "xprop", "xdotool"})
        if (findProgram(tool).empty())
            missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing;
}

struct XWindow {
    std::string id;  // "0x…"
    std::string name;
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;
};

// The number after "<field>:" in xwininfo's report; -1 when missing.
inline int xwininfoField(const std::string& text, const std::string& field)
{
    const std::size_t at = text.find(field + ":");
    if (at == std::string::npos)
        return -1;
    try {
        return std::stoi(text.substr(at + field.size() + 1));
    } catch (const std::exception&) {
        return -1;
    }
}

// The windows of the display: the children of the root, or with `tree`
// all its descendants (a window manager puts each application window
// into a frame window of its own).
inline std::vector<XWindow> displayWindows(const std::string& display, bool tree = false)
{
    const std::string listing =
        runCommand("xwininfo -display " + display + " -root " + (tree ? "-tree" : "-children")).out;
    std::vector<XWindow> windows;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Window lines: indentation, the id in hex, then its name in quotes
        // (or "(has no name)").
        const std::size_t start = line.find_first_not_of(' ');
        if (start == 0 || start == std::string::npos || line.compare(start, 2, "0x") != 0)
            continue;
        XWindow window;
        window.id = line.substr(start, line.find(' ', start) - start);
        const std::size_t open = line.find('"');
        const std::size_t close = line.find("\":", open == std::string::npos ? 0 : open + 1);
        if (open != std::string::npos && close != std::string::npos)
            window.name = line.substr(open + 1, close - open - 1);
        if (tree && window.name.empty())
            continue;
        const std::string info = runCommand("xwininfo -display " + display + " -id " + window.id).out;
        window.viewable = info.find("Map State: IsViewable") != std::string::npos;
        window.x = xwininfoField(info, "Absolute upper-left X");
        window.y = xwininfoField(info, "Absolute upper-left Y");
        window.width = xwininfoField(info, "Width");
        window.height = xwininfoField(info, "Height");
        windows.push_back(window);
    }
    return windows;
}

// The top-level windows that are shown.
inline std::vector<XWindow> viewableWindows(const std::string& display)
{
    std::vector<XWindow> shown;
    for (const XWindow& window : displayWindows(display))
        if (window.viewable)
            shown.push_back(window);
    return shown;
}

// The window named `name` (at any depth), a shown one first (Qt's hidden
// group leader window carries the application's name too); an empty id
// when there is none.
inline XWindow windowNamed(const std::string& display, const std::string& name)
{
    XWindow found;
    for (const XWindow& window : displayWindows(display, true))
        if (window.name == name && (found.id.empty() || (window.viewable && !found.viewable)))
            found = window;
    return found;
}

// xprop's line for one property of a window ("root": the root window),
// e.g. "_NET_WM_STATE(ATOM) = _NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER".
inline std::string windowProperty(const std::string& display, const std::string& window, const std::string& property)
{
    const std::string target = window == "root" ? "-root" : "-id " + window;
    return runCommand("xprop -display " + display + " " + target + " " + property).out;
}

// Runs xdotool on the display; whether it succeeded.
inline bool xdotool(const std::string& display, const std::string& arguments)
{
    return runCommand("DISPLAY=" + display + " xdotool " + arguments + " 2>&1").status == 0;
}

}  // namespace rudodivo::testing
