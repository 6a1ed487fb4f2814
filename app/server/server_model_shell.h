#pragma once

// The admin window's view of the one ServerModel: the flags the frame and
// the tray show, the commands they run and the quit flow's steps, wired to
// the model's operations. Parts the model does not offer yet are kept
// here for now: the terminating mark; export, restore and the port check
// answer that this build cannot do them yet, and crash recovery reads as
// unavailable.
//
// Main thread. The model and the dialogs outlive this object.

#include <string>
#include <vector>

#include "model/operator_dialogs.h"
#include "model/server_model.h"
#include "ui/quit_flow.h"
#include "ui/shell_model.h"

namespace rudodivo {

class ServerModelShell final : public ui::ShellModel, public ui::QuitSteps {
public:
    ServerModelShell(ServerModel& model, OperatorDialogs& dialogs);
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

    // QuitSteps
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
    void changed();
    void notAvailableYet(const std::string& what);

    ServerModel& model_;
    OperatorDialogs& dialogs_;
    bool terminating_ = false;
    std::function<void()> onChange_;
    std::vector<std::function<void()>> unobservers_;
};

}  // namespace rudodivo
