// One session's uplink on its lane: arrivals, duplicates, parity, decode
// failures, and work that arrives after the session was detached; the
// registry of sessions and its maintenance pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console_kit/console_voice.h"
#include "inbound/inbound_media_session.h"
#include "inbound/inbound_media_work.h"

namespace rudodivo {
namespace {

constexpr int sessionFrameSamples = 960;

struct Uplink {
    ConsoleVoice voice;
    std::vector<float> tone = ConsoleVoice::tone(440, 0.1f, 40);

    ConsoleVoice::Frame next(bool keyed = true)
    {
        const std::size_t at = static_cast<std::size_t>(voice.nextFrameNumber()) * sessionFrameSamples;
        return voice.encode(std::span<const float>(tone).subspan(at, sessionFrameSamples), keyed);
    }
};

InboundMediaWork audioWork(const std::shared_ptr<InboundMediaSession>& session, const ConsoleVoice::Frame& frame,
                           double arrival)
{
    return InboundMediaWork(InboundMediaWork::Audio{
        session, frame.opus, static_cast<std::int64_t>(frame.number) * sessionFrameSamples, arrival, frame.keyed});
}

TEST(InboundMediaSession, TheSameFrameTwiceArrivesTwiceAndCountsOneDuplicate)
{
    auto session = InboundMediaSession::start("anna", 7);
    Uplink uplink;
    const auto first = uplink.next();
    const auto second = uplink.next();
    audioWork(session, first, 0.02).perform();
    audioWork(session, second, 0.04).perform();
    audioWork(session, second, 0.05).perform();
    audioWork(session, first, 0.06).perform();  // older than the newest: a duplicate too
    EXPECT_EQ(session->snapshot(), (InboundMediaSession::Snapshot{4, 2, 0}));
}

TEST(InboundMediaSession, WorkForADetachedSessionChangesNothing)
{
    auto session = InboundMediaSession::start("anna", 7);
    Uplink uplink;
    audioWork(session, uplink.next(), 0.02).perform();
    const auto before = session->snapshot();
    const auto repairsBefore = session->repairs();
    const auto diagnosticsBefore = session->stream().diagnostics();

    std::vector<InboundMediaWork> queued;
    for (int i = 0; i < 4; ++i) {
        const auto frame = uplink.next();
        queued.push_back(audioWork(session, frame, 0.04 + i * 0.02));
        for (const auto& parity : frame.parity) {
            queued.push_back(InboundMediaWork(InboundMediaWork::Parity{session, parity, 0.1}));
        }
    }
    queued.push_back(InboundMediaWork(InboundMediaWork::Flush{session, 5.0}));
    session->deactivate();
    for (auto& work : queued) {
        work.perform();
    }
    EXPECT_EQ(session->snapshot(), before);
    EXPECT_EQ(session->repairs(), repairsBefore);
    EXPECT_EQ(session->stream().diagnostics(), diagnosticsBefore);
    EXPECT_EQ(session->stream().pendingFlagCount(), 1u);  // only the frame from before
}

TEST(InboundMediaSession, ParityRebuildsALostFrame)
{
    auto session = InboundMediaSession::start("anna", 7);
    Uplink uplink;
    std::vector<ConsoleVoice::Frame> frames;
    for (int i = 0; i < 4; ++i) {
        frames.push_back(uplink.next());
    }
    ASSERT_EQ(frames[3].parity.size(), 3u);
    for (int i : {0, 2, 3}) {  // frame 1 lost
        audioWork(session, frames[static_cast<std::size_t>(i)], 0.02 * i).perform();
    }
    InboundMediaWork(InboundMediaWork::Parity{session, frames[3].parity[0], 0.08}).perform();
    EXPECT_EQ(session->repairs().parityRecovered, 1);
    EXPECT_EQ(session->stream().pendingFlagCount(), 4u);  // all four decoded in order
}

TEST(InboundMediaSession, APacketTheDecoderRefusesIsCountedAsADecodeFailure)
{
    auto session = InboundMediaSession::start("anna", 7);
    Uplink uplink;
    const auto first = uplink.next();
    uplink.next();  // replaced on the wire by a damaged packet
    const auto third = uplink.next();
    audioWork(session, first, 0.02).perform();
    // TOC code 3 with a frame count of 0: not a valid Opus packet.
    const std::vector<std::uint8_t> invalid = {0xFF, 0x00};
    InboundMediaWork(InboundMediaWork::Audio{session, invalid, sessionFrameSamples, 0.04, true}).perform();
    audioWork(session, third, 0.06).perform();
    InboundMediaWork(InboundMediaWork::Parity{session, {0x01, 0x02}, 0.07}).perform();  // unparsable: dropped
    EXPECT_EQ(session->snapshot(), (InboundMediaSession::Snapshot{3, 0, 1}));
    EXPECT_EQ(session->stream().pendingFlagCount(), 2u);  // frames 0 and 2 were played
}

TEST(InboundMediaSession, WithoutADecoderFramesAreCountedButNothingIsPlayed)
{
    auto session =
        std::make_shared<InboundMediaSession>("anna", 7, std::make_shared<EnginePlayoutStream>(), std::nullopt);
    EXPECT_FALSE(session->hasDecoder());
    Uplink uplink;
    for (int i = 0; i < 3; ++i) {
        audioWork(session, uplink.next(), 0.02 * i).perform();
    }
    InboundMediaWork(InboundMediaWork::Flush{session, 1.0}).perform();
    EXPECT_EQ(session->snapshot().arrivedFrames, 3);
    EXPECT_EQ(session->stream().pendingFlagCount(), 0u);
}

}  // namespace
}  // namespace rudodivo

