// rudodivo-server --headless with its audio devices on a private JACK server:
// feed capture and the bridge output go live on the configured device; at
// 44.1 kHz the SAMPLE RATE warning; a killed server gives one rebinding
// entry per path and then their failures with the endings that say voice is
// unaffected; the server started again brings both paths live again.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "../support/child_process.h"
#include "../support/eventually.h"
#include "../support/file_bytes.h"
#include "../support/scratch_directory.h"
#include "../support/udp_test_peer.h"
#include "audio/jack_test_server.h"
#include "config/admin_config_store.h"
#include "server_model_test_support.h"
#include "support/free_engine_port.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// Counts matches that don't overlap, because the search resumes after the whole of `part`: "aa" is
// found twice in "aaaa". `part` must not be empty, since the search would then resume at the same
// place and never end.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A headless server in a scratch home whose devices are the JACK server's.
class HeadlessOnJack {
public:
    // The JACK server is made here, but whether it came up is only asked in start(). The rate is
    // kept so that restartJack() can make an equal server.
    explicit HeadlessOnJack(int sampleRate) : sampleRate_(sampleRate) { jack_.emplace(sampleRate); }

    // True means only that JACK was ready and the process was spawned. What the server then does
    // is seen through its journal, so a test follows this with journalShows().
    bool start()
    {
        if (!jack_->ready())
            return false;
        AdminConfig config = testing::startableConfig(testing::freeEnginePort());
        // Input and output name the same JACK device, so one killJack() takes away the feed
        // capture and the bridge output together.
        config.inputDeviceUID = testing::jackSystemDevice;
        config.outputDeviceUID = testing::jackSystemDevice;
        config.channels.at(0).outputNumber = 1;
        // Saved before the spawn, because the server takes its configuration from this folder when
        // it launches. XDG_DATA_HOME below is the parent of data(), which leads the server to the
        // same place.
        AdminConfigStore(data()).save(config);
        return server_.spawn({RUDODIVO_SERVER, "--headless"},
                             {"XDG_DATA_HOME=" + scratch_.path().string(),
                              "XDG_RUNTIME_DIR=" + scratch_.path().string(), "KORVEL_TICK_RT=off"},
                             (scratch_.path() / "server.out").string());
    }
    std::string journal() const { return testing::readBytes(data() / "Logs" / "server.log"); }
    // Waits up to 20 s for at least `times` entries, counted from the start of the journal.
    // Entries from before an event still count, so waiting for a repeat needs the total: 2 for a
    // path that goes live again.
    bool journalShows(const std::string& part, size_t times = 1) const
    {
        return testing::eventually([&] { return occurrences(journal(), part) >= times; }, 20s);
    }
    void killJack() { jack_->kill(); }
    // The same server (same name and rate) started again.
    bool restartJack()
    {
        // The old server object is destroyed before the new one is made, so two servers of the
        // same name don't exist at once.
        jack_.reset();
        jack_.emplace(sampleRate_);
        return jack_->ready();
    }
    // Gives the raw wait status, to be read with WIFEXITED and WEXITSTATUS, or none when the wait
    // yields no status within 10 s.
    std::optional<int> stop()
    {
        ::kill(server_.pid(), SIGTERM);
        return server_.wait(10s);
    }

private:
    std::filesystem::path data() const { return scratch_.path() / "Korvel Rudodivo Server"; }

    int sampleRate_;
    std::optional<testing::JackTestServer> jack_;
    testing::ScratchDirectory scratch_;
    // Declared last and so destroyed first, while the scratch home and the JACK server it uses
    // still exist.
    testing::ChildProcess server_;
};

// Matched as parts of a journal line, so the time and level in front of them don't matter.
const std::string captureLive = "[FEEDS] Feed capture live on JACK Audio Connection Kit:system";
const std::string bridgeLive = "[BRIDGE] Bridge outputs live on the configured output device";

