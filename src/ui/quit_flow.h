#pragma once

// How the application ends: one state machine on the event loop that turns
// every quit request into an ordered shutdown. An interactive quit (Ctrl+Q,
// the tray's Quit row) is refused with a beep while the interface is
// locked, asks the administrator to confirm, then saves, unregisters the
// crash watchdog's autostart entry (so a quit the user chose is not undone
// by a relaunch) and stops the engine, in that order; a failed save asks
// whether to "Quit Anyway", a failed unregistering warns and calls the quit
// off. A stop without questions (SIGTERM, the desktop session ending) takes
// the same steps and goes on past failures.
//
// Only one continuation runs at a time: requests while a quit is pending
// are answered `later` and otherwise ignored.
//
// Main thread. The steps' completions may run at once or later on the
// main thread; `post` queues work on the event loop.

#include <functional>
#include <optional>
#include <string>

namespace rudodivo::ui {

// The model's side of quitting; the application wires it to the server
// model, tests give a fake.
class QuitSteps {
public:
    virtual ~QuitSteps() = default;

    virtual bool isUILocked() const = 0;
    virtual void beep() = 0;
    // The modal "Quit Korvel Rudodivo Server?" confirmation.
    virtual bool confirmQuit() = 0;
    // While set, the model refuses configuration edits.
    virtual void setTerminating(bool terminating) = 0;
    // Waits for a running configuration operation, then saves; `done` gets
    // whether the configuration was saved (true at once while loading).
    virtual void prepareForTermination(std::function<void(bool saved)> done) = 0;
    virtual std::string lastError() const = 0;
    virtual bool presentConfirmation(const std::string& title, const std::string& message,
                                     const std::string& confirmTitle) = 0;
    virtual void presentWarning(const std::string& title, const std::string& message) = 0;
    // Removes the watchdog's autostart entry; `done` gets the error's text
    // when that failed.
    virtual void disarmCrashRecovery(std::function<void(std::optional<std::string> error)> done) = 0;
    // Leaves the terminating state (the quit was called off).
    virtual void cancelTermination() = 0;
    // Cancels the start-up load and drops a document waiting for it.
    virtual void abandonStartupLoad() = 0;
    // Stops feed capture, bridge output, control plane and engine.
    virtual void stop() = 0;
    // Journals a failure of the stop without questions.
    virtual void reportStopProblem(const std::string& message) = 0;
};

class QuitFlow {
public:
    enum class Reply {
        cancel,  // the quit is refused; nothing continues
        later,   // a continuation runs (or already runs) and calls `finish`
    };
    using Post = std::function<void(std::function<void()>)>;

    // `finish(true)`: the steps are done and the application may end;
    // `finish(false)`: the quit was called off and the application lives.
    QuitFlow(QuitSteps& steps, Post post, std::function<void(bool quit)> finish);

    // An interactive quit request.
    Reply requestQuit();
    // A stop without questions. While an interactive quit is pending it
    // turns that one non-interactive from its next step on.
    void requestStop();

    bool isPending() const { return pending_; }
    bool hasFinished() const { return finished_; }

    static constexpr const char* notSavedTitle = "Configuration Not Saved";
    static constexpr const char* quitAnywayTitle = "Quit Anyway";
    static constexpr const char* disarmFailedTitle = "Could Not Disable Crash Recovery";
    static std::string notSavedMessage(const std::string& lastError);
    static std::string disarmFailedMessage(const std::string& error);

private:
    void begin(bool interactive);
    void save();
    void saved(bool ok);
    void disarm();
    void disarmed(const std::optional<std::string>& error);
    void complete();
    void callOff();

    QuitSteps& steps_;
    Post post_;
    std::function<void(bool)> finish_;
    bool pending_ = false;
    bool interactive_ = false;
    bool finished_ = false;
};

}  // namespace rudodivo::ui
