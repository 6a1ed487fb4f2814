#pragma once

// The quit flow's steps on the one ServerModel, for both ways the server
// runs: with the window they ask through its dialogs and disarm crash
// recovery (the watchdog's autostart entry) before the stop; headless there
// are neither, so a stop goes on without questions and leaves crash
// recovery as it is (a headless server never armed it). Either way a stop
// saves what the model holds, trying a failed save again, before the
// engine stops.
//
// Main thread. The model, the dialogs and crash recovery outlive this
// object.

#include <functional>
#include <optional>
#include <string>

#include "model/desktop_crash_recovery.h"
#include "model/operator_dialogs.h"
#include "model/server_model.h"
#include "ui/quit_flow.h"

namespace rudodivo {

class ServerQuitSteps final : public ui::QuitSteps {
public:
    // Headless: no dialogs and no crash recovery.
    explicit ServerQuitSteps(ServerModel& model, OperatorDialogs* dialogs = nullptr,
                             DesktopCrashRecovery* crashRecovery = nullptr, std::function<void()> beep = {});

    bool isUILocked() const override;
    void beep() override;
    bool confirmQuit() override;
    void setTerminating(bool terminating) override;
    void prepareForTermination(std::function<void(bool saved)> done) override;
    std::string lastError() const override;
    bool presentConfirmation(const std::string& title, const std::string& message,
                             const std::string& confirmTitle) override;
    void presentWarning(const std::string& title, const std::string& message) override;
    void disarmCrashRecovery(std::function<void(std::optional<std::string> error)> done) override;
    void cancelTermination() override;
    void abandonStartupLoad() override;
    void stop() override;
    void reportStopProblem(const std::string& message) override;

private:
    ServerModel& model_;
    OperatorDialogs* dialogs_;
    DesktopCrashRecovery* crashRecovery_;
    std::function<void()> beep_;
};

}  // namespace rudodivo
