/*
 * Feeds configurations that differ only in their fleet delivery to a ConfigApplicationState,
 * through its constructor or didApply, and checks what comes out. Results are read as a Report, as
 * its JSON text, or as the bytes and mode of a published file. Times are in seconds, with
 * fractions such as .25 and .5 that a double holds exactly, so whole strings can be compared. The
 * last test reads reports while another thread applies deliveries.
 */
#include "cloud/config_application_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "base/decoding_error.h"
#include "config/file_error.h"
#include "support/file_bytes.h"
#include "support/scratch_directory.h"

namespace rudodivo {
namespace {

AdminConfig applicationConfig(std::optional<FleetConfigDelivery> delivery)
{
    AdminConfig config = AdminConfig::factoryDefault();
    config.fleetDelivery = std::move(delivery);
    return config;
}

// The mask keeps the set-user, set-group and sticky bits beside the nine permission bits, so a
// stray special bit also fails a comparison with 0600.
mode_t applicationFileMode(const std::filesystem::path& file)
{
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// 2025-12-06 05:46:40.25 UTC
const auto applicationNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765000000250));

TEST(ConfigApplicationStateTest, ReportsWhatWasAppliedLast)
{
    ConfigApplicationState state(applicationConfig(std::nullopt), 1764999000.5);
    EXPECT_EQ(state.report(1765000000.0), (ConfigApplicationState::Report{1765000000.0, 1764999000.5, std::nullopt}));
    EXPECT_EQ(state.report(1765000000.0).encoded(), R"({"at":1765000000.0,"startedAt":1764999000.5})");

    state.didApply(applicationConfig(FleetConfigDelivery{12, "delivery-12"}));
    const auto report = state.report(1765000001.0);
    EXPECT_EQ(report.at, 1765000001.0);
    EXPECT_EQ(report.applied, (FleetConfigDelivery{12, "delivery-12"}));
    EXPECT_EQ(report.encoded(),
              R"({"at":1765000001.0,"startedAt":1764999000.5,"applied":{"revision":12,"id":"delivery-12"}})");

    // A configuration without a delivery clears the earlier one: revision 12 is not remembered.
    state.didApply(applicationConfig(std::nullopt));
    EXPECT_EQ(state.report(1.0).applied, std::nullopt);

    // The configuration given at construction already counts as applied, without any didApply.
    ConfigApplicationState fromStart(applicationConfig(FleetConfigDelivery{3, "d3"}), 0);
    EXPECT_EQ(fromStart.report(0).applied, (FleetConfigDelivery{3, "d3"}));
}

TEST(ConfigApplicationStateTest, ReadingBackWantsBothTimesAndACompleteDelivery)
{
    const ConfigApplicationState::Report report{1765000001.25, 17, FleetConfigDelivery{12, "d"}};
    EXPECT_EQ(ConfigApplicationState::Report::decode(report.encoded()), report);
    EXPECT_EQ(ConfigApplicationState::Report::decode(R"({"at":2,"startedAt":1,"other":3})"),
              (ConfigApplicationState::Report{2, 1, std::nullopt}));
    // In turn: no "at", no "startedAt", a time given as a string, a delivery without its id, one
    // without its revision, and an array in place of the object.
    for (const char* bad : {R"({"startedAt":1})", R"({"at":1})", R"({"at":"1","startedAt":1})",
                            R"({"at":1,"startedAt":1,"applied":{"revision":1}})",
                            R"({"at":1,"startedAt":1,"applied":{"id":"d"}})", "[]"}) {
        EXPECT_THROW(ConfigApplicationState::Report::decode(bad), DecodingError) << bad;
    }
}

TEST(ConfigApplicationStateTest, PublishWritesOwnerOnlyAlsoOverAWiderFile)
{
    testing::ScratchDirectory scratch;
    const auto file = scratch.path() / "application.json";
    // The temporary stream closes at the end of this statement, so "old" is on disk before chmod.
    // The explicit chmod makes the starting mode 0644 whatever the umask is.
    std::ofstream(file) << "old";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ConfigApplicationState state(applicationConfig(FleetConfigDelivery{12, "d12"}), 1764999000.5,
                                 [] { return applicationNow; });
    // The injected clock gives 1765000000250 ms, which is written as 1765000000.25.
    state.publish(file);
    EXPECT_EQ(testing::readBytes(file),
              R"({"at":1765000000.25,"startedAt":1764999000.5,"applied":{"revision":12,"id":"d12"}})");
    EXPECT_EQ(applicationFileMode(file), 0600u);
    // One directory entry means that publishing left no temporary file beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);

    const auto fresh = scratch.path() / "fresh.json";
    state.publish(fresh);
    EXPECT_EQ(applicationFileMode(fresh), 0600u);
}

TEST(ConfigApplicationStateTest, APublishIntoAMissingFolderFailsAndLeavesNoFile)
{
    testing::ScratchDirectory scratch;
    const auto file = scratch.path() / "missing" / "application.json";
    ConfigApplicationState state(applicationConfig(std::nullopt), 0, [] { return applicationNow; });
    EXPECT_THROW(state.publish(file), FileError);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The id is derived from the revision, so a reader that caught revision 5 with the id of revision
// 4 would fail the comparison. Which revision a read sees is left open, as the threads run
// unsynchronised.
TEST(ConfigApplicationStateTest, ReadersOnOtherThreadsSeeWholeDeliveries)
{
    ConfigApplicationState state(applicationConfig(FleetConfigDelivery{0, "d0"}), 0);
    std::thread writer([&state] {
        for (int64_t r = 1; r <= 2000; ++r)
            state.didApply(applicationConfig(FleetConfigDelivery{r, "d" + std::to_string(r)}));
    });
    for (int i = 0; i < 2000; ++i) {
        const auto applied = state.report(0).applied;
        ASSERT_TRUE(applied);
        ASSERT_EQ(applied->id, "d" + std::to_string(applied->revision));
    }
    writer.join();
}

}  // namespace
}  // namespace rudodivo
