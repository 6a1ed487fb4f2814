/*
 * Covers a named thread wrapper: shortened kernel names beside full labels, joins with a time
 * limit, threads that outlive their object, moves, and service classes that show up as nice
 * values. Several checks look at the kernel's own view through /proc/self/task and thread ids, so
 * they depend on Linux. A Gate holds a thread blocked until the test opens it, which makes the
 * state in between observable. Results that a thread writes for the test are atomics or are read
 * after a join.
 */
#include "platform/named_thread.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/monotonic_clock.h"
#include "support/eventually.h"
#include "support/thread_nice.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

pid_t currentTid()
{
    // The kernel's id, which names the thread's directory under /proc/self/task; a pthread_t would
    // not.
    return static_cast<pid_t>(syscall(SYS_gettid));
}

std::string taskPath(pid_t tid)
{
    return "/proc/self/task/" + std::to_string(tid);
}

// Names of all threads of this process, as the kernel reports them.
std::set<std::string> osThreadNames()
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream file(entry.path() / "comm");
        std::string name;
        // A thread may end while the directory is being listed. Its name can then no longer be
        // read, and it is skipped.
        if (std::getline(file, name)) {
            names.insert(name);
        }
    }
    return names;
}

// A gate a test opens to let a blocked thread go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void release()
    {
        // Setting the flag under the mutex keeps a waiter from missing the wake-up between its
        // check and its sleep. The gate never closes again, so a later wait returns at once.
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return open; });
    }
};

struct NameCase {
    const char* label;
    const char* osName;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the struct's
// raw bytes.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.label;
}

class NamedThreadNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(NamedThreadNames, OsNameIsCutTo15BytesAndLogsKeepTheFullLabel)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(osThreadName(c.label), c.osName);

    Gate gate;
    std::atomic<bool> named{false};
    std::string seenLabel;
    NamedThread thread(c.label, [&] {
        seenLabel = currentThreadLabel();
        named = true;
        gate.wait();
    });
    // The name is looked up only once the body is running, and the gate keeps the thread alive, so
    // its /proc entry exists.
    while (!named) {
        std::this_thread::yield();
    }
    // The set folds equal names together, so 1 means at least one thread has this name.
    EXPECT_EQ(osThreadNames().count(c.osName), 1u);
    // Must come before the join, which would otherwise wait forever on the blocked body.
    gate.release();
    thread.join();
    EXPECT_EQ(seenLabel, c.label);
    EXPECT_EQ(thread.label(), c.label);
}

// "rudodivo.wire.w" is the first 15 bytes of its label, a label of exactly 15 stays whole, and the
// last case yields only 14.
INSTANTIATE_TEST_SUITE_P(Labels, NamedThreadNames,
                         ::testing::Values(NameCase{"rudodivo.wire.write.0", "rudodivo.wire.w"},
                                           NameCase{"short", "short"}, NameCase{"exactly15bytes!", "exactly15bytes!"},
                                           // "ü" takes bytes 15 and 16: the cut keeps whole characters only.
                                           NameCase{"rudodivo.abcde\xC3\xBC.x", "rudodivo.abcde"}));

TEST(NamedThread, JoinForTimesOutWhileBlockedAndTheThreadOutlivesItsObject)
{
    // The closure owns copies of these shared pointers, because the thread goes on after the
    // NamedThread is destroyed and must not depend on that object.
    auto gate = std::make_shared<Gate>();
    auto tid = std::make_shared<std::atomic<pid_t>>(0);
    auto payload = std::make_shared<std::vector<int>>(1000, 7);
    {
        NamedThread thread("rudodivo.test.outlive", [gate, tid, payload] {
            *tid = currentTid();
            gate->wait();
            // Touches only what it owns after its NamedThread is gone.
            int sum = 0;
            for (int v : *payload) {
                sum += v;
            }
            (*payload)[0] = sum;
        });
        // A join that times out changes nothing: the thread stays joinable and can be waited for
        // again.
        EXPECT_FALSE(thread.joinFor(20ms));
        EXPECT_TRUE(thread.joinable());
        EXPECT_FALSE(thread.finished());
        // Without this wait the id could still be 0 below, and the path would not name the thread.
        while (*tid == 0) {
            std::this_thread::yield();
        }
    }  // destroyed while its thread is still blocked
    // Reaching this line shows that destruction did not join, since the closed gate would have
    // blocked it forever.
    ASSERT_TRUE(std::filesystem::exists(taskPath(*tid)));
    gate->release();

    // The thread runs to its end; ASan reports it if it touches freed memory.
    testing::eventually([&] { return !std::filesystem::exists(taskPath(*tid)); });
    EXPECT_FALSE(std::filesystem::exists(taskPath(*tid)));
}

