#include "server/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"
#include "server/inbound_lane_count.h"

namespace rudodivo {
namespace {

// Each test runs in a process of its own, so changing the limits here
// touches no other test.
void setLimits(rlim_t soft, rlim_t hard)
{
    rlimit limits{soft, hard};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limits), 0);
}

struct CapturedLog {
    CapturedLog()
    {
        setLogSinkForTesting([this](const LogRecord& record) {
            std::lock_guard guard(mutex);
            lines.push_back(record.message);
        });
    }
    ~CapturedLog() { setLogSinkForTesting({}); }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(DescriptorLimit, ALowHardLimitIsTakenAndTheFullHouseWarningLogged)
{
    setLimits(1024, 2048);
    CapturedLog log;
    raiseAndLogDescriptorLimit();
    EXPECT_EQ(softDescriptorLimit(), 2048u);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"NET descriptors 1024 → 2048",
                                                   "NET descriptor limit is 2048 — too few for a full house"}));
}

TEST(DescriptorLimit, AHardLimitOf10240GivesThatAndNoWarning)
{
    setLimits(1024, 10240);
    CapturedLog log;
    raiseAndLogDescriptorLimit();
    EXPECT_EQ(softDescriptorLimit(), 10240u);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"NET descriptors 1024 → 10240"}));
}

TEST(DescriptorLimit, ASoftLimitAboveTheTargetIsLeftAlone)
{
    rlimit current{};
    getrlimit(RLIMIT_NOFILE, &current);
    if (current.rlim_max < 20000)
        GTEST_SKIP() << "hard limit " << current.rlim_max << " below 20000";
    setLimits(20000, current.rlim_max);
    EXPECT_EQ(raiseDescriptorLimit(16384), 20000u);
    EXPECT_EQ(softDescriptorLimit(), 20000u);
}

TEST(DescriptorLimit, OpenSocketsAreCounted)
{
    const int before = openSocketCount();
    ASSERT_GE(before, 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);  // not a socket
    EXPECT_EQ(openSocketCount(), before + 3);
    for (int fd : {pair[0], pair[1], udp, pipes[0], pipes[1]})
        close(fd);
    EXPECT_EQ(openSocketCount(), before);
}

TEST(InboundLaneCount, TiersAndProcessorBound)
{
    const struct {
        int hint;
        int processors;
        int lanes;
    } cases[] = {
        {100, 16, 1}, {101, 16, 4}, {250, 16, 4}, {251, 16, 8}, {500, 10, 8},
        {500, 4, 2},  {500, 3, 1},  {500, 2, 1},  {500, 9, 7},  {50, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inboundLaneCount(c.hint, c.processors), c.lanes) << c.hint << " on " << c.processors;
}

}  // namespace
}  // namespace rudodivo
