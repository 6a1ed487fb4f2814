/*
 * Runs load, single-file read and export on a background thread and checks what reaches the
 * completion callback. Each test gives the store a ManualExecutor, then blocks in runUntil until
 * the callback has filled an optional local. Those locals are captured by reference, so a test has
 * to wait for its callbacks before it leaves the scope. Results are then compared with the files
 * left in the scene's folder.
 */
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/decoding_error.h"
#include "config/admin_config_store.h"
#include "config/file_error.h"
#include "platform/manual_executor.h"
#include "store_scene.h"
#include "store_test_support.h"

// The store's operations on a background thread, each completing on the
// caller's executor.

namespace rudodivo {
namespace {

using testing::fileMode;
using testing::FileState;
using testing::folderNames;
using testing::readBytes;
using testing::runUntil;
using testing::Scene;
using testing::serverNameOf;
using testing::sorted;
using testing::writeBytes;

TEST(AdminConfigStoreBackground, LoadCompletesOnTheCallersExecutor)
{
    Scene scene;
    scene.place(FileState::valid, FileState::missing);
    ManualExecutor main;
    std::optional<AdminConfigStore::LoadResult> result;
    // A default-constructed id stands for no thread, so the comparison below cannot pass by
    // accident.
    std::thread::id ranOn;

    // The store is a temporary that is gone at the end of this statement, so the load has to
    // finish without the caller keeping the store alive.
    AdminConfigStore(scene.dir).loadInBackground(main, [&](AdminConfigStore::LoadResult value) {
        ranOn = std::this_thread::get_id();
        result = std::move(value);
    });

    ASSERT_TRUE(runUntil(main, [&] { return result.has_value(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(serverNameOf(*result), "primary");
    // The backup was missing, so its copy of P shows that backup upkeep is done before the result
    // is delivered.
    EXPECT_EQ(scene.summary(), sorted({"config.json=P", "config.json.bak=P"}));
}

TEST(AdminConfigStoreBackground, ReadConfigGivesTheValueOrTheFirstFailure)
{
    Scene scene;
    writeBytes(scene.dir / "good.json", scene.bBytes);
    writeBytes(scene.dir / "junk.json", scene.junk);
    // Blanks one byte over the limit would also fail to decode; the too-large kind expected below
    // shows that size is checked first.
    writeBytes(scene.dir / "huge.json", std::string(AdminConfig::maxSerializedBytes + 1, ' '));
    ManualExecutor main;

    struct Outcome {
        std::optional<AdminConfig> config;
        std::exception_ptr error;
    };
    // Turns the asynchronous read into a blocking one, so the outcomes below can be checked one
    // after another.
    const auto read = [&](const char* name) {
        std::optional<Outcome> outcome;
        AdminConfigStore::readConfigInBackground(
            scene.dir / name, main, [&](std::optional<AdminConfig> config, LeftOut, std::exception_ptr error) {
                outcome = Outcome{std::move(config), error};
            });
        EXPECT_TRUE(runUntil(main, [&] { return outcome.has_value(); }));
        return outcome.value_or(Outcome{});
    };

    const Outcome good = read("good.json");
    ASSERT_TRUE(good.config.has_value());
    EXPECT_EQ(*good.config, scene.b);
    EXPECT_FALSE(good.error);

    // An exception_ptr can be inspected just by rethrowing it. The error must be non-null; an
    // exception other than FileError gives nullopt, which matches no expected kind.
    const auto failureKind = [](const Outcome& outcome) -> std::optional<FileError::Kind> {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const FileError& error) {
            return error.kind();
        } catch (...) {
            return std::nullopt;
        }
    };
    const Outcome huge = read("huge.json");
    EXPECT_FALSE(huge.config.has_value());
    EXPECT_EQ(failureKind(huge), FileError::Kind::fileReadTooLarge);
    const Outcome absent = read("absent.json");
    EXPECT_EQ(failureKind(absent), FileError::Kind::fileReadNoSuchFile);
    const Outcome junk = read("junk.json");
    EXPECT_FALSE(junk.config.has_value());
    EXPECT_THROW(std::rethrow_exception(junk.error), DecodingError);
    EXPECT_FALSE(errorDescription(junk.error).empty());

    // Nothing is quarantined or copied.
    EXPECT_EQ(folderNames(scene.dir), (std::vector<std::string>{"good.json", "huge.json", "junk.json"}));
}

TEST(AdminConfigStoreBackground, ExportWritesOwnerOnlyWithoutBackup)
{
    Scene scene;
    ManualExecutor main;
    // Two levels: the outer optional says the callback ran, the inner pointer is null on success.
    std::optional<std::exception_ptr> done;
    std::optional<std::exception_ptr> failed;

    AdminConfigStore::exportInBackground(scene.n, scene.dir / "export.kvrudodivo", main,
                                         [&](std::exception_ptr error) { done = error; });
    AdminConfigStore::exportInBackground(scene.n, scene.dir / "absent" / "export.kvrudodivo", main,
                                         [&](std::exception_ptr error) { failed = error; });

    // Both exports are started before either is awaited, so the test assumes no order between
    // them.
    ASSERT_TRUE(runUntil(main, [&] { return done.has_value() && failed.has_value(); }));
    EXPECT_FALSE(*done);
    EXPECT_EQ(readBytes(scene.dir / "export.kvrudodivo"), scene.nBytes);
    EXPECT_EQ(fileMode(scene.dir / "export.kvrudodivo"), 0600u);
    // The exact listing also rules out a leftover temporary file and a created "absent" folder.
    EXPECT_EQ(folderNames(scene.dir), std::vector<std::string>{"export.kvrudodivo"});
    EXPECT_THROW(std::rethrow_exception(*failed), FileError);
}

}  // namespace
}  // namespace rudodivo