namespace rudodivo {
namespace {

// Frames 0-2 arrive and play, then frames 3 on arrive but for `lost`; the
// flush settles the gap. Returns how far the playout's target rose.
int targetRiseAfterGap(const std::vector<std::uint64_t>& lost, InboundMediaSession::Repairs& repairs)
{
    auto session = InboundMediaSession::start("anna", 7);
    Uplink uplink;
    std::vector<ConsoleVoice::Frame> frames;
    for (int i = 0; i < 8; ++i) {
        frames.push_back(uplink.next());
    }
    std::vector<float> out(sessionFrameSamples);
    for (std::size_t i = 0; i < 3; ++i) {
        audioWork(session, frames[i], 0.02 * static_cast<double>(i)).perform();
    }
    session->stream().read(out);
    for (std::size_t i = 3; i < frames.size(); ++i) {
        if (std::find(lost.begin(), lost.end(), i) == lost.end()) {
            audioWork(session, frames[i], 0.02 * static_cast<double>(i)).perform();
        }
    }
    const int before = session->stream().diagnostics().targetFrames;
    InboundMediaWork(InboundMediaWork::Flush{session, 0.2}).perform();
    session->stream().read(out);
    repairs = session->repairs();
    return session->stream().diagnostics().targetFrames - before;
}

TEST(InboundMediaSession, OnlyAConcealedFrameRaisesThePlayoutTarget)
{
    InboundMediaSession::Repairs repairs;
    // Frame 3 is rebuilt from frame 4's in-band copy: as good as received.
    EXPECT_EQ(targetRiseAfterGap({3}, repairs), 0);
    EXPECT_EQ(repairs.inbandRebuilt, 1);
    EXPECT_EQ(repairs.concealed, 0);
    // Frames 3 and 4 lost: frame 3 has no in-band copy and is concealed.
    EXPECT_EQ(targetRiseAfterGap({3, 4}, repairs), sessionFrameSamples);
    EXPECT_EQ(repairs.concealed, 1);
}

}  // namespace
}  // namespace rudodivo

#include "inbound/flush_wait_flag.h"
#include "inbound/inbound_session_registry.h"