// Both paths must be live before the kill; otherwise the entries counted below could come from a
// failed start instead of a lost device.
TEST(HeadlessServerOnJack, BothPathsGoLiveAndALostServerGivesOneRebindingEntryEachThenTheirFailures)
{
    HeadlessOnJack headless(48000);
    ASSERT_TRUE(headless.start());
    ASSERT_TRUE(headless.journalShows(captureLive)) << headless.journal();
    ASSERT_TRUE(headless.journalShows(bridgeLive)) << headless.journal();

    headless.killJack();
    // The dash directly before "voice" keeps this from matching the bridge's ending, where "analog
    // outputs silent," stands between them. The newline ties the match to the end of an entry.
    EXPECT_TRUE(headless.journalShows("— voice comms unaffected\n")) << headless.journal();
    EXPECT_TRUE(headless.journalShows("— analog outputs silent, voice comms unaffected\n")) << headless.journal();
    const std::optional<int> status = headless.stop();
    // Accepts any exit code, but not an end by a signal.
    ASSERT_TRUE(status && WIFEXITED(*status)) << headless.journal();
    // Read again after the exit, so the counts below are final and include whatever was written
    // during the stop.
    const std::string journal = headless.journal();
    // Exactly one: a second rebinding entry for the same loss would make this 2.
    EXPECT_EQ(occurrences(journal, "[FEEDS] Feed input device changed or vanished — rebinding"), 1u) << journal;
    EXPECT_EQ(occurrences(journal, "[BRIDGE] Bridge output device changed or vanished — rebinding"), 1u) << journal;
    EXPECT_EQ(occurrences(journal, "[FEEDS] Program feed capture unavailable: "), 1u) << journal;
    EXPECT_EQ(occurrences(journal, "[BRIDGE] Bridge output device unavailable: "), 1u) << journal;
    EXPECT_EQ(occurrences(journal, "[SAMPLE RATE]"), 0u) << journal;
}

TEST(HeadlessServerOnJack, AServerThatComesBackBringsBothPathsLiveAgainAndItsRetriesStayQuiet)
{
    HeadlessOnJack headless(48000);
    ASSERT_TRUE(headless.start());
    ASSERT_TRUE(headless.journalShows(captureLive)) << headless.journal();
    ASSERT_TRUE(headless.journalShows(bridgeLive)) << headless.journal();

    headless.killJack();
    // Both failures must be in the journal before JACK returns. A restart that came sooner could
    // let a path rebind without failing, and the counts of one at the end would not hold.
    ASSERT_TRUE(headless.journalShows("[FEEDS] Program feed capture unavailable: ")) << headless.journal();
    ASSERT_TRUE(headless.journalShows("[BRIDGE] Bridge output device unavailable: ")) << headless.journal();

    ASSERT_TRUE(headless.restartJack());
    // The first live entry dates from the launch and stays in the journal, so only a second one
    // shows that the path came back.
    EXPECT_TRUE(headless.journalShows(captureLive, 2)) << headless.journal();
    EXPECT_TRUE(headless.journalShows(bridgeLive, 2)) << headless.journal();
    const std::optional<int> status = headless.stop();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << headless.journal();
    const std::string journal = headless.journal();
    // Still one after the whole outage: the retries made while JACK was away added no failure
    // entries of their own.
    EXPECT_EQ(occurrences(journal, "[FEEDS] Program feed capture unavailable: "), 1u) << journal;
    EXPECT_EQ(occurrences(journal, "[BRIDGE] Bridge output device unavailable: "), 1u) << journal;
}

TEST(HeadlessServerOnJack, AServerAt44100GivesTheSampleRateWarningForBothPaths)
{
    // Any rate but 48000 would do for the warning; the first test checks that 48000 itself gives
    // none.
    HeadlessOnJack headless(44100);
    ASSERT_TRUE(headless.start());
    EXPECT_TRUE(headless.journalShows("[SAMPLE RATE] Input device is not at 48 kHz")) << headless.journal();
    EXPECT_TRUE(headless.journalShows("[SAMPLE RATE] Output device is not at 48 kHz")) << headless.journal();
    const std::optional<int> status = headless.stop();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << headless.journal();
}

}  // namespace
}  // namespace rudodivo
