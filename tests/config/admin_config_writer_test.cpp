/*
 * Tests how a configuration writer merges, orders and reports saves while its file writes are held
 * back. The writer's store is given a callback from the gate, so a write of the primary file
 * blocks on the writer's queue until the test opens the gate. Completions come back through a
 * manual executor that the test thread pumps. A typical test starts one save, waits until it
 * reaches the gate, queues more, opens the gate and then pumps. The gate's state is shared between
 * threads under its mutex; the log of completions has no lock, because completions are expected on
 * the test thread.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/admin_config_store.h"
#include "config/admin_config_writer.h"
#include "config/file_error.h"
#include "platform/named_thread.h"
#include "store_test_support.h"

namespace rudodivo {
namespace {

namespace fs = std::filesystem;
using testing::configNamed;
using testing::readBytes;
using testing::runUntil;
using testing::TemporaryFolder;

// An upper bound for a run that hangs; a wait that succeeds ends as soon as its condition holds.
constexpr auto generousWait = std::chrono::seconds(30);

// Sits in front of the store's writes of the configuration file (the last
// step of a save): counts the saves that reach it, holds them while closed,
// fails those of chosen server names, and records the ones that landed.
class WriteGate {
public:
    explicit WriteGate(fs::path primary) : primary_(std::move(primary)) {}

    // The returned function keeps a pointer to this gate, so the gate must outlive the store and
    // the writer that hold it.
    AdminConfigStore::WriteFile writeFile()
    {
        return [this](std::string_view bytes, const fs::path& target) {
            // Writes to any other path are neither counted nor held, so the arrivals stand for
            // saves of the primary file.
            if (target != primary_) {
                AdminConfigStore::writeOwnerOnly(bytes, target);
                return;
            }
            const std::string name = AdminConfig::decode(bytes).serverName;
            std::unique_lock<std::mutex> lock(mutex_);
            // Counted before the wait, so that a test can see a save that is still being held.
            ++arrivals_;
            threadLabels_.insert(currentThreadLabel());
            changed_.notify_all();
            // Waiting releases the mutex, which lets setOpen and failSavesOf run meanwhile. There
            // is no timeout: a gate that stays closed holds the write for good.
            changed_.wait(lock, [this] { return open_; });
            // Looked up after the gate opens and before the write, so a failed save leaves the
            // file as it was and is missing from written_.
            if (failing_.count(name) != 0) {
                throw FileError(FileError::Kind::fileWriteUnknown, EIO, target);
            }
            AdminConfigStore::writeOwnerOnly(bytes, target);
            written_.push_back(name);
            changed_.notify_all();
        };
    }

    void setOpen(bool open)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }

    void failSavesOf(const std::string& serverName)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_.insert(serverName);
    }

    // True once `count` saves have reached the gate.
    bool waitForArrivals(std::size_t count)
    {
        // The count runs over the gate's whole life and includes held and failed saves, so a later
        // wait must ask for the total, not for the additional ones.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, generousWait, [&] { return arrivals_ >= count; });
    }

    std::vector<std::string> written() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }

    std::set<std::string> threadLabels() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return threadLabels_;
    }

private:
    const fs::path primary_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Starts closed; a test with nothing to hold back opens it first.
    bool open_ = false;
    std::size_t arrivals_ = 0;
    std::set<std::string> failing_;
    std::vector<std::string> written_;
    std::set<std::string> threadLabels_;
};

// A writer on a gated store in a temporary folder, with the manual main
// executor and a log of the completions that ran.
class AdminConfigWriterTest : public ::testing::Test {
protected:
    // A write still held by a failed test must not outlive the gate.
    void TearDown() override
    {
        gate.setOpen(true);
        writer.reset();
    }

    AdminConfigWriter::Completion completionFor(const std::string& name)
    {
        return [this, name](std::exception_ptr error) {
            EXPECT_EQ(std::this_thread::get_id(), testThread);
            // Success and failure go into one list, as "A" or "A failed: ...", so one comparison
            // checks order, outcome and missing completions.
            completed.push_back(error ? name + " failed: " + errorDescription(error) : name);
        };
    }

    bool completedCount(std::size_t count)
    {
        return runUntil(main, [&] { return completed.size() >= count; });
    }

    std::string serverNameOnDisk(const fs::path& file) { return AdminConfig::decode(readBytes(file)).serverName; }

    TemporaryFolder temp;
    const fs::path primary = temp.path() / "config.json";
    const fs::path backup = temp.path() / "config.json.bak";
    WriteGate gate{primary};
    ManualExecutor main;
    const std::thread::id testThread = std::this_thread::get_id();
    std::vector<std::string> completed;
    // Declared last because its initialiser uses temp, gate and main, and because members are
    // destroyed in reverse order. The file name must match primary, or the gate would let the
    // writes pass.
    std::unique_ptr<AdminConfigWriter> writer =
        std::make_unique<AdminConfigWriter>(AdminConfigStore(temp.path(), "config.json", gate.writeFile()), main);
};

TEST_F(AdminConfigWriterTest, BurstIsCoalescedToTheFirstAndTheNewest)
{
    bool cQueuedBeforeACompleted = false;
    writer->saveInBackground(configNamed("A"), [&](std::exception_ptr error) {
        EXPECT_FALSE(error);
        // C's write must already be on the queue: it reaches the gate while
        // this completion waits.
        cQueuedBeforeACompleted = gate.waitForArrivals(2);
        completed.push_back("A");
    });
    // A must be held in the gate before B and C are queued; otherwise a newer save could replace A
    // before it started.
    ASSERT_TRUE(gate.waitForArrivals(1));
    writer->saveInBackground(configNamed("B"), completionFor("B"));
    writer->saveInBackground(configNamed("C"), completionFor("C"));
    gate.setOpen(true);

    ASSERT_TRUE(completedCount(2));
    // Gives a stray completion of B the chance to run, so that the exact comparison below would
    // catch it.
    main.runUntilIdle();

    EXPECT_TRUE(cQueuedBeforeACompleted);
    EXPECT_EQ(completed, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(gate.written(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(serverNameOnDisk(primary), "C");
    // The backup holds what the primary file held before the last save: A was there when C was
    // written.
    EXPECT_EQ(serverNameOnDisk(backup), "A");
    EXPECT_EQ(gate.threadLabels(), std::set<std::string>{std::string(AdminConfigWriter::queueLabel)});
}

TEST_F(AdminConfigWriterTest, FailedSaveReachesItsCompletionAndTheNextSaveRuns)
{
    gate.setOpen(true);
    gate.failSavesOf("A");

    writer->saveInBackground(configNamed("A"), completionFor("A"));
    ASSERT_TRUE(completedCount(1));
    writer->saveInBackground(configNamed("B"), completionFor("B"));
    ASSERT_TRUE(completedCount(2));

    EXPECT_EQ(completed, (std::vector<std::string>{"A failed: " + primary.string() + ": Input/output error", "B"}));
    EXPECT_EQ(serverNameOnDisk(primary), "B");
}

TEST_F(AdminConfigWriterTest, SaveAndWaitOvertakesTheBackgroundSaves)
{
    writer->saveInBackground(configNamed("A"), completionFor("A"));
    ASSERT_TRUE(gate.waitForArrivals(1));
    writer->saveInBackground(configNamed("B"), completionFor("B"));
    // Must return while the gate is closed, since this same thread opens it on the next line.
    writer->saveAndWait(configNamed("C"), completionFor("C"));
    gate.setOpen(true);

    ASSERT_TRUE(completedCount(1));
    main.runUntilIdle();

    // A was written but is not reported; B was dropped.
    EXPECT_EQ(completed, std::vector<std::string>{"C"});
    EXPECT_EQ(gate.written(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(serverNameOnDisk(primary), "C");

    // A background save right after starts at once.
    writer->saveInBackground(configNamed("D"), completionFor("D"));
    ASSERT_TRUE(completedCount(2));
    EXPECT_EQ(completed, (std::vector<std::string>{"C", "D"}));
    EXPECT_EQ(serverNameOnDisk(primary), "D");
    EXPECT_EQ(serverNameOnDisk(backup), "C");
}

TEST_F(AdminConfigWriterTest, SaveAndWaitReportsTheFailure)
{
    gate.setOpen(true);
    gate.failSavesOf("A");

    writer->saveAndWait(configNamed("A"), completionFor("A"));

    ASSERT_TRUE(completedCount(1));
    EXPECT_EQ(completed, std::vector<std::string>{"A failed: " + primary.string() + ": Input/output error"});
}

TEST_F(AdminConfigWriterTest, SaveNowRunsBehindTheQueuedWriteAndBlocksUntilItsOwn)
{
    writer->saveInBackground(configNamed("A"), completionFor("A"));
    ASSERT_TRUE(gate.waitForArrivals(1));
    writer->saveInBackground(configNamed("B"), completionFor("B"));
    // Opened from another thread because saveNow blocks this one until its own write is done.
    std::thread opener([&] { gate.setOpen(true); });

    writer->saveNow(configNamed("C"));
    opener.join();

    EXPECT_EQ(gate.written(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(serverNameOnDisk(primary), "C");
    main.runUntilIdle();
    EXPECT_TRUE(completed.empty());

    gate.failSavesOf("D");
    try {
        // saveNow has no completion, so the failure comes out as an exception in the caller.
        writer->saveNow(configNamed("D"));
        ADD_FAILURE() << "saveNow succeeded";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), primary);
    }
    EXPECT_EQ(serverNameOnDisk(primary), "C");
}

TEST_F(AdminConfigWriterTest, ReleasedWriterStillFinishesItsWriteWithoutCompletion)
{
    writer->saveInBackground(configNamed("A"), completionFor("A"));
    ASSERT_TRUE(gate.waitForArrivals(1));
    // The opener runs on its own thread so that releasing the writer may wait for the held write.
    std::thread opener([&] { gate.setOpen(true); });

    writer.reset();
    opener.join();

    EXPECT_EQ(serverNameOnDisk(primary), "A");
    main.runUntilIdle();
    EXPECT_TRUE(completed.empty());
}

}  // namespace
}  // namespace rudodivo