namespace rudodivo {
namespace {

// Which sessions the maintenance pass flushes: only one whose window holds
// a frame beyond a missing one. Each row sends frames 0-5 but for `lost`,
// optionally flushes while the playout has consumed nothing (so only a gap
// less than three frames ahead has reached its deadline), and expects
// whether the session still waits on a gap.
struct FlushSelectionCase {
    std::vector<std::uint64_t> lost;
    bool flushed;
    bool awaits;
};

TEST(InboundMediaSession, OnlyASessionWaitingOnAGapIsFlushed)
{
    const std::vector<FlushSelectionCase> cases = {
        {{}, false, false},     // every frame in order: nothing to settle
        {{5}, false, false},    // the newest lost: no later frame shows the gap yet
        {{2}, false, true},     // a frame lost between two others
        {{2, 3}, false, true},  // two in a row
        {{2}, true, false},     // the flush at the deadline settled it
        {{1, 2}, true, false},  // two frames settled by one flush
        {{1, 4}, true, true},   // frame 1 settled; frame 4's deadline is still ahead
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message() << "lost " << row.lost.size() << " flushed " << row.flushed);
        InboundSessionRegistry registry;
        auto waiting = registry.insert(InboundMediaSession::start("anna", 7));
        auto session = InboundMediaSession::start("bert", 8);
        registry.insert(session);
        Uplink uplink;
        for (std::uint64_t i = 0; i < 6; ++i) {
            const auto frame = uplink.next();
            if (std::find(row.lost.begin(), row.lost.end(), i) == row.lost.end()) {
                audioWork(session, frame, 0.02 * static_cast<double>(i)).perform();
            }
        }
        if (row.flushed) {
            InboundMediaWork(InboundMediaWork::Flush{session, 1.0}).perform();
        }
        EXPECT_EQ(session->awaitsFlush(), row.awaits);
        const auto jobs = registry.flushJobs(1.0);
        ASSERT_EQ(jobs.size(), row.awaits ? 1u : 0u);
        if (row.awaits) {
            EXPECT_EQ(jobs.front().work.session(), session);
        }
    }
}

}  // namespace
}  // namespace rudodivo

