/*
 * Checks the lock that lets one server per identifier run in a runtime folder. Each ServerLock
 * test works in its own scratch folder and calls acquire with it, then judges the returned status;
 * the result also carries the lock object, whose lifetime decides how long the folder stays taken.
 * Conflicts are provoked inside one process, by acquiring again while an earlier result is still
 * alive.
 */
#include "watchdog/server_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/scratch_directory.h"

namespace rudodivo {
namespace {

using testing::ScratchDirectory;

TEST(LockFilePath, NamesOneFilePerIdentifierInTheRuntimeFolder)
{
    EXPECT_EQ(lockFilePath("/run/user/1000", serverIdentifier), "/run/user/1000/app.korvel.rudodivo.server.lock");
    EXPECT_EQ(lockFilePath("/run/user/1000", "app.other"), "/run/user/1000/app.other.lock");
}

TEST(ServerLock, IsTakenOnceAndFreedWhenDropped)
{
    ScratchDirectory runtime;
    const std::string folder = runtime.path().string();
    {
        auto first = ServerLock::acquire(folder);
        ASSERT_EQ(first.status, ServerLockStatus::acquired) << first.error;
        // A second open file of the same lock conflicts just as another process would.
        auto second = ServerLock::acquire(folder);
        EXPECT_EQ(second.status, ServerLockStatus::heldByAnother);
        // Another identifier means another lock file, so this succeeds while `first` still holds
        // the default one.
        auto otherBuild = ServerLock::acquire(folder, "app.korvel.rudodivo.server.other");
        EXPECT_EQ(otherBuild.status, ServerLockStatus::acquired);
    }
    // The results above were destroyed at the end of the block, which is what frees the lock for
    // this call.
    auto again = ServerLock::acquire(folder);
    EXPECT_EQ(again.status, ServerLockStatus::acquired) << again.error;
}

TEST(ServerLock, MovedLockStaysHeld)
{
    ScratchDirectory runtime;
    const std::string folder = runtime.path().string();
    auto first = ServerLock::acquire(folder);
    ASSERT_EQ(first.status, ServerLockStatus::acquired);
    ServerLock kept = std::move(first.lock);
    // The right side runs first, so this acquire meets the lock that `kept` now owns.
    first = ServerLock::acquire(folder);  // drops the moved-from object
    EXPECT_EQ(first.status, ServerLockStatus::heldByAnother);
}

TEST(ServerLock, LockFileIsOwnerOnly)
{
    ScratchDirectory runtime;
    auto held = ServerLock::acquire(runtime.path().string());
    ASSERT_EQ(held.status, ServerLockStatus::acquired);
    struct stat info {};
    ASSERT_EQ(::stat((runtime.path() / "app.korvel.rudodivo.server.lock").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ServerLock, ReportsAnUnusableRuntimeFolder)
{
    ScratchDirectory runtime;
    // The link's target exists, so a refusal in the third case can't come from a dangling link;
    // the first two cases use other folders and never meet it.
    std::filesystem::create_symlink("/dev/null", runtime.path() / "app.korvel.rudodivo.server.lock");
    const struct {
        std::string folder;
        const char* why;
    } cases[] = {
        {"", "not set"},
        {(runtime.path() / "missing").string(), "missing folder"},
        {runtime.path().string(), "lock file is a symbolic link"},
    };
    for (const auto& c : cases) {
        auto result = ServerLock::acquire(c.folder);
        EXPECT_EQ(result.status, ServerLockStatus::unavailable) << c.why;
        EXPECT_FALSE(result.error.empty()) << c.why;
    }
}

}  // namespace
}  // namespace rudodivo
