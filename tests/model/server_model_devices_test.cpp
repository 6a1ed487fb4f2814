// Feed capture and bridge output bound to the model's engine, with fake
// device objects: results installed only while current, a stop or a newer
// request during opening leaves the opened object stopped and unattached,
// failures journaled with their endings, refused requests warning once, one
// re-open per burst of interruptions, and a failed path requested again
// after a change of the device topology.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "audio/feed_capture_error.h"
#include "server_model_test_support.h"
#include "support/eventually.h"
#include "support/free_engine_port.h"
#include "support/udp_test_peer.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// Delivers no audio: both reads return false and leave the span untouched. The tests need it for
// its address, to see which object the engine was given.
class SilentFeedSource final : public FeedFrameSource {
public:
    bool readFrame(int, std::span<float>) override { return false; }
    bool readRawInput(int, std::span<float>) override { return false; }
};

class SilentBridgeSink final : public BridgeFrameSink {
public:
    void writeFrame(int, std::span<const float>) override {}
};

// What a fake device object does when it opens: wait for release (a latch)
// or not, then run or throw.
struct FakeOpening {
    // With this set, open() blocks until release(), which lets a test act while the device is half
    // open.
    bool latched = false;
    // When set, open() throws this text, and it reaches the journal as the reason for the failure.
    std::optional<std::string> failure;
    AudioEdgeState state = runningAt48k();

    // The healthy default: running with the rate pinned, so no sample rate warning is journaled
    // unless a test clears that flag.
    static AudioEdgeState runningAt48k()
    {
        AudioEdgeState state;
        state.running = true;
        state.channelCount = 2;
        state.sampleRatePinned48k = true;
        return state;
    }
};

// The part both fake edges share: the latch, the counts and the callback.
class FakeEdgeCore {
public:
    // The opening is taken by value, so a test may change the next opening without altering
    // objects that exist already.
    explicit FakeEdgeCore(FakeOpening opening) : opening_(std::move(opening)) {}

    // Runs on whichever thread opens the device. The order matters: it reports its entry first,
    // then waits, and throws or succeeds after the release. opened_ therefore stays false after a
    // failure.
    void open()
    {
        std::unique_lock guard(mutex_);
        entered_ = true;
        changed_.notify_all();
        // The wait gives up the mutex, so waitEntered() and release() can get in from the test's
        // thread. Without the latch the predicate is true at once. A release that came earlier is
        // remembered in released_ and not lost.
        changed_.wait(guard, [this] { return released_ || !opening_.latched; });
        if (opening_.failure)
            throw std::runtime_error(*opening_.failure);
        opened_ = true;
    }
    void release()
    {
        std::lock_guard guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Returns false after ten seconds, so an opening that never starts fails the test instead of
    // hanging it.
    bool waitEntered()
    {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, 10s, [this] { return entered_; });
    }
    bool opened() const
    {
        std::lock_guard guard(mutex_);
        return opened_;
    }
    // Plays the part of a device that changes or vanishes. The callback must have been set before,
    // because calling an empty std::function throws.
    void interrupt()
    {
        std::function<void()> callback;
        {
            std::lock_guard guard(mutex_);
            // Copied under the lock and called outside it: the mutex is not recursive, so a
            // callback that came back into this object while it was held would deadlock.
            callback = onInterrupted_;
        }
        callback();
    }

    FakeOpening opening_;
    // Atomic because stop() counts without taking the mutex, while a test may be polling the
    // number from another thread.
    std::atomic<int> stops{0};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
    bool opened_ = false;
    std::function<void()> onInterrupted_;
};

