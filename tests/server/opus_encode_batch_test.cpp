#include "server/opus_encode_batch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/named_thread.h"
#include "server/downlink_encoder_continuity.h"
#include "support/eventually.h"
#include "support/thread_nice.h"

namespace rudodivo {
namespace {

std::vector<float> toneFrame(double hz)
{
    std::vector<float> frame(960);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 48000.0));
    return frame;
}

std::vector<OpusEncoder> encoders(size_t count)
{
    std::vector<OpusEncoder> made;
    for (size_t i = 0; i < count; ++i)
        made.push_back(*makeDownlinkEncoder());
    return made;
}

// Two ticks of `jobs` different tones, each on its own encoder.
std::vector<std::vector<uint8_t>> encodeTwoTicks(OpusEncodeBatch& batch, size_t jobs)
{
    auto coders = encoders(jobs);
    std::vector<std::vector<float>> frames;
    for (size_t i = 0; i < jobs; ++i)
        frames.push_back(toneFrame(200.0 + 50.0 * static_cast<double>(i)));
    std::vector<std::vector<uint8_t>> out;
    for (int tick = 0; tick < 2; ++tick) {
        batch.encode(jobs, [&](size_t job) { return OpusEncodeBatch::Frame{&coders[job], frames[job]}; });
        for (size_t job = 0; job < jobs; ++job) {
            const auto payload = batch.payload(job);
            out.emplace_back(payload.begin(), payload.end());
        }
    }
    return out;
}

TEST(OpusEncodeBatchTest, LanesGiveTheSameBytesAsOneLane)
{
    OpusEncodeBatch single(1);
    OpusEncodeBatch eight(8);
    const auto serial = encodeTwoTicks(single, 19);
    const auto parallel = encodeTwoTicks(eight, 19);
    ASSERT_EQ(serial.size(), 38u);
    for (const auto& payload : serial)
        EXPECT_GE(payload.size(), 1u);
    EXPECT_EQ(serial, parallel);
}

TEST(OpusEncodeBatchTest, LaneCountIsHeldBetweenOneAndEight)
{
    EXPECT_EQ(OpusEncodeBatch(0).laneCount(), 1);
    EXPECT_EQ(OpusEncodeBatch(3).laneCount(), 3);
    EXPECT_EQ(OpusEncodeBatch(64).laneCount(), 8);
}

TEST(OpusEncodeBatchTest, AFrameOfAnotherLengthOrWithoutEncoderGivesNoPayload)
{
    OpusEncodeBatch batch(4);
    auto coders = encoders(3);
    const auto good = toneFrame(440);
    const std::vector<float> shortFrame(959, 0.1f);
    batch.encode(3, [&](size_t job) {
        if (job == 0)
            return OpusEncodeBatch::Frame{&coders[0], shortFrame};
        if (job == 1)
            return OpusEncodeBatch::Frame{nullptr, good};
        return OpusEncodeBatch::Frame{&coders[2], good};
    });
    EXPECT_FALSE(batch.hasPayload(0));
    EXPECT_FALSE(batch.hasPayload(1));
    EXPECT_TRUE(batch.hasPayload(2));
}

TEST(OpusEncodeBatchTest, NoJobsEncodeNothing)
{
    OpusEncodeBatch batch(4);
    int calls = 0;
    batch.encode(0, [&](size_t) {
        ++calls;
        return OpusEncodeBatch::Frame{};
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(batch.jobCount(), 0u);
}

// Rounds of 0 to 9 jobs, one after another, on four lanes: every job of
// every round is framed exactly once, by that round's own callback (a lane
// still holding an older round must not take a job of the next one, whose
// callback it does not have).
TEST(OpusEncodeBatchTest, EveryJobOfEveryRoundIsTakenOnceByThatRound)
{
    OpusEncodeBatch batch(4);
    std::mutex mutex;
    std::vector<std::vector<int>> calls(300);
    for (size_t round = 0; round < calls.size(); ++round) {
        const size_t jobs = (round * 7) % 10;
        calls[round].assign(jobs, 0);
        batch.encode(jobs, [&, round](size_t job) {
            std::lock_guard guard(mutex);
            ++calls[round].at(job);
            return OpusEncodeBatch::Frame{};
        });
    }
    for (size_t round = 0; round < calls.size(); ++round) {
        for (size_t job = 0; job < calls[round].size(); ++job)
            EXPECT_EQ(calls[round][job], 1) << "round " << round << " job " << job;
    }
}

// A lane held up in one job (a worker preempted on a busy core) holds up
// only that job: the other lane takes all the rest meanwhile, where a share
// of jobs fixed per lane would wait for the held lane's other jobs.
TEST(OpusEncodeBatchTest, ALaneHeldUpInOneJobLeavesTheRestToTheOtherLane)
{
    OpusEncodeBatch batch(2);
    constexpr size_t jobs = 9;
    std::mutex mutex;
    std::condition_variable framedMore;
    size_t framed = 0;
    bool restTakenMeanwhile = false;
    batch.encode(jobs, [&](size_t job) {
        std::unique_lock guard(mutex);
        ++framed;
        framedMore.notify_all();
        if (job == 1)
            restTakenMeanwhile = framedMore.wait_for(guard, testing::defaultPatience, [&] { return framed == jobs; });
        return OpusEncodeBatch::Frame{};
    });
    EXPECT_TRUE(restTakenMeanwhile);
    EXPECT_EQ(framed, jobs);
}

// What a thread of the wire's and the inbound lanes' class gets here.
int niceOfAUserInitiatedThread()
{
    int nice = 100;
    NamedThread probe(
        "rudodivo.test.class", [&] { nice = testing::callingThreadNice(); }, ThreadQoS::userInitiated);
    probe.join();
    return nice;
}

// The worker lanes run at the class of the wire's threads and the inbound
// lanes: below them, a lane woken on a busy core waited while the calling
// lane took the round's jobs alone; above them, the encode filled the
// writer queues faster than the writers drained them. Both lanes frame a job
// here (each waits until the other has framed one), and the worker lane
// reports its nice value.
TEST(OpusEncodeBatchTest, WorkerLanesRunAtTheClassOfTheWireAndTheInboundLanes)
{
    OpusEncodeBatch batch(2);
    std::mutex mutex;
    std::condition_variable framed;
    std::map<std::thread::id, int> niceByThread;
    batch.encode(2, [&](size_t) {
        const int nice = testing::callingThreadNice();
        std::unique_lock guard(mutex);
        niceByThread[std::this_thread::get_id()] = nice;
        framed.notify_all();
        framed.wait_for(guard, testing::defaultPatience, [&] { return niceByThread.size() == 2; });
        return OpusEncodeBatch::Frame{};
    });
    ASSERT_EQ(niceByThread.size(), 2u);
    niceByThread.erase(std::this_thread::get_id());
    ASSERT_EQ(niceByThread.size(), 1u);
    EXPECT_EQ(niceByThread.begin()->second, niceOfAUserInitiatedThread());
}

}  // namespace
}  // namespace rudodivo
