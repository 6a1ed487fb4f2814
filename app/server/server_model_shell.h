#pragma once

// The admin window's view of the one ServerModel: the flags the frame and
// the tray show and the commands they run, wired to the model's operations
// and to crash recovery (the watchdog's autostart entry). The quit flow's
// steps are ServerQuitSteps.
//
// Main thread. The model, the dialogs and crash recovery outlive this
// object.

#include <string>
#include <vector>

#include "model/desktop_crash_recovery.h"
#include "model/operator_dialogs.h"
#include "model/server_model.h"
#include "ui/shell_model.h"

namespace rudodivo {

class ServerModelShell final : public ui::ShellModel {
public:
    ServerModelShell(ServerModel& model, OperatorDialogs& dialogs, DesktopCrashRecovery& crashRecovery);
    ~ServerModelShell() override;

    ServerModelShell(const ServerModelShell&) = delete;
    ServerModelShell& operator=(const ServerModelShell&) = delete;

    // ShellModel
    ui::ShellFlags flags() const override;
    void setOnChange(std::function<void()> onChange) override;
    void exportConfig() override;
    void importConfig() override;
    void checkPortStatus() override;
    void applyDockPolicy() override;
    void applyLaunchLockArgument() override;
    void reconcileLoginItem() override;
    void promptLock() override;
    void promptUnlock() override;
    ui::CrashRecoveryStatus crashRecoveryStatus() override;
    void armCrashRecovery(std::function<void(ui::CrashRecoveryArming)> done) override;
    void appendLog(LogCategory category, const std::string& chip, LogTone tone, const std::string& message) override;
    void restoreConfig(const std::string& path) override;

private:
    void changed();

    ServerModel& model_;
    OperatorDialogs& dialogs_;
    DesktopCrashRecovery& crashRecovery_;
    std::function<void()> onChange_;
    std::vector<std::function<void()>> unobservers_;
};

}  // namespace rudodivo
