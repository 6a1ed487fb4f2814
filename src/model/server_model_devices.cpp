// Program-feed capture and the bridge output bound to the running engine.
// A device opens on the model's device-opening executor; its result is
// installed on the main thread only while it is still the latest request
// (attempt) of the current engine (generation, engine) and the engine runs.
// A device that cannot open is journaled and the engine runs without that
// path; one that changes or vanishes is re-opened once, 0.15 s after the
// first interruption of a burst, and one that could not open is requested
// again 0.15 s after a change of the device topology. Refused device
// requests (low latency, exclusive access) warn once until granted again.

#include <utility>

#include "model/server_model.h"
#include "platform/serial_queue.h"

namespace rudodivo {

namespace {

// Interruptions arrive in bursts (a device vanishing reports once per
// stream and direction); one re-open after this pause covers them all.
constexpr std::chrono::milliseconds deviceRebindPause{150};

constexpr const char* deviceOpenerLabel = "app.korvel.rudodivo.audio-devices";
constexpr const char* audioDeviceWarningTitle = "Audio Device";

constexpr const char* captureBufferKey = "capture-buffer";
constexpr const char* outputBufferKey = "output-buffer";
constexpr const char* outputExclusiveKey = "output-exclusive";
constexpr const char* captureBufferRefused = "Low latency could not be applied to the input device.";
constexpr const char* outputBufferRefused = "Low latency could not be applied to the output device.";
constexpr const char* outputExclusiveRefused = "Exclusive access could not be applied to the output device.";

// One channel with an output number of 1 or more is enough; a missing number counts as 0, so
// missing, zero and negative numbers ask for no device. The answer can change while a device is
// opening, which is why it is asked before a start and again when the result arrives.
bool bridgeWanted(const AdminConfig& config)
{
    for (const ChannelConfig& channel : config.channels) {
        if (channel.outputNumber.value_or(0) >= 1)
            return true;
    }
    return false;
}

}  // namespace

// A catalog supplied through the services takes precedence over the system one. Callers get a
// reference and own nothing.
AudioDeviceCatalog& ServerModel::deviceCatalog() const
{
    return services_.audio.catalog ? *services_.audio.catalog : systemAudioDeviceCatalog();
}

std::string ServerModel::deviceName(const std::optional<std::string>& uid, bool input) const
{
    return deviceCatalog().deviceName(uid, input);
}

// Created on first use and then kept, so feed and bridge requests share one executor. With the
// serial queue, a slow open delays the requests behind it but not the main thread. The creation
// has no lock of its own, so calls belong on the main thread.
std::shared_ptr<Executor> ServerModel::deviceOpener()
{
    if (!audio_.opener)
        audio_.opener = services_.audio.opener
                            ? services_.audio.opener
                            : std::make_shared<SerialQueue>(deviceOpenerLabel, ThreadQoS::userInitiated);
    return audio_.opener;
}

void ServerModel::startAudioPaths(const std::shared_ptr<UDPMediaServer>& engine)
{
    startFeedCapture(engine);
    startBridgeOutputIfConfigured(engine);
}

// Clearing both flags keeps a later topology change from scheduling a retry for paths that were
// stopped on purpose. Each member is emptied before its stop() runs, so an interruption reported
// by the stopping device no longer matches the member and is ignored. Opens still queued are not
// cancelled here; their results have to pass isCurrentDeviceResult.
void ServerModel::stopAudioPaths()
{
    audio_.feedUnavailable = false;
    audio_.bridgeUnavailable = false;
    if (const auto capture = std::exchange(audio_.feedCapture, nullptr))
        capture->stop();
    if (const auto output = std::exchange(audio_.bridgeOutput, nullptr))
        output->stop();
}

// Tells whether a result may still touch the model. If attempts 4 and 5 are both queued, the
// result of 4 is refused because the latest number is already 5. The null test on the engine
// matters: an expired weak pointer locks to null, which would otherwise equal an empty engine
// state.
bool ServerModel::isCurrentDeviceResult(const std::shared_ptr<UDPMediaServer>& engine, std::uint64_t attempt,
                                        std::uint64_t latestAttempt, std::uint64_t generation) const
{
    return attempt == latestAttempt && generation == state_.engineGeneration.get() && engine &&
           engine == state_.engine.get() && state_.isRunning.get();
}

// Stops an opened object whose result the model refused, off the main thread.
void ServerModel::stopRefusedEdge(std::function<void()> stop)
{
    // The closure holds the device object, so it stays alive until its stop has run on the opener.
    deviceOpener()->async(std::move(stop));
}

// Works in three steps: number the request and copy the settings on the main thread, open the
// device on the opener, then return to the main thread to install it or report the failure. An
// already installed capture is not stopped here; reopenFeedCapture and rebindFeedEdge do that
// before they call.
void ServerModel::startFeedCapture(const std::shared_ptr<UDPMediaServer>& engine)
{
    // Raised before the work is queued, so results of earlier requests are stale from this moment,
    // even those already waiting on the main thread.
    state_.feedStartAttempt.modify([](std::uint64_t& attempt) { ++attempt; });
    const std::uint64_t attempt = state_.feedStartAttempt.get();
    const std::uint64_t generation = state_.engineGeneration.get();
    const AdminConfig& config = state_.config.get();
    auto make = services_.audio.makeCapture ? services_.audio.makeCapture : &makeFeedCaptureEdge;
    // Feeds, device and latency choice are copied into the closure, so the opener never reads
    // model state that the main thread may be editing. Model and engine are held weakly: a slow
    // open keeps neither alive.
    deviceOpener()->async([main = &main_, alive = std::weak_ptr<ServerModel*>(lifetime_),
                           weakEngine = std::weak_ptr<UDPMediaServer>(engine), make = std::move(make),
                           feeds = config.feeds, uid = config.inputDeviceUID,
                           lowLatency = config.lowLatencyAudioDevices.value_or(false), attempt, generation] {
        // With the engine gone there is nothing to feed, so the device is not opened at all.
        if (weakEngine.expired())
            return;
        const std::shared_ptr<CaptureEdge> capture = make();
        capture->apply(feeds);
        // The capture stores this callback, so a strong pointer to itself inside would form a
        // cycle and it would never be freed. The callback does no work where it is called; it
        // moves to the main thread, where the model's members may be read.
        capture->setOnEdgeInterrupted([main, alive, weakCapture = std::weak_ptr<CaptureEdge>(capture)] {
            main->async([alive, weakCapture] {
                const auto model = alive.lock();
                const auto interrupted = weakCapture.lock();
                // Compared by identity, so a late interruption from a capture that was replaced or
                // never installed cannot restart the current one.
                if (model && interrupted && (*model)->audio_.feedCapture == interrupted)
                    (*model)->rebindFeedEdge();
            });
        });
        try {
            capture->start(uid, lowLatency);
        } catch (const std::exception& error) {
            // The text is copied because the exception ends with this handler, before the main
            // thread reads it.
            main->async([alive, weakEngine, attempt, generation, text = std::string(error.what())] {
                if (const auto model = alive.lock())
                    (*model)->reportFeedCaptureFailure(text, weakEngine.lock(), attempt, generation);
            });
            return;
        }
        // The model may have gone while the device was opening. This check stops the device at
        // once; the one on the main thread is still needed, as the model can also go between the
        // two.
        if (alive.expired()) {
            capture->stop();
            return;
        }
        main->async([alive, weakEngine, capture, attempt, generation, uid] {
            const auto model = alive.lock();
            if (!model) {
                capture->stop();
                return;
            }
            // A refused capture was never stored in the model, so nobody else would stop it.
            if (!(*model)->installFeedCapture(capture, weakEngine.lock(), attempt, generation, uid))
                (*model)->stopRefusedEdge([capture] { capture->stop(); });
        });
    });
}

// Returns false before changing anything when the result is stale; the caller then has to stop the
// capture.
bool ServerModel::installFeedCapture(const std::shared_ptr<CaptureEdge>& capture,
                                     const std::shared_ptr<UDPMediaServer>& engine, std::uint64_t attempt,
                                     std::uint64_t generation, const std::optional<std::string>& inputDeviceUID)
{
    if (!isCurrentDeviceResult(engine, attempt, state_.feedStartAttempt.get(), generation))
        return false;
    // The feeds may have been edited while the device was opening. applyFeedsToCapture reaches an
    // installed capture only, so without this line the capture would keep the list copied at
    // request time.
    capture->apply(state_.config->feeds);
    engine->setFeedSource(capture->frameSource());
    audio_.feedCapture = capture;
    audio_.feedUnavailable = false;
    appendLog(LogCategory::engine, "FEEDS", LogTone::neutral,
              "Feed capture live on " + inputDeviceUID.value_or("the system default input"));
    const AudioEdgeState edge = capture->state();
    reportDeviceRequest(captureBufferKey, edge.bufferRequestRefused(), captureBufferRefused);
    // Without a device (no input channels) nothing runs and nothing is resampled.
    if (edge.running && !edge.sampleRatePinned48k) {
        appendLog(LogCategory::engine, "SAMPLE RATE", LogTone::amber,
                  "Input device is not at 48 kHz — the audio is being resampled and may drift. Set the interface "
                  "to 48 kHz.");
    }
    return true;
}

// A stale failure is dropped whole: a newer request may still succeed, and its state must not be
// overwritten.
void ServerModel::reportFeedCaptureFailure(const std::string& description,
                                           const std::shared_ptr<UDPMediaServer>& engine, std::uint64_t attempt,
                                           std::uint64_t generation)
{
    if (!isCurrentDeviceResult(engine, attempt, state_.feedStartAttempt.get(), generation))
        return;
    engine->setFeedSource(nullptr);
    // Keeps automatic retries from filling the journal. If attempt 7 failed and was journaled, a
    // topology change starts attempt 8 and marks it quiet; when 8 fails too, nothing is written.
    // Attempt 9 from a settings edit does not match the quiet number and is journaled again.
    const bool reported = audio_.feedUnavailable && attempt == audio_.quietFeedAttempt;
    audio_.feedUnavailable = true;
    if (reported)
        return;
    appendLog(LogCategory::engine, "FEEDS", LogTone::amber,
              "Program feed capture unavailable: " + description + " — voice comms unaffected");
}

// Follows the same steps as startFeedCapture, but may decide that no device is needed. It then
// returns without raising the attempt number, so an open already under way still counts as the
// latest; the second bridgeWanted test in installBridgeOutput refuses that one.
void ServerModel::startBridgeOutputIfConfigured(const std::shared_ptr<UDPMediaServer>& engine)
{
    const AdminConfig& config = state_.config.get();
    if (!bridgeWanted(config))
        return;
    state_.bridgeStartAttempt.modify([](std::uint64_t& attempt) { ++attempt; });
    const std::uint64_t attempt = state_.bridgeStartAttempt.get();
    const std::uint64_t generation = state_.engineGeneration.get();
    auto make = services_.audio.makeOutput ? services_.audio.makeOutput : &makeBridgeOutputEdge;
    deviceOpener()->async([main = &main_, alive = std::weak_ptr<ServerModel*>(lifetime_),
                           weakEngine = std::weak_ptr<UDPMediaServer>(engine), make = std::move(make),
                           uid = config.outputDeviceUID, lowLatency = config.lowLatencyAudioDevices.value_or(false),
                           exclusive = config.exclusiveOutputAccess, attempt, generation] {
        if (weakEngine.expired())
            return;
        const std::shared_ptr<OutputEdge> output = make();
        // Weak for the same reason as in the feed capture: the output owns this callback.
        output->setOnEdgeInterrupted([main, alive, weakOutput = std::weak_ptr<OutputEdge>(output)] {
            main->async([alive, weakOutput] {
                const auto model = alive.lock();
                const auto interrupted = weakOutput.lock();
                if (model && interrupted && (*model)->audio_.bridgeOutput == interrupted)
                    (*model)->rebindBridgeOutputEdge();
            });
        });
        try {
            output->start(uid, lowLatency, exclusive);
        } catch (const std::exception& error) {
            main->async([alive, weakEngine, attempt, generation, text = std::string(error.what())] {
                if (const auto model = alive.lock())
                    (*model)->reportBridgeOutputFailure(text, weakEngine.lock(), attempt, generation);
            });
            return;
        }
        if (alive.expired()) {
            output->stop();
            return;
        }
        main->async([alive, weakEngine, output, attempt, generation] {
            const auto model = alive.lock();
            if (!model) {
                output->stop();
                return;
            }
            if (!(*model)->installBridgeOutput(output, weakEngine.lock(), attempt, generation))
                (*model)->stopRefusedEdge([output] { output->stop(); });
        });
    });
}

bool ServerModel::installBridgeOutput(const std::shared_ptr<OutputEdge>& output,
                                      const std::shared_ptr<UDPMediaServer>& engine, std::uint64_t attempt,
                                      std::uint64_t generation)
{
    // The last device route can be removed while the output is opening. reconcileBridgeOutput
    // finds no installed output then and has nothing to release, so the late result must be turned
    // away here.
    if (!isCurrentDeviceResult(engine, attempt, state_.bridgeStartAttempt.get(), generation) ||
        !bridgeWanted(state_.config.get()))
        return false;
    engine->setBridgeSink(output->frameSink());
    audio_.bridgeOutput = output;
    audio_.bridgeUnavailable = false;
    appendLog(LogCategory::engine, "BRIDGE", LogTone::neutral, "Bridge outputs live on the configured output device");
    const AudioEdgeState edge = output->state();
    reportDeviceRequest(outputBufferKey, edge.bufferRequestRefused(), outputBufferRefused);
    reportDeviceRequest(outputExclusiveKey, edge.exclusiveAccessRefused, outputExclusiveRefused);
    if (edge.running && !edge.sampleRatePinned48k) {
        appendLog(LogCategory::engine, "SAMPLE RATE", LogTone::amber,
                  "Output device is not at 48 kHz — resampled, may drift. Set the interface to 48 kHz.");
    }
    return true;
}

void ServerModel::reportBridgeOutputFailure(const std::string& description,
                                            const std::shared_ptr<UDPMediaServer>& engine, std::uint64_t attempt,
                                            std::uint64_t generation)
{
    // A failure no longer matters once no channel wants the device, so it neither sets the flag
    // nor reaches the journal.
    if (!isCurrentDeviceResult(engine, attempt, state_.bridgeStartAttempt.get(), generation) ||
        !bridgeWanted(state_.config.get()))
        return;
    const bool reported = audio_.bridgeUnavailable && attempt == audio_.quietBridgeAttempt;
    audio_.bridgeUnavailable = true;
    if (reported)
        return;
    appendLog(LogCategory::engine, "BRIDGE", LogTone::amber,
              "Bridge output device unavailable: " + description + " — analog outputs silent, voice comms unaffected");
}

// The set holds the keys whose refusal was already shown. Refused, refused, granted, refused gives
// two warnings: the second refusal finds its key present, and the grant erases it so that the last
// one warns again.
void ServerModel::reportDeviceRequest(const std::string& key, bool refused, const std::string& message)
{
    if (!refused) {
        audio_.reportedDeviceRefusals.erase(key);
        return;
    }
    if (!audio_.reportedDeviceRefusals.insert(key).second)
        return;
    if (services_.audio.presentWarning)
        services_.audio.presentWarning(audioDeviceWarningTitle, message);
    else if (services_.dialogs != nullptr)
        services_.dialogs->presentWarning(audioDeviceWarningTitle, message);
}

// The first interruption of a burst schedules the re-open; the flag makes the following ones
// return here without another journal entry.
void ServerModel::rebindFeedEdge()
{
    if (!state_.isRunning.get() || !audio_.feedCapture || audio_.feedRebindScheduled)
        return;
    audio_.feedRebindScheduled = true;
    appendLog(LogCategory::engine, "FEEDS", LogTone::amber,
              "Feed input device changed or vanished — rebinding · voice comms unaffected");
    // The closure keeps the interrupted capture alive through the pause, so its address cannot be
    // reused by a new object and the comparison below stays reliable.
    main_.asyncAfter(deviceRebindPause, whileAlive([interrupted = audio_.feedCapture](ServerModel& model) {
                         // Lowered before any early return; left set, it would block every later
                         // rebind.
                         model.audio_.feedRebindScheduled = false;
                         // The capture was replaced or stopped during the pause, so whoever did
                         // that has already taken care of the device.
                         if (model.audio_.feedCapture != interrupted)
                             return;
                         interrupted->stop();
                         const std::shared_ptr<UDPMediaServer> engine = model.state_.engine.get();
                         if (engine)
                             engine->setFeedSource(nullptr);
                         model.audio_.feedCapture = nullptr;
                         if (engine)
                             model.startFeedCapture(engine);
                     }));
}

// The bridge counterpart of rebindFeedEdge. The restart checks the routes again, so no device is
// opened if the last one was removed during the pause.
void ServerModel::rebindBridgeOutputEdge()
{
    if (!state_.isRunning.get() || !audio_.bridgeOutput || audio_.bridgeRebindScheduled)
        return;
    audio_.bridgeRebindScheduled = true;
    appendLog(LogCategory::engine, "BRIDGE", LogTone::amber,
              "Bridge output device changed or vanished — rebinding · voice comms unaffected");
    main_.asyncAfter(deviceRebindPause, whileAlive([interrupted = audio_.bridgeOutput](ServerModel& model) {
                         model.audio_.bridgeRebindScheduled = false;
                         if (model.audio_.bridgeOutput != interrupted)
                             return;
                         interrupted->stop();
                         const std::shared_ptr<UDPMediaServer> engine = model.state_.engine.get();
                         if (engine)
                             engine->setBridgeSink(nullptr);
                         model.audio_.bridgeOutput = nullptr;
                         if (engine)
                             model.startBridgeOutputIfConfigured(engine);
                     }));
}

// Does nothing unless a path is marked as failed, so topology changes leave working devices alone.
// One flag covers both paths, and a burst of changes leads to a single retry.
void ServerModel::retryUnavailableAudioPaths()
{
    if (audio_.topologyRetryScheduled || !(audio_.feedUnavailable || audio_.bridgeUnavailable))
        return;
    audio_.topologyRetryScheduled = true;
    main_.asyncAfter(deviceRebindPause, whileAlive([](ServerModel& model) {
                         model.audio_.topologyRetryScheduled = false;
                         const std::shared_ptr<UDPMediaServer> engine = model.state_.engine.get();
                         // The engine may have stopped during the pause, so its state is read
                         // afresh here.
                         if (!engine || !model.state_.isRunning.get())
                             return;
                         if (model.audio_.feedUnavailable && !model.audio_.feedCapture) {
                             model.startFeedCapture(engine);
                             // Read after the start, which has just raised the number. The failure
                             // report is queued to the main thread, where this code is running, so
                             // the quiet number is in place before the report is handled.
                             model.audio_.quietFeedAttempt = model.state_.feedStartAttempt.get();
                         }
                         if (model.audio_.bridgeUnavailable && !model.audio_.bridgeOutput) {
                             model.startBridgeOutputIfConfigured(engine);
                             model.audio_.quietBridgeAttempt = model.state_.bridgeStartAttempt.get();
                         }
                     }));
}

}  // namespace rudodivo