TEST(NamedThread, JoinForSucceedsOnceTheBodyReturns)
{
    Gate gate;
    NamedThread thread("rudodivo.test.join", [&] { gate.wait(); });
    EXPECT_FALSE(thread.joinFor(1ms));
    gate.release();
    // The 10 s is a limit, not a pause. Success also completes the join, so the thread is no
    // longer joinable.
    EXPECT_TRUE(thread.joinFor(10s));
    EXPECT_FALSE(thread.joinable());
    EXPECT_TRUE(thread.finished());
    EXPECT_TRUE(thread.joinFor(0ns));  // already joined
}

TEST(NamedThread, JoinForFromTheThreadItselfReturnsAtOnce)
{
    std::unique_ptr<NamedThread> thread;
    std::mutex mutex;
    std::atomic<int> result{-1};
    {
        // Held until the assignment below is done. The new thread may start at once, and without
        // the lock it could read the pointer while it is still null.
        std::lock_guard<std::mutex> guard(mutex);
        thread = std::make_unique<NamedThread>("rudodivo.test.self", [&] {
            std::lock_guard<std::mutex> inner(mutex);
            // A thread cannot wait for its own end, so this must give false, stored as 0. The
            // initial -1 would mean the body never got here.
            result = thread->joinFor(10s) ? 1 : 0;
        });
    }
    thread->join();
    EXPECT_EQ(result, 0);
}

TEST(NamedThread, MoveKeepsOwnership)
{
    std::atomic<bool> ran{false};
    NamedThread first("rudodivo.test.move", [&] { ran = true; });
    NamedThread second(std::move(first));
    // The moved-from object has given up the thread, so only the new one can join it.
    EXPECT_FALSE(first.joinable());
    EXPECT_EQ(second.label(), "rudodivo.test.move");
    EXPECT_TRUE(second.joinFor(10s));
    EXPECT_TRUE(ran);
}

TEST(NamedThread, BackgroundQoSLowersTheNiceValue)
{
    // Outside the nice range of -20 to 19, so a body that stored nothing would fail the check.
    std::atomic<int> nice{-100};
    NamedThread thread(
        "rudodivo.test.qos", [&] { nice = testing::threadNice(currentTid()); }, ThreadQoS::background);
    thread.join();
    EXPECT_GE(nice, 10);
}

// A scoped class changes the nice value of the thread that holds it, and of
// no other thread, and gives the old value back when it ends.
TEST(NamedThread, ScopedQoSChangesOnlyItsOwnThreadAndRestores)
{
    const pid_t outer = currentTid();
    const int outerBefore = testing::threadNice(outer);
    std::atomic<int> before{-100};
    std::atomic<int> inside{-100};
    std::atomic<int> outerInside{-100};
    std::atomic<int> after{-100};
    std::atomic<int> nestedInside{-100};
    std::atomic<int> nestedAfter{-100};
    std::atomic<bool> applied{false};
    NamedThread thread(
        "rudodivo.test.scoped",
        [&] {
            const pid_t self = currentTid();
            before = testing::threadNice(self);
            {
                const ScopedThreadQoS scoped(ThreadQoS::background);
                applied = scoped.applied();
                inside = testing::threadNice(self);
                // Read while the scope is active: Linux keeps a nice value per thread, so the
                // test's own thread must not change.
                outerInside = testing::threadNice(outer);
                {
                    // A nested scope returns to the outer scope's class.
                    const ScopedThreadQoS nested(ThreadQoS::utility);
                    nestedInside = testing::threadNice(self);
                }
                nestedAfter = testing::threadNice(self);
            }
            after = testing::threadNice(self);
        },
        ThreadQoS::userInitiated);
    thread.join();
    // If the class was not applied, the thread must be left as it was, so the expected value is
    // the one before. Going from 10 to 5 in the nested scope lowers the nice value, which can need
    // a permission the process lacks; the nested values are checked only when applied is true.
    EXPECT_EQ(inside, applied ? 10 : before.load());
    EXPECT_EQ(outerInside, outerBefore);
    if (applied) {
        EXPECT_EQ(nestedInside, 5);
        EXPECT_EQ(nestedAfter, 10);
    }
    // Holds in both cases, whether the scope took effect or not.
    EXPECT_EQ(after, before);
    EXPECT_EQ(testing::threadNice(outer), outerBefore);
}

}  // namespace
}  // namespace rudodivo
