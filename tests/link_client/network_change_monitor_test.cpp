#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link_client/network_change_monitor.h"
#include "link_client/network_path.h"
#include "platform/log.h"
#include "support/eventually.h"
#include "support/mdns_sandbox.h"

namespace rudodivo::link {
namespace {

using testing::eventually;

TEST(NetworkFingerprintTest, ListsAreSortedAndLabelled)
{
    const NetworkPath path{"satisfied",
                           {"wiredEthernet/eth1", "wifi/wlan0"},
                           {"fe80::1%eth1", "192.168.1.1"},
                           {"wlan0=192.168.1.20", "eth1=10.0.0.2"}};
    EXPECT_EQ(networkFingerprint(path), "satisfied|if=wifi/wlan0,wiredEthernet/eth1|gw=192.168.1.1,fe80::1%eth1"
                                        "|ip=eth1=10.0.0.2,wlan0=192.168.1.20");
    NetworkPath reordered = path;
    std::swap(reordered.interfaces[0], reordered.interfaces[1]);
    std::swap(reordered.addresses[0], reordered.addresses[1]);
    EXPECT_EQ(networkFingerprint(reordered), networkFingerprint(path));
    EXPECT_EQ(networkFingerprint(NetworkPath{"unsatisfied", {}, {}, {}}), "unsatisfied|if=|gw=|ip=");
}

TEST(NetworkChangeDetectorTest, OnlyADifferenceAfterTheFirstReadingCounts)
{
    NetworkChangeDetector detector;
    EXPECT_EQ(detector.observe("a"), std::nullopt);
    EXPECT_EQ(detector.observe("a"), std::nullopt);
    EXPECT_EQ(detector.observe("b"), (NetworkChangeDetector::Change{"a", "b"}));
    EXPECT_EQ(detector.lastFingerprint(), "b");
    detector.forget();
    EXPECT_EQ(detector.observe("c"), std::nullopt);  // after forgetting: a first reading again
}

// Log lines of one category while the object lives.
class CapturedLog {
public:
    explicit CapturedLog(std::string category) : category_(std::move(category))
    {
        setLogSinkForTesting([this](const LogRecord& record) {
            if (record.category != category_)
                return;
            std::lock_guard guard(mutex_);
            lines_.push_back(record.message);
        });
    }
    ~CapturedLog() { setLogSinkForTesting(nullptr); }
    std::vector<std::string> lines()
    {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    std::string category_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A change source the test pokes through a pipe.
class PipeSource final : public NetworkChangeSource {
public:
    explicit PipeSource(int readFd) : fd_(readFd) {}
    ~PipeSource() override { ::close(fd_); }
    int descriptor() const override { return fd_; }
    bool drain() override
    {
        char bytes[64];
        bool arrived = false;
        while (::read(fd_, bytes, sizeof bytes) > 0)
            arrived = true;
        return arrived;
    }

private:
    int fd_;
};

// A monitor on a scripted path and a poked source.
class ScriptedMonitorTest : public ::testing::Test {
protected:
    ScriptedMonitorTest()
    {
        monitor_ = std::make_unique<NetworkChangeMonitor>(
            [this] {
                std::lock_guard guard(mutex_);
                return path_;
            },
            [this] {
                int fds[2];
                EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
                writeFd_ = fds[1];
                return std::make_unique<PipeSource>(fds[0]);
            });
    }
    ~ScriptedMonitorTest() override
    {
        monitor_.reset();
        if (writeFd_ >= 0)
            ::close(writeFd_);
    }

    void setAddress(const std::string& address)
    {
        std::lock_guard guard(mutex_);
        path_.addresses = {address};
    }
    // One routing notice; returns once the monitor has read the path for it.
    void notice()
    {
        const uint64_t before = monitor_->updateCount();
        ASSERT_EQ(::write(writeFd_, "x", 1), 1);
        ASSERT_TRUE(eventually([&] { return monitor_->updateCount() > before; }));
    }

    std::mutex mutex_;
    NetworkPath path_{"satisfied", {"wiredEthernet/eth0"}, {"10.0.0.1"}, {"eth0=10.0.0.2"}};
    int writeFd_ = -1;
    std::unique_ptr<NetworkChangeMonitor> monitor_;
    std::atomic<int> calls_{0};
};

TEST_F(ScriptedMonitorTest, CallsOnlyOnAChangeAfterTheFirstReading)
{
    CapturedLog log("NetworkMonitor");
    ASSERT_TRUE(monitor_->start([this] { ++calls_; }));
    ASSERT_TRUE(eventually([&] { return monitor_->updateCount() == 1; }));
    EXPECT_EQ(monitor_->lastFingerprint(), "satisfied|if=wiredEthernet/eth0|gw=10.0.0.1|ip=eth0=10.0.0.2");
    notice();
    EXPECT_EQ(calls_, 0);  // same fingerprint
    setAddress("eth0=10.0.0.3");
    notice();
    EXPECT_EQ(calls_, 1);
    notice();
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"network changed: satisfied|if=wiredEthernet/eth0|gw=10.0.0.1|ip=eth0=10.0.0.2"
                                       " \u2192 satisfied|if=wiredEthernet/eth0|gw=10.0.0.1|ip=eth0=10.0.0.3"});
}

TEST_F(ScriptedMonitorTest, StopDropsTheHandlerAndTheLastFingerprint)
{
    ASSERT_TRUE(monitor_->start([this] { ++calls_; }));
    ASSERT_TRUE(eventually([&] { return monitor_->updateCount() == 1; }));
    monitor_->stop();
    EXPECT_EQ(monitor_->lastFingerprint(), std::nullopt);
    ::close(writeFd_);
    writeFd_ = -1;
    setAddress("eth0=10.0.0.9");
    ASSERT_TRUE(monitor_->start([this] { ++calls_; }));  // afresh: the first reading only records
    ASSERT_TRUE(eventually([&] { return monitor_->updateCount() == 2; }));
    EXPECT_EQ(calls_, 0);
    EXPECT_EQ(monitor_->lastFingerprint(), "satisfied|if=wiredEthernet/eth0|gw=10.0.0.1|ip=eth0=10.0.0.9");
}

TEST(NetworkChangeMonitorTest, WithoutASourceNothingIsWatched)
{
    NetworkChangeMonitor monitor([] { return NetworkPath{}; }, [] { return nullptr; });
    EXPECT_FALSE(monitor.start([] {}));
    EXPECT_EQ(monitor.updateCount(), 0u);
}

// The real routing notices, in a network namespace of this test's own with
// a veth pair kv0/kv1 (10.77.0.1/24 on kv0).
class LiveMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why =
            sandbox_.start(testing::MdnsSandbox::Settings::vethPair("kv0", "kv1", {"10.77.0.1/24"}));
        if (!why.empty())
            GTEST_SKIP() << "no private network namespace: " << why;
        ip_ = testing::findProgram("ip");
    }

