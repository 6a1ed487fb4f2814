#pragma once

// A server model on a ManualExecutor (the test drives its clock), its
// journal entries recorded, with host services the test chooses.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control_messages/engine_identity.h"
#include "model/server_model.h"
#include "platform/manual_executor.h"

namespace rudodivo::testing {

// Entries stay in the order they arrive, so tests can compare whole sequences or look at the first
// and last one.
class RecordingSink final : public LogEntrySink {
public:
    void record(const LogEntry& entry) override { entries.push_back(entry); }

    // "<chip>|<tone>|<message>" of every entry, for whole-sequence checks.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const LogEntry& entry : entries) {
            // A failed save, for example, reads "CONFIG|ERROR|Config save failed: the disk is
            // full".
            out.push_back(entry.chip + "|" + std::string(journalLevel(entry.tone)) + "|" + entry.message);
        }
        return out;
    }

    std::vector<LogEntry> entries;
};

// A configuration that can start: an identity, no discovery, `port`.
inline AdminConfig startableConfig(std::uint16_t port)
{
    AdminConfig config = AdminConfig::factoryDefault();
    config.port = port;
    config.disableDiscovery = true;
    // With a seed present, loading has no identity to create, so no IDENTITY entry gets into the
    // journal a test compares.
    config.engineIdentitySeed = EngineIdentity::generateSeedBase64();
    config.serverName = "Studio A";
    return config;
}

struct ModelUnderTest {
    explicit ModelUnderTest(std::vector<LogEntrySink*> extraSinks = {},
                            const std::function<void(ServerModelServices&)>& adjust = {})
    {
        ServerModelServices services;
        services.main = &main;
        services.logSinks.push_back(&sink);
        // The extra sinks are not owned here and must outlive this object, whose destructor still
        // stops the model.
        for (LogEntrySink* extra : extraSinks) {
            services.logSinks.push_back(extra);
        }
        services.deployment.tickRealtime = RealtimeChoice::switchedOff;
        // A fixed time keeps whatever depends on the wall clock the same from run to run.
        services.wallClock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1741944413)); };
        services.scanInterfaces = [this] { return interfaces; };
        services.hostName = [this] { return hostName; };
        services.processUsage = [this] { return usage; };
        // Audio devices open only when a test runs this executor.
        services.audio.opener = deviceOpener;
        // Runs after the defaults are set, so a test can replace any of them. An empty function is
        // skipped, since calling one would throw.
        if (adjust) {
            adjust(services);
        }
        model = std::make_unique<ServerModel>(std::move(services));
    }

    ~ModelUnderTest()
    {
        // A test may have reset the model itself to end it early.
        if (model) {
            model->stop();
        }
    }

    ManualExecutor main;
    std::shared_ptr<ManualExecutor> deviceOpener = std::make_shared<ManualExecutor>();
    RecordingSink sink;
    std::vector<NetworkInterfaceInfo> interfaces{
        NetworkInterfaceInfo{"veth1", "127.0.0.1", std::nullopt, "Ethernet", "Ethernet", true}};
    std::optional<std::string> hostName = std::string("studio-host");
    std::optional<ProcessUsage> usage;
    // Declared last and so destroyed first, while the executor, the sink and the fields its
    // services read still exist.
    std::unique_ptr<ServerModel> model;
};

}  // namespace rudodivo::testing