// The start arguments and the feed list are ignored; what the object does is decided by the
// FakeOpening it was made with.
class FakeCapture final : public CaptureEdge, public FakeEdgeCore {
public:
    using FakeEdgeCore::FakeEdgeCore;
    void apply(const std::vector<FeedConfig>&) override {}
    void start(const std::optional<std::string>&, bool) override { open(); }
    void stop() override { ++stops; }
    void setOnEdgeInterrupted(std::function<void()> callback) override
    {
        std::lock_guard guard(mutex_);
        onInterrupted_ = std::move(callback);
    }
    // Read without the mutex, which works because opening_ is not written after construction.
    AudioEdgeState state() const override { return opening_.state; }
    std::shared_ptr<FeedFrameSource> frameSource() override { return source; }
    // Created together with the object, so that a test can compare it with the source the engine
    // holds.
    std::shared_ptr<FeedFrameSource> source = std::make_shared<SilentFeedSource>();
};

// The bridge counterpart of FakeCapture, with the same latch, stop count and callback handling,
// but handing out a sink instead of a source.
class FakeOutput final : public OutputEdge, public FakeEdgeCore {
public:
    using FakeEdgeCore::FakeEdgeCore;
    void start(const std::optional<std::string>&, bool, bool) override { open(); }
    void stop() override { ++stops; }
    void setOnEdgeInterrupted(std::function<void()> callback) override
    {
        std::lock_guard guard(mutex_);
        onInterrupted_ = std::move(callback);
    }
    AudioEdgeState state() const override { return opening_.state; }
    std::shared_ptr<BridgeFrameSink> frameSink() override { return sink; }
    std::shared_ptr<BridgeFrameSink> sink = std::make_shared<SilentBridgeSink>();
};

// The objects a model made, in order; each made as the next opening says.
struct FakeDevices {
    // The factory handed to the model. It copies nextCapture at the moment of the call, so a test
    // must set that up before the opening is requested. The object is also kept here, which lets
    // tests look at it after the model has dropped it.
    std::shared_ptr<CaptureEdge> makeCapture()
    {
        std::lock_guard guard(mutex);
        captures.push_back(std::make_shared<FakeCapture>(nextCapture));
        return captures.back();
    }
    std::shared_ptr<OutputEdge> makeOutput()
    {
        std::lock_guard guard(mutex);
        outputs.push_back(std::make_shared<FakeOutput>(nextOutput));
        return outputs.back();
    }
    // Gives null for an object that is not made yet, so a test can poll for it while another
    // thread does the opening.
    std::shared_ptr<FakeCapture> capture(size_t i)
    {
        std::lock_guard guard(mutex);
        return i < captures.size() ? captures[i] : nullptr;
    }
    std::shared_ptr<FakeOutput> output(size_t i)
    {
        std::lock_guard guard(mutex);
        return i < outputs.size() ? outputs[i] : nullptr;
    }

    std::mutex mutex;
    FakeOpening nextCapture;
    FakeOpening nextOutput;
    std::vector<std::shared_ptr<FakeCapture>> captures;
    std::vector<std::shared_ptr<FakeOutput>> outputs;
    std::vector<std::string> warnings;  // "title|message", main thread
};

// Two ways of running: with the real opener the opening overlaps with the test's own thread, as
// the latch tests need; with the manual one nothing opens until openDevices() is called, which
// makes the order of events exact.
class ServerModelDevicesTest : public ::testing::Test {
protected:
    // With `realOpener` devices open on the model's own queue; otherwise on
    // the fixture's manual executor.
    void makeModel(bool realOpener)
    {
        // The services are changed in this callback because the factories must be in place before
        // the model is built.
        fixture =
            std::make_unique<testing::ModelUnderTest>(std::vector<LogEntrySink*>{}, [&](ServerModelServices& services) {
                services.audio.makeCapture = [this] { return devices.makeCapture(); };
                services.audio.makeOutput = [this] { return devices.makeOutput(); };
                services.audio.presentWarning = [this](const std::string& title, const std::string& message) {
                    devices.warnings.push_back(title + "|" + message);
                };
                if (realOpener)
                    services.audio.opener = nullptr;
            });
    }

    ServerModel& model() { return *fixture->model; }

