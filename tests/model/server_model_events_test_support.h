#pragma once

// A running model whose engine consoles sign in to over loopback, with
// scripted dialogs, a counted beep and loopback stand-ins for the outside
// port-check and offline wake services.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/eventually.h"
#include "../support/loopback_console.h"
#include "../support/port_check_stub.h"
#include "../support/scripted_dialogs.h"
#include "../support/test_user_account.h"
#include "../support/udp_test_peer.h"
#include "server_model_test_support.h"
#include "support/free_engine_port.h"

namespace rudodivo::testing {

inline const std::string eventsAdminPassword = "one-pass-1";
inline const std::string eventsOperatorPassword = "two-pass-2";

// op1 (admin, display name "Anna") and op2 online-capable; offline users
// with the push devices a test gives them.
inline AdminConfig eventsConfig(std::uint16_t port)
{
    AdminConfig config = startableConfig(port);
    UserAccount admin = enabledAccount("op1", eventsAdminPassword, true);
    admin.displayName = "Anna";
    config.users = {admin, enabledAccount("op2", eventsOperatorPassword)};
    return config;
}

// A push device registered at the given hour of one day.
inline UserAccount::PushDevice pushDeviceAt(const std::string& kind, std::uint8_t platform, const std::string& token,
                                            int hour)
{
    return {kind, platform, token, ReferenceDate{786'240'000.0 + hour * 3600.0}};
}

class EventsModel {
public:
    // `adjust` changes the services after the loopback defaults.
    explicit EventsModel(const std::function<void(ServerModelServices&)>& adjust = {})
        : fixture({}, [this, &adjust](ServerModelServices& services) {
              services.dialogs = &dialogs;
              services.beep = [this] { ++beeps; };
              services.portCheck.serviceBaseURL = portCheckService.baseURL();
              services.portCheck.allowPlainHTTP = true;
              // Short, so that a stalling service times out quickly.
              services.portCheck.requestTimeout = std::chrono::milliseconds(400);
              services.portCheck.totalTimeout = std::chrono::milliseconds(4000);
              services.pushWaker.endpointURL = pushService.baseURL() + "/v1/wake";
              services.pushWaker.allowPlainHTTP = true;
              services.pushWaker.requestTimeout = std::chrono::milliseconds(400);
              services.pushWaker.totalTimeout = std::chrono::milliseconds(4000);
              if (adjust) {
                  adjust(services);
              }
          })
    {
    }

    ServerModel& model() { return *fixture.model; }
    const ServerModelState& state() { return fixture.model->state(); }

    // Starts the engine with `config` on a port that was free a moment ago.
    std::uint16_t start(AdminConfig config)
    {
        const std::uint16_t port = testing::freeEnginePort();
        config.port = port;
        model().adoptLoadedConfig(std::move(config));
        model().start();
        EXPECT_TRUE(state().isRunning.get());
        return state().boundPort.get();
    }

    // Runs the main thread's work until `predicate` holds.
    template <class Predicate>
    bool pumpUntil(Predicate predicate, std::chrono::milliseconds patience = defaultPatience)
    {
        return eventually(
            [&] {
                fixture.main.runUntilIdle();
                return predicate();
            },
            patience);
    }
    // Runs the main thread's work for a while (for something that must not happen).
    void pumpFor(std::chrono::milliseconds span)
    {
        (void)pumpUntil([] { return false; }, span);
    }

    bool journalHas(const std::string& line) const
    {
        const std::vector<std::string> lines = fixture.sink.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Whether `line` is the media watchdog's: its own timer journals one for
    // a console that sends no audio for 3 s, which a test on a loaded
    // machine may run past.
    static bool isMediaWatchdogLine(const std::string& line)
    {
        return line.starts_with("AUDIO SILENT|") || line.starts_with("AUDIO RESTORED|");
    }
    bool waitForJournal(const std::string& line)
    {
        return pumpUntil([&] { return journalHas(line); });
    }
    // Entries whose chip is `chip`.
    std::vector<std::string> journalWithChip(const std::string& chip) const
    {
        std::vector<std::string> found;
        for (const std::string& line : fixture.sink.lines()) {
            if (line.rfind(chip + "|", 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

    // Sends `parts` from `console` until `effect` holds, each copy handled
    // (or shed) by the engine before the next goes (LoopbackConsole::
    // awaitHandled): a loaded machine may shed a command that waited too
    // long for the engine's queue, and a console sends again what had no
    // effect, so no copy is still on its way when this returns true.
    // `effect` must hold once the model has run the work the command's
    // engine event posts (a journal entry, a configuration change).
    template <class Effect>
    bool sendUntil(LoopbackConsole& console, const MediaDispatcher::UserStateParts& parts, Effect effect)
    {
        const auto deadline = std::chrono::steady_clock::now() + defaultPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            console.sendUserState(parts);
            if (!console.awaitHandled(std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()))) {
                return false;
            }
            fixture.main.runUntilIdle();
            if (effect()) {
                return true;
            }
        }
        return false;
    }
    bool sendUntilJournaled(LoopbackConsole& console, const MediaDispatcher::UserStateParts& parts,
                            const std::string& line)
    {
        return sendUntil(console, parts, [&] { return journalHas(line); });
    }

    // Sends an alert for the offline `target` until the model journals the
    // call (its first entry; a wake's outcome comes later).
    bool sendOfflineAlert(LoopbackConsole& console, const std::string& target)
    {
        const std::size_t before = journalWithChip("ALERT").size();
        return sendUntil(console, MediaDispatcher::UserStateParts{.alertUser = target},
                         [&] { return journalWithChip("ALERT").size() > before; });
    }

    // A console signed in with each step handled once (LoopbackConsole::signIn).
    std::unique_ptr<LoopbackConsole> signedIn(const std::string& user, const std::string& password)
    {
        auto console = std::make_unique<LoopbackConsole>(state().boundPort.get());
        const auto result = console->signIn(user, password);
        EXPECT_TRUE(result && result->status == MediaDispatcher::LoginStatus::ok) << user << " did not sign in";
        return console;
    }

    // Declared first: the services the model is made with point at them.
    ScriptedDialogs dialogs;
    int beeps = 0;
    PortCheckStub portCheckService;
    PortCheckStub pushService;
    ModelUnderTest fixture;
};

}  // namespace rudodivo::testing