namespace rudodivo {
namespace {

std::shared_ptr<InboundMediaSession> bareSession(const std::string& user, std::uint64_t id)
{
    return std::make_shared<InboundMediaSession>(user, id, std::make_shared<EnginePlayoutStream>(), std::nullopt);
}

std::vector<std::uint64_t> registeredIDs(const InboundSessionRegistry& registry)
{
    std::vector<std::uint64_t> ids;
    for (const auto& session : registry.sessions()) {
        ids.push_back(session->sessionID());
    }
    return ids;
}

TEST(InboundSessionRegistry, KeepsOneSessionPerIdentifierInAscendingOrder)
{
    InboundSessionRegistry registry;
    const auto anna = bareSession("anna", 50);
    EXPECT_EQ(registry.insert(anna), nullptr);
    EXPECT_EQ(registry.insert(bareSession("bert", 7)), nullptr);
    EXPECT_EQ(registry.insert(bareSession("carl", 900)), nullptr);
    EXPECT_EQ(registry.insert(bareSession("dora", 51)), nullptr);
    EXPECT_EQ(registeredIDs(registry), (std::vector<std::uint64_t>{7, 50, 51, 900}));

    // The same identifier again replaces the session and hands back the old one.
    const auto annaAgain = bareSession("anna", 50);
    EXPECT_EQ(registry.insert(annaAgain), anna);
    EXPECT_EQ(registry.size(), 4u);
    EXPECT_EQ(registry.find(50, "anna"), annaAgain);

    struct Lookup {
        std::uint64_t id;
        const char* user;
        bool found;
    };
    const std::vector<Lookup> lookups = {
        {7, "bert", true},  {900, "carl", true}, {51, "dora", true},   {51, "anna", false},
        {8, "bert", false}, {0, "bert", false},  {901, "carl", false},
    };
    for (const auto& lookup : lookups) {
        const auto found = registry.find(lookup.id, lookup.user);
        EXPECT_EQ(found != nullptr, lookup.found) << lookup.id << " " << lookup.user;
        if (found) {
            EXPECT_EQ(found->sessionID(), lookup.id);
        }
    }

    EXPECT_EQ(registry.remove(51)->user(), "dora");
    EXPECT_EQ(registry.remove(51), nullptr);
    EXPECT_EQ(registry.remove(6), nullptr);
    EXPECT_EQ(registeredIDs(registry), (std::vector<std::uint64_t>{7, 50, 900}));
    EXPECT_EQ(registry.find(51, "dora"), nullptr);
    // The sessions on both sides of the removed one are still found.
    EXPECT_EQ(registry.find(50, "anna"), annaAgain);
    ASSERT_NE(registry.find(900, "carl"), nullptr);
    EXPECT_EQ(registry.find(900, "carl")->user(), "carl");
}

// A session with a decoder that has received frames 0, 1 and 3: it waits on
// frame 2 when `gap`, or 0, 1 and 2 and waits on nothing.
std::shared_ptr<InboundMediaSession> sessionWithGap(const std::string& user, std::uint64_t id, bool gap)
{
    auto session = InboundMediaSession::start(user, id);
    Uplink uplink;
    for (std::uint64_t i = 0; i < 4; ++i) {
        const auto frame = uplink.next();
        if (i != (gap ? 2u : 3u)) {
            audioWork(session, frame, 0.02 * static_cast<double>(i)).perform();
        }
    }
    return session;
}

std::vector<std::uint64_t> flushedIDs(const InboundSessionRegistry& registry)
{
    std::vector<std::uint64_t> ids;
    for (const auto& job : registry.flushJobs(1.0)) {
        EXPECT_EQ(job.work.session()->sessionID(), job.sessionID);
        ids.push_back(job.sessionID);
    }
    return ids;
}

// The maintenance pass reads each session's flag from beside the registry's
// index: the flags must follow the sessions through every change of it.
// Each row changes the registry (insert a session that waits on a gap or
// not, or remove one) and gives the sessions flushed afterwards.
struct FlushIndexStep {
    enum class Change {
        insert,
        remove
    } change;
    std::uint64_t id;
    bool gap;
    std::vector<std::uint64_t> flushed;
};

TEST(InboundSessionRegistry, TheFlushPassFollowsSessionsInsertedReplacedAndRemoved)
{
    using Change = FlushIndexStep::Change;
    const std::vector<FlushIndexStep> steps = {
        {Change::insert, 20, true, {20}},
        {Change::insert, 10, false, {20}},     // before it, not waiting
        {Change::insert, 30, true, {20, 30}},  // after it
        {Change::insert, 15, true, {15, 20, 30}},
        {Change::insert, 20, false, {15, 30}},  // replaced by one that does not wait
        {Change::remove, 10, false, {15, 30}},  // the first one out: the rest move down
        {Change::insert, 20, true, {15, 20, 30}},
        {Change::remove, 15, false, {20, 30}},
        {Change::remove, 30, false, {20}},
        {Change::remove, 20, false, {}},
    };
    InboundSessionRegistry registry;
    std::vector<std::shared_ptr<InboundMediaSession>> removed;  // kept alive: their flags stay theirs
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        SCOPED_TRACE(::testing::Message() << "step " << i);
        if (step.change == Change::insert) {
            registry.insert(sessionWithGap("op" + std::to_string(step.id), step.id, step.gap));
        } else {
            removed.push_back(registry.remove(step.id));
        }
        EXPECT_EQ(flushedIDs(registry), step.flushed);
    }
}

TEST(FlushWaitFlag, AByteGivenBackIsHandedOutAgainCleared)
{
    const std::atomic<std::uint8_t>* firstCell = nullptr;
    {
        FlushWaitFlag first;
        EXPECT_FALSE(first.isSet());
        first.set(true);
        EXPECT_TRUE(first.isSet());
        FlushWaitFlag second;
        EXPECT_NE(second.cell(), first.cell());
        EXPECT_FALSE(second.isSet());
        firstCell = first.cell();
    }
    // The last byte given back (the first flag's, left set) comes first.
    FlushWaitFlag again;
    EXPECT_EQ(again.cell(), firstCell);
    EXPECT_FALSE(again.isSet());
    again.set(true);
    again.set(false);
    EXPECT_FALSE(again.isSet());
}

}  // namespace
}  // namespace rudodivo