    // Starts the engine on a port that was free a moment ago.
    void startEngine(AdminConfig config)
    {
        // Replaces whatever port the caller's configuration had. The parameter is a copy, so the
        // caller's object is unchanged.
        config.port = testing::freeEnginePort();
        model().adoptLoadedConfig(config);
        model().start();
        // A fatal assertion in a helper leaves just the helper; the test that called it goes on
        // and fails in its later checks.
        ASSERT_TRUE(model().state().isRunning.get());
    }
    static AdminConfig configWithBridge(bool exclusive = false)
    {
        AdminConfig config = testing::startableConfig(0);
        // The output number on a channel is what makes the model want a bridge; a configuration
        // without one gets the feed capture alone.
        config.channels.at(0).outputNumber = 1;
        config.exclusiveOutputAccess = exclusive;
        return config;
    }

    // Opens what waits on the manual opener and installs the results.
    void openDevices()
    {
        // The opener goes first, since running it is what posts the results to the main executor.
        // The other way round the devices would be open but not yet installed.
        fixture->deviceOpener->runUntilIdle();
        fixture->main.runUntilIdle();
    }
    // The journal lines of the device paths.
    std::vector<std::string> deviceLines() const
    {
        std::vector<std::string> out;
        for (const std::string& line : fixture->sink.lines()) {
            // Other entries, such as those of the engine's start, are left out, so that whole
            // lists can be compared exactly.
            if (line.starts_with("FEEDS|") || line.starts_with("BRIDGE|") || line.starts_with("SAMPLE RATE|"))
                out.push_back(line);
        }
        return out;
    }

    // Declared before the fixture and so destroyed after it: the model's factories and warning
    // callback use this object through `this` for as long as the model lives.
    FakeDevices devices;
    std::unique_ptr<testing::ModelUnderTest> fixture;
};

// The opening runs on the model's queue and is held by the latch, so the stop falls reliably in
// the middle of it. The result arrives for a start that is no longer current.
TEST_F(ServerModelDevicesTest, AStopDuringOpeningLeavesTheOpenedCaptureStoppedAndUnattached)
{
    makeModel(true);
    devices.nextCapture.latched = true;
    startEngine(testing::startableConfig(0));
    ASSERT_TRUE(testing::eventually([&] { return devices.capture(0) != nullptr; }));
    const auto capture = devices.capture(0);
    // Waiting for the object to exist is not enough; start() must have been entered, or the stop
    // could come before the opening began.
    ASSERT_TRUE(capture->waitEntered());

    // Stop first, then release. Reversed, the capture might be installed before the stop, and the
    // test would cover an ordinary shutdown.
    model().stop();
    capture->release();
    EXPECT_TRUE(testing::eventually([&] {
        // The main executor is run on every poll, because the result of the opening comes back
        // through it at a time the test cannot know.
        fixture->main.runUntilIdle();
        return capture->stops.load() == 1;
    }));
    // The opening itself succeeded, so the one stop counted above was of an open device, not of
    // one that failed.
    EXPECT_TRUE(capture->opened());
    EXPECT_EQ(model().feedCapture(), nullptr);
    // The streamed text is evaluated just when the check fails, and then the list has at least one
    // line, so front() is valid.
    EXPECT_TRUE(deviceLines().empty()) << deviceLines().front();
}

