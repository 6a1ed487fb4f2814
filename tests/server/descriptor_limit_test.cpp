/*
 * Checks how far the server raises its open-file limit and what it logs, how it counts open
 * sockets, and how many inbound lanes it picks. Each limit case runs in a forked child that sets
 * its own limits, raises them and answers through a pipe as text: the soft limit on the first
 * line, then the log lines. The parent reads to the end before it waits for the child.
 */
#include "server/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/log.h"
#include "server/inbound_lane_count.h"

namespace rudodivo {
namespace {

// What raising the limit logged and left, in a child process: a hard limit
// once lowered cannot be raised again, so the test process keeps its own.
struct ChildOutcome {
    uint64_t softAfter = 0;
    std::vector<std::string> lines;
};

ChildOutcome raiseInChild(rlim_t soft, rlim_t hard)
{
    int channel[2];
    EXPECT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        rlimit limits{soft, hard};
        // Setting a hard limit above the present one needs privileges; if it is refused, the child
        // ends with 3 and the parent's status check fails.
        if (setrlimit(RLIMIT_NOFILE, &limits) != 0)
            _exit(3);
        std::string text;
        setLogSinkForTesting([&text](const LogRecord& record) { text += record.message + "\n"; });
        raiseAndLogDescriptorLimit();
        text = std::to_string(softDescriptorLimit()) + "\n" + text;
        const ssize_t written = write(channel[1], text.data(), text.size());
        // _exit skips the exit handlers and the buffered output that fork copied from the test
        // process, which could otherwise run or print a second time.
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
    }
    // While the parent's own write end is open, read never reports the end of the pipe and the
    // loop below would hang.
    close(channel[1]);
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ChildOutcome outcome;
    std::istringstream lines(text);
    std::string line;
    if (std::getline(lines, line))
        outcome.softAfter = std::stoull(line);
    while (std::getline(lines, line))
        outcome.lines.push_back(line);
    return outcome;
}

TEST(DescriptorLimit, ALowHardLimitIsTakenAndTheFullHouseWarningLogged)
{
    const auto outcome = raiseInChild(1024, 2048);
    EXPECT_EQ(outcome.softAfter, 2048u);
    EXPECT_EQ(outcome.lines, (std::vector<std::string>{"NET descriptors 1024 → 2048",
                                                       "NET descriptor limit is 2048 — too few for a full house"}));
}

TEST(DescriptorLimit, AHardLimitOf10240GivesThatAndNoWarning)
{
    const auto outcome = raiseInChild(1024, 10240);
    EXPECT_EQ(outcome.softAfter, 10240u);
    EXPECT_EQ(outcome.lines, (std::vector<std::string>{"NET descriptors 1024 → 10240"}));
}

TEST(DescriptorLimit, ASoftLimitAboveTheTargetIsLeftAlone)
{
    rlimit current{};
    getrlimit(RLIMIT_NOFILE, &current);
    // A soft limit cannot exceed the hard one, so this case cannot be set up on such a machine.
    if (current.rlim_max < 20000)
        GTEST_SKIP() << "hard limit " << current.rlim_max << " below 20000";
    const auto outcome = raiseInChild(20000, current.rlim_max);
    EXPECT_EQ(outcome.softAfter, 20000u);
    EXPECT_EQ(outcome.lines, (std::vector<std::string>{"NET descriptors 20000 → 20000"}));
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
    // Both ends of the pair and the UDP socket make three.
    EXPECT_EQ(openSocketCount(), before + 3);
    for (int fd : {pair[0], pair[1], udp, pipes[0], pipes[1]})
        close(fd);
    EXPECT_EQ(openSocketCount(), before);
}

TEST(InboundLaneCount, TiersAndProcessorBound)
{
    // The hint picks 1, 4 or 8 lanes, stepping up after 100 and after 250. The result is then held
    // to two fewer than the processors, but at least one: 500 gives 7 on 9 processors and 1 on 2.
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
