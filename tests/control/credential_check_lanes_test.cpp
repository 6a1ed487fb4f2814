// The credential check lanes: known hosts' checks and strangers' run at one
// class, and a stranger's check gives way to the known hosts' checks under
// way or waiting, for at most its yield. Each check is held by the test until
// it lets go of it.

#include "control/credential_check_lanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/thread_nice.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// Checks named by the test; each notes when it began and on a thread of
// which nice value, then waits until the test lets go of it.
class HeldChecks {
public:
    std::function<void()> check(const std::string& name)
    {
        return [this, name] {
            std::unique_lock guard(mutex_);
            began_.push_back(name);
            niceOf_[name] = testing::callingThreadNice();
            changed_.notify_all();
            changed_.wait(guard, [&] { return freed_.count(name) > 0; });
            ended_.insert(name);
            changed_.notify_all();
        };
    }
    void letGoOf(const std::string& name)
    {
        std::lock_guard guard(mutex_);
        freed_.insert(name);
        changed_.notify_all();
    }
    void letGoOfAll(const std::vector<std::string>& names)
    {
        for (const auto& name : names) {
            letGoOf(name);
        }
    }
    std::vector<std::string> began() const
    {
        std::lock_guard guard(mutex_);
        return began_;
    }
    bool ended(const std::string& name) const
    {
        std::lock_guard guard(mutex_);
        return ended_.count(name) > 0;
    }
    int niceOf(const std::string& name) const
    {
        std::lock_guard guard(mutex_);
        return niceOf_.at(name);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> began_;
    std::set<std::string> freed_;
    std::set<std::string> ended_;
    std::map<std::string, int> niceOf_;
};

TEST(CredentialCheckLanes, AStrangersCheckWaitsWhileAKnownHostsCheckIsUnderWayOrWaitingAndBeginsOnceTheyEnd)
{
    HeldChecks held;
    {
        // A yield far longer than the test: only the known hosts' ends let
        // the stranger begin.
        CredentialCheckLanes lanes(std::chrono::minutes(10));
        lanes.run(true, held.check("known 1"));
        lanes.run(true, held.check("known 2"));
        // The third known check waits for a known thread.
        lanes.run(true, held.check("known 3"));
        ASSERT_TRUE(testing::eventually([&] { return held.began().size() == 2; }));
        lanes.run(false, held.check("stranger"));
        // Both strangers' threads are free, yet the stranger waits.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(held.began().size(), 2u);

        held.letGoOf("known 1");
        ASSERT_TRUE(testing::eventually([&] { return held.began().size() == 3; }));
        held.letGoOf("known 2");
        std::this_thread::sleep_for(100ms);
        // The waiting known check is under way now (the first two began in
        // either order), and the stranger still waits.
        EXPECT_EQ(held.began().size(), 3u);
        EXPECT_EQ(held.began().back(), "known 3");
        held.letGoOf("known 3");
        ASSERT_TRUE(testing::eventually([&] { return held.began().size() == 4; }));
        EXPECT_EQ(held.began().back(), "stranger");
        held.letGoOf("stranger");
    }
    EXPECT_TRUE(held.ended("stranger"));
}

TEST(CredentialCheckLanes, AStrangersCheckBeginsAfterItsYieldWhileAKnownHostsCheckIsStillHeld)
{
    HeldChecks held;
    {
        CredentialCheckLanes lanes(50ms);
        lanes.run(true, held.check("known"));
        ASSERT_TRUE(testing::eventually([&] { return held.began().size() == 1; }));
        lanes.run(false, held.check("stranger"));
        ASSERT_TRUE(testing::eventually([&] { return held.began().size() == 2; }));
        EXPECT_FALSE(held.ended("known"));
        held.letGoOfAll({"known", "stranger"});
    }
}

TEST(CredentialCheckLanes, AKnownHostsCheckBeginsAtOnceBesideStrangersChecksAndAllRunAtOneClass)
{
    HeldChecks held;
    {
        CredentialCheckLanes lanes;
        lanes.run(false, held.check("stranger 1"));
        lanes.run(false, held.check("stranger 2"));
        ASSERT_TRUE(testing::eventually([&] { return held.began().size() == 2; }));
        // Both strangers' threads are held: a known host's check runs on
        // its own lane.
        lanes.run(true, held.check("known"));
        ASSERT_TRUE(testing::eventually([&] { return held.began().size() == 3; }));
        EXPECT_EQ(held.niceOf("stranger 1"), held.niceOf("known"));
        EXPECT_EQ(held.niceOf("stranger 2"), held.niceOf("known"));
        held.letGoOfAll({"stranger 1", "stranger 2", "known"});
    }
}

TEST(CredentialCheckLanes, ChecksStillQueuedRunBeforeTheLanesAreGone)
{
    HeldChecks held;
    held.letGoOfAll({"known 1", "known 2", "known 3", "stranger 1", "stranger 2", "stranger 3"});
    {
        CredentialCheckLanes lanes;
        for (const char* name : {"known 1", "stranger 1", "known 2", "stranger 2", "known 3", "stranger 3"}) {
            lanes.run(std::string(name).starts_with("known"), held.check(name));
        }
    }
    EXPECT_EQ(held.began().size(), 6u);
    for (const char* name : {"known 1", "known 2", "known 3", "stranger 1", "stranger 2", "stranger 3"}) {
        EXPECT_TRUE(held.ended(name)) << name;
    }
}

}  // namespace
}  // namespace rudodivo
