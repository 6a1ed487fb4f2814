/*
 * Checks how changes outside the program reach its main executor: a new network link, watched
 * through a whole ServerModel, and files that come and go in a JACK folder, watched by an
 * AudioTopologyMonitor. Reports are queued on a ManualExecutor, so a count moves only when the
 * test runs that executor; the two pump helpers do this in real time while the monitors work.
 * Tests that expect a report wait for it with pumpUntil, and pumpFor then gives an unwanted extra
 * one the time to show itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "../support/eventually.h"
#include "../support/scratch_directory.h"
#include "config/admin_config_store.h"
#include "config/admin_config_writer.h"
#include "model/audio_topology_monitor.h"
#include "model/netlink_route_monitor.h"
#include "server_model_test_support.h"
#include "support/network_namespace_support.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// Runs the main executor for `span` of real time (the monitors' threads
// post to it meanwhile).
void pumpFor(ManualExecutor& main, std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        main.runUntilIdle();
        std::this_thread::sleep_for(5ms);
    }
    // The last sleep can pass the deadline, so work posted during it is run here, before the
    // caller looks at its counts.
    main.runUntilIdle();
}

// Pumps until `count` reaches `wanted` (or 5 s pass).
template <class Count>
bool pumpUntil(ManualExecutor& main, Count count, std::uint64_t wanted)
{
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end && count() < wanted) {
        main.runUntilIdle();
        std::this_thread::sleep_for(5ms);
    }
    // The count decides, not the clock, so one reached in the last pass still succeeds. More than
    // `wanted` passes too; callers that need an exact number compare it themselves.
    return count() >= wanted;
}

TEST(ChangeListenersTest, ANewLinkRaisesTheNetworkEpochOnce)
{
    // The links below are added only where this check holds. Elsewhere the helper is given the job
    // and this run of the test ends here.
    if (!testing::inNetworkNamespace("dummy")) {
        testing::runInNetworkNamespace("dummy", "ip link set lo up");
        return;
    }
    // A model that has loaded a configuration whose engine waits long
    // before it starts; only the network listener runs.
    testing::ScratchDirectory scratch;
    const std::filesystem::path data = scratch.path() / "Korvel Rudodivo Server";
    AdminConfig config = testing::startableConfig(0);
    config.startupDelaySeconds = 3600;
    AdminConfigStore(data).save(config);
    ManualExecutor main;
    const AdminConfigStore store(data);
    AdminConfigWriter writer(store, main);
    ServerModelServices services;
    services.main = &main;
    services.configStore = &store;
    services.configWriter = &writer;
    services.audioTopologySources.reset();
    // Held in an optional so that the test can destroy the model with reset() while the executor,
    // store and writer it points to still exist.
    std::optional<ServerModel> model(std::in_place, std::move(services));
    // The loading flag is turned into a count, 0 while loading and 1 when done, to fit pumpUntil.
    ASSERT_TRUE(pumpUntil(
        main, [&] { return model->state().isConfigLoading.get() ? 0u : 1u; }, 1));
    // Leaves time for a report about links that were there from the start. The epoch must still be
    // 0, or the rise to 1 below would not prove that the new link caused it.
    pumpFor(main, 300ms);
    ASSERT_EQ(model->state().networkEpoch.get(), 0u);

    // Where the kernel has no dummy links, a veth pair (two links at once,
    // still one change).
    if (testing::quietCommandStatus("ip link add rudodivo0 type dummy") != 0 &&
        testing::quietCommandStatus("ip link add rudodivo0 type veth peer name rudodivo1") != 0) {
        GTEST_SKIP() << "no dummy or veth links here";
    }
    EXPECT_TRUE(pumpUntil(
        main, [&] { return model->state().networkEpoch.get(); }, 1));
    // A second rise soon after the first would go unseen if the test ended at once.
    pumpFor(main, 600ms);
    EXPECT_EQ(model->state().networkEpoch.get(), 1u);
    model->stop();
    model.reset();
    // Work the model left in the queue runs after its destruction and must not touch it.
    main.runUntilIdle();
}

TEST(ChangeListenersTest, AJackServerComingAndGoingIsReportedOncePerBurst)
{
    testing::ScratchDirectory scratch;
    ManualExecutor main;
    int reports = 0;
    // With udevSound off, the scratch folder stands alone as the source of reports.
    AudioTopologyMonitor monitor(main, [&] { ++reports; }, {.udevSound = false, .jackFolder = scratch.path()});
    ASSERT_TRUE(monitor.followsJack());

    std::ofstream(scratch.path() / "unrelated.tmp") << "x";
    pumpFor(main, 400ms);
    EXPECT_EQ(reports, 0);

    // Two files made one right after the other form one burst: the count must reach 1 and stay
    // there through the next 400 ms.
    std::ofstream(scratch.path() / "jack_default_0_0") << "";
    std::ofstream(scratch.path() / "jack_sem.0_default_system") << "";
    ASSERT_TRUE(pumpUntil(
        main, [&] { return static_cast<std::uint64_t>(reports); }, 1));
    pumpFor(main, 400ms);
    EXPECT_EQ(reports, 1);

    std::filesystem::remove(scratch.path() / "jack_default_0_0");
    // The count runs on from the first burst, so the report of the removal makes it 2.
    ASSERT_TRUE(pumpUntil(
        main, [&] { return static_cast<std::uint64_t>(reports); }, 2));
}

TEST(ChangeListenersTest, ThisProgramsOwnJackClientsComingAndGoingAreNoChange)
{
    testing::ScratchDirectory scratch;
    ManualExecutor main;
    int reports = 0;
    AudioTopologyMonitor monitor(main, [&] { ++reports; }, {.udevSound = false, .jackFolder = scratch.path()});
    ASSERT_TRUE(monitor.followsJack());

    for (const char* client : {"rudodivo-devices", "rudodivo-in", "rudodivo-out-01"}) {
        // The server name in the middle contains "rudodivo" as well, so a search of the whole file
        // name would also hide the mixer client below. The part after the server name has to
        // decide.
        const auto file = scratch.path() / (std::string("jack_sem.0_rudodivo-edges-7-48000_") + client);
        std::ofstream(file) << "";
        std::filesystem::remove(file);
    }
    pumpFor(main, 400ms);
    EXPECT_EQ(reports, 0);

    // Another program's client is a change (it may bring ports).
    std::ofstream(scratch.path() / "jack_sem.0_rudodivo-edges-7-48000_mixer") << "";
    ASSERT_TRUE(pumpUntil(
        main, [&] { return static_cast<std::uint64_t>(reports); }, 1));
}

TEST(ChangeListenersTest, AReportQueuedWhenTheMonitorIsGoneDoesNothing)
{
    testing::ScratchDirectory scratch;
    ManualExecutor main;
    int reports = 0;
    {
        AudioTopologyMonitor monitor(main, [&] { ++reports; }, {.udevSound = false, .jackFolder = scratch.path()});
        std::ofstream(scratch.path() / "jack_default_0_0") << "";
        // This waits without running the executor, so the report stays queued while the monitor
        // goes out of scope.
        ASSERT_TRUE(testing::eventually([&] { return main.pendingCount() == 1; }));
    }
    main.runUntilIdle();
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace rudodivo
