/*
 * Plays both the model the shell reads and the steps a quit goes through, so that a single log
 * shows the order of calls across the two. Each outcome is a field read at the moment of the call,
 * and a completion runs before the call returns, unless the save is held back for the test to
 * finish. Flags changed through changeFlags are announced to the shell; the quit steps that set or
 * clear isTerminating change it silently.
 */
#pragma once

// A stand-in for the server model behind the application shell: flags a
// test sets, and a log of every call in order ("save", "disarm", "stop",
// "promptLock", …). Outcomes of the steps that can fail are set before the
// call. Main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/quit_flow.h"
#include "ui/shell_model.h"

namespace rudodivo::testing {

// Both interfaces answer from the same shownFlags, so flags() and isUILocked() cannot disagree.
class FakeShellModel final : public ui::ShellModel, public ui::QuitSteps {
public:
    // --- What the test sets ---------------------------------------------------
    ui::ShellFlags shownFlags;
    ui::CrashRecoveryStatus recoveryStatus = ui::CrashRecoveryStatus::enabled;
    ui::CrashRecoveryArming arming;
    // With the defaults a quit meets no obstacle: it is confirmed, the save succeeds and disarming
    // reports no error.
    bool quitConfirmed = true;
    bool saveSucceeds = true;
    // The answer to every presentConfirmation, whatever its title.
    bool quitAnyway = false;
    std::optional<std::string> disarmError;
    std::string error = "disk full";
    // When set, prepareForTermination holds its completion here instead of
    // answering at once.
    bool holdSave = false;
    // Empty until a save is held. The test calls it with the result it wants, and saveSucceeds
    // plays no part then. Calling it while empty throws std::bad_function_call.
    std::function<void(bool)> heldSave;

    // --- What the test reads -------------------------------------------------
    std::vector<std::string> calls;
    // One line of the log, with the arguments as they were passed. Problems while stopping are
    // added here too.
    struct Journalled {
        LogCategory category;
        std::string chip;
        LogTone tone;
        std::string message;
    };
    std::vector<Journalled> journal;
    std::vector<std::string> restored;
    std::vector<std::string> confirmations;  // titles of presentConfirmation
    std::vector<std::string> warnings;       // titles of presentWarning
    std::function<void()> onChange;

    // Counts exact matches only, and gives 0 for a step that never ran.
    int count(const std::string& call) const
    {
        int n = 0;
        for (const std::string& each : calls)
            n += each == call ? 1 : 0;
        return n;
    }
    void changeFlags(const std::function<void(ui::ShellFlags&)>& change)
    {
        // The flags change first, so a callback that reads flags() sees the new values. It is
        // called even if `change` altered nothing, and left out while none is set.
        change(shownFlags);
        if (onChange)
            onChange();
    }

    // --- ShellModel -----------------------------------------------------------
    ui::ShellFlags flags() const override { return shownFlags; }
    // Holds one callback; a later one replaces it.
    void setOnChange(std::function<void()> callback) override { onChange = std::move(callback); }
    void exportConfig() override { calls.push_back("exportConfig"); }
    void importConfig() override { calls.push_back("importConfig"); }
    void checkPortStatus() override { calls.push_back("checkPortStatus"); }
    void applyDockPolicy() override { calls.push_back("applyDockPolicy"); }
    void applyLaunchLockArgument() override { calls.push_back("applyLaunchLockArgument"); }
    void reconcileLoginItem() override { calls.push_back("reconcileLoginItem"); }
    void promptLock() override { calls.push_back("promptLock"); }
    void promptUnlock() override { calls.push_back("promptUnlock"); }
    ui::CrashRecoveryStatus crashRecoveryStatus() override
    {
        // A question is logged like an action, so tests that compare the whole log have to expect
        // it.
        calls.push_back("crashRecoveryStatus");
        return recoveryStatus;
    }
    void armCrashRecovery(std::function<void(ui::CrashRecoveryArming)> done) override
    {
        calls.push_back("arm");
        // Runs inside the call, so the caller has to be ready for the result before
        // armCrashRecovery returns.
        done(arming);
    }
    void appendLog(LogCategory category, const std::string& chip, LogTone tone, const std::string& message) override
    {
        // Goes to the journal alone, so `calls` does not tell when a line was written relative to
        // the steps.
        journal.push_back({category, chip, tone, message});
    }
    void restoreConfig(const std::string& path) override
    {
        calls.push_back("restore");
        restored.push_back(path);
    }

    // --- QuitSteps ------------------------------------------------------------
    bool isUILocked() const override { return shownFlags.isUILocked; }
    void beep() override { calls.push_back("beep"); }
    bool confirmQuit() override
    {
        calls.push_back("confirmQuit");
        return quitConfirmed;
    }
    void setTerminating(bool terminating) override
    {
        // Two names for the two directions, so the log shows when a quit was taken back.
        calls.push_back(terminating ? "terminating" : "notTerminating");
        shownFlags.isTerminating = terminating;
    }
    void prepareForTermination(std::function<void(bool saved)> done) override
    {
        // Logged when the save begins, so a held save is already in the log while its result is
        // still open.
        calls.push_back("save");
        if (holdSave)
            heldSave = std::move(done);
        else
            done(saveSucceeds);
    }
    std::string lastError() const override { return error; }
    bool presentConfirmation(const std::string& title, const std::string&, const std::string&) override
    {
        // Only the title is kept, and in a list of its own: the question leaves no entry in
        // `calls`.
        confirmations.push_back(title);
        return quitAnyway;
    }
    void presentWarning(const std::string& title, const std::string&) override { warnings.push_back(title); }
    void disarmCrashRecovery(std::function<void(std::optional<std::string> error)> done) override
    {
        calls.push_back("disarm");
        done(disarmError);
    }
    void cancelTermination() override
    {
        calls.push_back("cancelTermination");
        // Clears the same flag as setTerminating(false) but logs another name, which lets a test
        // tell the two apart.
        shownFlags.isTerminating = false;
    }
    void abandonStartupLoad() override { calls.push_back("abandonLoad"); }
    void stop() override { calls.push_back("stop"); }
    void reportStopProblem(const std::string& message) override
    {
        // Recorded twice: in `calls` for its place among the steps, and in the journal for its
        // text.
        calls.push_back("problem");
        journal.push_back({LogCategory::engine, "QUIT", LogTone::red, message});
    }
};

}  // namespace rudodivo::testing
