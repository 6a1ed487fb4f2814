#pragma once

// The process's QApplication, with the design's look, on a private X server
// (Xvfb): for the few ui tests that need a real window system. Such a test
// needs a process of its own (ctest runs each test so), because the
// offscreen test application cannot be replaced once made. Declare it first
// in the test, so the test's widgets go before the application and the
// application before the server.

#include <QApplication>

#include <memory>

#include "ui/design_palette.h"
#include "ui/xvfb_server.h"

namespace rudodivo::testing {

class XvfbApplication {
public:
    XvfbApplication() = default;
    XvfbApplication(const XvfbApplication&) = delete;
    XvfbApplication& operator=(const XvfbApplication&) = delete;
    ~XvfbApplication()
    {
        app_.reset();
        xvfb_.stop();
    }

    // Whether this process still can: no application was made before.
    static bool possible() { return qApp == nullptr; }

    // Starts the server (one screen of `screen`, "WIDTHxHEIGHTxDEPTH") and
    // makes the application on it; false when Xvfb is missing or did not
    // come up.
    bool start(const std::string& screen = "1280x800x24")
    {
        if (!xvfb_.start(screen))
            return false;
        qputenv("DISPLAY", xvfb_.display().c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        ui::applyDesign(*app_);
        return true;
    }

private:
    XvfbServer xvfb_;
    int argc_ = 1;
    char name_[9] = "ui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

}  // namespace rudodivo::testing