    void ip(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {ip_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ASSERT_TRUE(testing::runQuietly(argv, "/dev/null"));
    }

    testing::MdnsSandbox sandbox_;
    std::string ip_;
};

bool contains(const std::optional<std::string>& text, const std::string& part)
{
    return text && text->find(part) != std::string::npos;
}

TEST_F(LiveMonitorTest, OneAddressAddedGivesOneCallAndOneLogLine)
{
    CapturedLog log("NetworkMonitor");
    std::mutex mutex;
    std::vector<std::string> seenByHandler;  // the fingerprint at each call
    NetworkChangeMonitor monitor;
    auto seen = [&] {
        std::lock_guard guard(mutex);
        return seenByHandler;
    };
    ASSERT_TRUE(monitor.start([&] {
        std::lock_guard guard(mutex);
        seenByHandler.push_back(monitor.lastFingerprint().value_or("none"));
    }));
    ASSERT_TRUE(eventually([&] { return monitor.updateCount() == 1; }));
    const std::string first = *monitor.lastFingerprint();
    EXPECT_TRUE(contains(first, "|ip=kv0=10.77.0.1")) << first;
    EXPECT_TRUE(contains(first, "wiredEthernet/kv0")) << first;
    EXPECT_TRUE(seen().empty());  // the first reading calls nothing

    const std::string added = "satisfied|if=wiredEthernet/kv0,wiredEthernet/kv1|gw=|ip=kv0=10.77.0.1,kv0=10.77.0.2";
    ip({"addr", "add", "10.77.0.2/24", "dev", "kv0"});
    // The route is added only once the address's call was made: a monitor
    // slower than the test (under the sanitizers) would otherwise read both
    // changes at its first notice and rightly call once for the two.
    ASSERT_TRUE(eventually([&] { return !seen().empty(); }));
    // A second, later change is a barrier: notices are handled in order on
    // one thread, so once the handler has seen the second change, every call
    // for the first one has been made.
    ip({"route", "add", "default", "via", "10.77.0.254"});
    ASSERT_TRUE(eventually([&] {
        const auto calls = seen();
        return !calls.empty() && contains(calls.back(), "|gw=10.77.0.254|");
    }));
    const auto calls = seen();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], added);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "network changed: " + first + " \u2192 " + added);

    monitor.stop();
    // A second monitor witnesses that the next change was announced.
    std::atomic<int> witnessed{0};
    NetworkChangeMonitor witness;
    ASSERT_TRUE(witness.start([&] { ++witnessed; }));
    ASSERT_TRUE(eventually([&] { return witness.updateCount() >= 1; }));
    ip({"addr", "add", "10.77.0.3/24", "dev", "kv0"});
    ASSERT_TRUE(eventually([&] { return witnessed >= 1; }));
    EXPECT_EQ(seen().size(), 2u);  // the stopped monitor heard nothing
    EXPECT_EQ(monitor.lastFingerprint(), std::nullopt);
}

}  // namespace
}  // namespace rudodivo::link