// The first opening is still held when the second is requested. When both finish, the first
// belongs to an outdated request and must be stopped, not installed.
TEST_F(ServerModelDevicesTest, OfTwoOverlappingRequestsOnlyTheSecondIsInstalledAndTheFirstStopped)
{
    makeModel(true);
    devices.nextCapture.latched = true;
    startEngine(testing::startableConfig(0));
    ASSERT_TRUE(testing::eventually([&] { return devices.capture(0) != nullptr; }));
    const auto first = devices.capture(0);
    ASSERT_TRUE(first->waitEntered());
    // The first object has its own copy of the opening and stays latched; the one made for the
    // next request opens without waiting.
    devices.nextCapture.latched = false;
    model().startFeedCapture(model().state().engine.get());
    first->release();

    // Both conditions are awaited together, as the stop of the first and the installing of the
    // second may arrive in separate steps.
    EXPECT_TRUE(testing::eventually([&] {
        fixture->main.runUntilIdle();
        return first->stops.load() == 1 && model().feedCapture() != nullptr;
    }));
    const auto second = devices.capture(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(model().feedCapture(), second);
    EXPECT_EQ(second->stops.load(), 0);
    // A single line: the outdated opening is not journaled, although it succeeded.
    EXPECT_EQ(deviceLines(), std::vector<std::string>{"FEEDS|INFO|Feed capture live on the system default input"});
}

// Each installed path gives its own "live" line, followed by a rate warning when the device is not
// pinned to 48 kHz. The feed's lines come before the bridge's.
TEST_F(ServerModelDevicesTest, InstalledPathsAreJournaledWithTheirRatesAndAnUnroutedBridgeIsNotOpened)
{
    makeModel(false);
    devices.nextCapture.state.sampleRatePinned48k = false;
    devices.nextOutput.state.sampleRatePinned48k = false;
    AdminConfig config = configWithBridge();
    config.inputDeviceUID = "JACK Audio Connection Kit:system";
    startEngine(config);
    openDevices();
    EXPECT_EQ(deviceLines(),
              (std::vector<std::string>{
                  "FEEDS|INFO|Feed capture live on JACK Audio Connection Kit:system",
                  "SAMPLE RATE|WARN|Input device is not at 48 kHz — the audio is being resampled and may drift. Set "
                  "the interface to 48 kHz.",
                  "BRIDGE|INFO|Bridge outputs live on the configured output device",
                  "SAMPLE RATE|WARN|Output device is not at 48 kHz — resampled, may drift. Set the interface to 48 "
                  "kHz.",
              }));
    // The engine must hold the very objects the fakes handed out, which ties the journal lines to
    // the audio path.
    EXPECT_EQ(model().state().engine.get()->feedSource(), devices.capture(0)->source);
    EXPECT_EQ(model().state().engine.get()->bridgeSink(), devices.output(0)->sink);

    // Without an output number no bridge is requested at the next start.
    model().stop();
    // Read after the stop, so that whatever the stop does to the counter is not taken for a
    // request by the next start.
    const auto attempts = model().state().bridgeStartAttempt.get();
    startEngine(testing::startableConfig(0));
    openDevices();
    EXPECT_EQ(model().state().bridgeStartAttempt.get(), attempts);
    // Two starts made two captures but just one output, the one from the first start.
    EXPECT_EQ(devices.outputs.size(), 1u);
    EXPECT_EQ(devices.captures.size(), 2u);
}

// Both paths fail at once, each with a line that names the consequence for that path. The engine
// keeps running without a feed source.
TEST_F(ServerModelDevicesTest, FailedOpeningsAreJournaledWithTheirEndingsAndDetachThePath)
{
    makeModel(false);
    // The text comes from the real error type, so the expected lines also pin its wording and the
    // error code in brackets.
    devices.nextCapture.failure = FeedCaptureError::deviceBindFailed(AudioEdgeRole::input, "ALSA:x", -9996).what();
    devices.nextOutput.failure = FeedCaptureError::deviceBindFailed(AudioEdgeRole::output, "ALSA:y", -9996).what();
    startEngine(configWithBridge());
    openDevices();
    EXPECT_EQ(deviceLines(),
              (std::vector<std::string>{
                  "FEEDS|WARN|Program feed capture unavailable: the selected input device could not be opened "
                  "(-9996) — voice comms unaffected",
                  "BRIDGE|WARN|Bridge output device unavailable: the selected output device could not be opened "
                  "(-9996) — analog outputs silent, voice comms unaffected",
              }));
    EXPECT_EQ(model().feedCapture(), nullptr);
    EXPECT_EQ(model().bridgeOutput(), nullptr);
    EXPECT_EQ(model().state().engine.get()->feedSource(), nullptr);
}

// Two starts in a row are refused and give one warning. A start that is not refused in between
// clears the memory, so the fourth start warns again.
TEST_F(ServerModelDevicesTest, ARefusedRequestWarnsOnceAcrossRestartsUntilItIsGrantedAgain)
{
    makeModel(false);
    // This device layer never grants exclusive access.
    devices.nextOutput.state.exclusiveAccessRefused = true;
    const std::string warning = "Audio Device|Exclusive access could not be applied to the output device.";
    startEngine(configWithBridge(true));
    openDevices();
    model().stop();
    startEngine(configWithBridge(true));
    openDevices();
    EXPECT_EQ(devices.warnings, std::vector<std::string>{warning});

    // The spell without a refusal: exclusive access is neither asked for nor reported as refused,
    // and this is enough for the next refusal to count as new.
    devices.nextOutput.state.exclusiveAccessRefused = false;
    model().stop();
    startEngine(configWithBridge(false));
    openDevices();
    devices.nextOutput.state.exclusiveAccessRefused = true;
    model().stop();
    startEngine(configWithBridge(true));
    openDevices();
    EXPECT_EQ(devices.warnings, (std::vector<std::string>{warning, warning}));
    // Each of the four starts opened a new output, so the missing warnings do not come from
    // openings that were skipped.
    EXPECT_EQ(devices.outputs.size(), 4u);
}

// The first interruption of a path is journaled at once; the re-open follows 150 ms later. Capture
// and bridge have separate lines and are each re-opened once.
TEST_F(ServerModelDevicesTest, ABurstOfInterruptionsGivesOneRebindingEntryAndOneReopenAfter150Milliseconds)
{
    makeModel(false);
    startEngine(configWithBridge());
    openDevices();
    const auto capture = devices.capture(0);
    ASSERT_EQ(model().feedCapture(), capture);
    for (int i = 0; i < 3; ++i)
        capture->interrupt();
    devices.output(0)->interrupt();
    // The interruptions reach the model through the main executor, so they must be run before the
    // clock is moved; otherwise the delay would not have begun.
    fixture->main.runUntilIdle();
    fixture->main.advance(149ms);
    // One millisecond before the delay ends the old capture is still running.
    EXPECT_EQ(capture->stops.load(), 0);
    fixture->main.advance(1ms);
    EXPECT_EQ(capture->stops.load(), 1);
    // The old object is detached and stopped as the delay ends, before its successor is open. In
    // between the engine has no feed source.
    EXPECT_EQ(model().feedCapture(), nullptr);
    EXPECT_EQ(model().state().engine.get()->feedSource(), nullptr);
    openDevices();
    // Index 1 is the second object made; together with the line count below it shows one re-open
    // for three interruptions.
    EXPECT_EQ(model().feedCapture(), devices.capture(1));
    EXPECT_EQ(model().bridgeOutput(), devices.output(1));
    EXPECT_EQ(deviceLines(),
              (std::vector<std::string>{
                  "FEEDS|INFO|Feed capture live on the system default input",
                  "BRIDGE|INFO|Bridge outputs live on the configured output device",
                  "FEEDS|WARN|Feed input device changed or vanished — rebinding · voice comms unaffected",
                  "BRIDGE|WARN|Bridge output device changed or vanished — rebinding · voice comms unaffected",
                  "FEEDS|INFO|Feed capture live on the system default input",
                  "BRIDGE|INFO|Bridge outputs live on the configured output device",
              }));
    // The replaced object's late interruption changes nothing.
    capture->interrupt();
    fixture->main.runUntilIdle();
    // Still the six lines from above: the callback of an object that is no longer installed is
    // ignored.
    EXPECT_EQ(deviceLines().size(), 6u);
}

// Three rounds: devices still gone, devices back, and nothing left to retry. The counts of objects
// made show how often each path was really opened.
TEST_F(ServerModelDevicesTest, AfterATopologyChangeFailedPathsAreRequestedOnceAfter150MillisecondsAndFailQuietly)
{
    makeModel(false);
    devices.nextCapture.failure = "gone";
    devices.nextOutput.failure = "gone";
    startEngine(configWithBridge());
    openDevices();
    // One line for each failed path; this is the number that the quiet retry must not raise.
    ASSERT_EQ(deviceLines().size(), 2u);

    // A burst while the devices are still gone: one request each, no new lines.
    model().retryUnavailableAudioPaths();
    model().retryUnavailableAudioPaths();
    fixture->main.advance(149ms);
    // Neither of the two calls opens anything before the delay is over.
    EXPECT_EQ(devices.captures.size(), 1u);
    fixture->main.advance(1ms);
    openDevices();
    // Two calls within one delay led to a single new opening of each path.
    EXPECT_EQ(devices.captures.size(), 2u);
    EXPECT_EQ(devices.outputs.size(), 2u);
    // The retry failed like the first opening and added no line, so a device that stays away does
    // not fill the journal.
    EXPECT_EQ(deviceLines().size(), 2u);

    // The devices are back: the next change brings both paths live.
    devices.nextCapture.failure.reset();
    devices.nextOutput.failure.reset();
    model().retryUnavailableAudioPaths();
    fixture->main.advance(150ms);
    openDevices();
    // Index 2 is the third attempt: the first failure, the quiet retry and now the success.
    EXPECT_EQ(model().feedCapture(), devices.capture(2));
    EXPECT_EQ(model().bridgeOutput(), devices.output(2));
    EXPECT_EQ(deviceLines(),
              (std::vector<std::string>{
                  "FEEDS|WARN|Program feed capture unavailable: gone — voice comms unaffected",
                  "BRIDGE|WARN|Bridge output device unavailable: gone — analog outputs silent, voice comms unaffected",
                  "FEEDS|INFO|Feed capture live on the system default input",
                  "BRIDGE|INFO|Bridge outputs live on the configured output device",
              }));

    // Nothing is wanted again now: a further change opens nothing.
    model().retryUnavailableAudioPaths();
    fixture->main.advance(150ms);
    openDevices();
    // The counts stay at three, because paths that are live are left alone by a topology change.
    EXPECT_EQ(devices.captures.size(), 3u);
    EXPECT_EQ(devices.outputs.size(), 3u);
}

// Complements the quiet retry: the silence lasts while a path stays down. Being live in between
// makes the next failure news again, even with the same text.
TEST_F(ServerModelDevicesTest, AFailureAfterALiveSpellIsJournaledAgain)
{
    makeModel(false);
    devices.nextCapture.failure = "gone";
    startEngine(testing::startableConfig(0));
    openDevices();
    devices.nextCapture.failure.reset();
    model().retryUnavailableAudioPaths();
    fixture->main.advance(150ms);
    openDevices();
    ASSERT_EQ(model().feedCapture(), devices.capture(1));

    // Lost again: the rebind fails and says so, as the first failure did.
    devices.nextCapture.failure = "gone";
    devices.capture(1)->interrupt();
    fixture->main.runUntilIdle();
    fixture->main.advance(150ms);
    openDevices();
    // The last line equals the first, which is the point of the test: the same reason is journaled
    // twice, with a live spell between.
    EXPECT_EQ(deviceLines(),
              (std::vector<std::string>{
                  "FEEDS|WARN|Program feed capture unavailable: gone — voice comms unaffected",
                  "FEEDS|INFO|Feed capture live on the system default input",
                  "FEEDS|WARN|Feed input device changed or vanished — rebinding · voice comms unaffected",
                  "FEEDS|WARN|Program feed capture unavailable: gone — voice comms unaffected",
              }));
}

}  // namespace
}  // namespace rudodivo
