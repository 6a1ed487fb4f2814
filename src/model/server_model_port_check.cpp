// The port-forwarding check: the outside service is asked on a worker
// thread; the answer comes back to the main thread, where it is dropped
// unless the check is still the current one and the engine that was
// checked still runs on the same port.

#include "model/server_model.h"
#include "platform/background_pool.h"

namespace rudodivo {

namespace {

// A check is known by a random ID, its port and the engine generation, all captured at the start
// and compared when the answer arrives. The state keeps the ID, the busy flag and a cancellation
// object shared with the worker; the worker itself uses captured values and not the model.
// Cancelling replaces the ID, so a late answer no longer matches. The background helper here also
// carries the listener rebuild.
constexpr const char* portCheckNotRunningMessage =
    "The server is not running — start it first so the port can answer the probes.";
constexpr const char* portCheckTimedOutMessage = "Port forwarding check timed out. Please try again.";
constexpr const char* portCheckFailedMessage = "Could not check port forwarding. Please try again.";

}  // namespace

// The work runs off the main thread and must leave the model alone; what it wants done to the
// model goes into the function it returns. That function must not be empty, since it is called
// without a test.
void ServerModel::runInBackground(std::function<std::function<void(ServerModel&)>()> work)
{
    Executor& background = services_.background != nullptr ? *services_.background : BackgroundPool::shared();
    background.async(
        [handOff = handOff_.shared(), alive = std::weak_ptr<ServerModel*>(lifetime_), work = std::move(work)] {
            std::function<void(ServerModel&)> finish = work();
            handOff->post([alive, finish = std::move(finish)] {
                if (const std::shared_ptr<ServerModel*> model = alive.lock()) {
                    finish(**model);
                }
            });
        });
}

void ServerModel::checkPortStatus()
{
    if (state_.portCheckInProgress.get()) {
        return;
    }
    const std::uint16_t port = state_.boundPort.get();
    // Port 0 stands for no bound port, which leaves nothing to probe even if the running flag is
    // set.
    if (!state_.isRunning.get() || port == 0) {
        if (services_.dialogs != nullptr) {
            services_.dialogs->presentWarning("Check Port Status", portCheckNotRunningMessage);
        }
        return;
    }
    const std::uint64_t generation = state_.engineGeneration.get();
    const Uuid checkID = Uuid::random();
    state_.portCheckID.set(checkID);
    state_.portCheckInProgress.set(true);
    appendLog(LogCategory::engine, "PORT CHECK", LogTone::neutral,
              "Port check started for TCP and UDP " + std::to_string(port));

    // State and worker share ownership, so the raw pointer passed to the check stays valid while
    // it runs, even after cancelPortCheck() has cleared the state's copy.
    auto cancellation = std::make_shared<PortCheckCancellation>();
    state_.portCheckTask.set(cancellation);
    runInBackground([settings = services_.portCheck, cancellation, port, generation, checkID] {
        const PortReachabilityCheck::Outcome outcome = PortReachabilityCheck::run(port, settings, cancellation.get());
        return std::function<void(ServerModel&)>([checkID, port, generation, outcome](ServerModel& model) {
            model.finishPortCheck(checkID, port, generation, outcome);
        });
    });
}

void ServerModel::finishPortCheck(const Uuid& checkID, std::uint16_t port, std::uint64_t generation,
                                  const PortReachabilityCheck::Outcome& outcome)
{
    // This test comes before any change to the state. If check A was cancelled and B has started,
    // A's late answer must not clear B's task and busy flag.
    if (state_.portCheckID.get() != checkID) {
        return;  // abandoned or replaced
    }
    // Read before the next line drops the task, which would lose the answer.
    const bool cancelled = state_.portCheckTask.get() && state_.portCheckTask.get()->isCancelled();
    state_.portCheckTask.set(nullptr);
    state_.portCheckInProgress.set(false);
    // The busy flag is already down, so a dropped result does not block the next check. Port and
    // generation are both compared because a rebuilt media listener can move the port within one
    // generation.
    if (cancelled || !state_.isRunning.get() || state_.engineGeneration.get() != generation ||
        state_.boundPort.get() != port) {
        return;
    }
    // The journal gets the detailed description, the dialog one of two fixed texts.
    if (const auto* error = std::get_if<PortCheckError>(&outcome)) {
        appendLog(LogCategory::engine, "PORT CHECK", LogTone::red, "Port check failed: " + error->description());
        if (services_.dialogs != nullptr) {
            services_.dialogs->presentWarning("Port Status", error->kind == PortCheckError::Kind::timedOut
                                                                 ? portCheckTimedOutMessage
                                                                 : portCheckFailedMessage);
        }
        return;
    }
    const PortReachabilityCheck::Result& result = std::get<PortReachabilityCheck::Result>(outcome);
    const std::string text = result.message(port);
    // Both protocols must get through: TCP open with UDP closed is journaled in red and shown as a
    // warning.
    const bool passed = result.tcp && result.udp;
    appendLog(LogCategory::engine, "PORT CHECK", passed ? LogTone::neutral : LogTone::red, text);
    if (services_.dialogs == nullptr) {
        return;
    }
    if (passed) {
        services_.dialogs->presentInfo("Port Status", text);
    } else {
        services_.dialogs->presentWarning("Port Status", text);
    }
}

void ServerModel::cancelPortCheck()
{
    // The new ID also disowns an answer that is already queued for the main thread, which
    // cancelling the task could no longer stop.
    state_.portCheckID.set(Uuid::random());
    if (const std::shared_ptr<PortCheckCancellation> task = state_.portCheckTask.get()) {
        task->cancel();
    }
    state_.portCheckTask.set(nullptr);
    state_.portCheckInProgress.set(false);
}

}  // namespace rudodivo
