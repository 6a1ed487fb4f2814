// The 1 s poll of the running engine and the health line every 60 polls.

#include <algorithm>
#include <cstdio>

#include "model/refusal_report.h"
#include "model/server_model.h"

namespace rudodivo {

namespace {

// Each tick copies the engine's sessions and groups into the observable state, hands the groups to
// the control plane and counts toward the next health report. That report needs two readings
// before it can print, because CPU load is the difference between the present sample and the
// stored one. The refusal summary follows in the same step, so it keeps the same pace. Without an
// engine a tick ends early and the health count stands still.
constexpr double bytesPerMebibyte = 1024.0 * 1024.0;

}  // namespace

// The load is CPU time over elapsed time, so several busy threads can push it above 100. Values of
// 12.34, 85.6 and 3 give "CPU 12.3% of one core · RSS 86 MB · 3 online".
std::string ServerModel::healthLine(double cpuPercent, double residentMebibytes, int online)
{
    char text[128];
    std::snprintf(text, sizeof text, "CPU %.1f%% of one core · RSS %.0f MB · %d online", cpuPercent, residentMebibytes,
                  online);
    return text;
}

void ServerModel::startPolling()
{
    // The timer holds a weak pointer to the lifetime token, so a tick that fires after the token
    // is gone does nothing.
    pollTimer_ = std::make_unique<RepeatingTimer>(main_, pollInterval, [alive = std::weak_ptr(lifetime_)] {
        if (const std::shared_ptr<ServerModel*> model = alive.lock()) {
            (*model)->pollTick();
        }
    });
    pollTimer_->start();
}

void ServerModel::pollTick()
{
    const std::shared_ptr<UDPMediaServer> engine = state_.engine.get();
    if (!engine) {
        return;
    }
    std::vector<Session> sessions = engine->activeSessions();
    // Sorting by session ID keeps the order steady from one tick to the next, whatever order the
    // engine returns.
    std::sort(sessions.begin(), sessions.end(),
              [](const Session& a, const Session& b) { return a.sessionID < b.sessionID; });
    state_.sessions.set(std::move(sessions));
    const std::map<std::string, Uuid> groups = engine->activeGroupsByUser();
    // Presence streams show each viewer only the talk it may hear: the
    // roster needs every operator's group.
    if (const std::shared_ptr<ControlPlaneServer> controlPlane = state_.controlPlane.get())
        controlPlane->presenceGroupsChanged(groups);
    // Users a and b in group G1 and c in G2 give G1 = 2 and G2 = 1; a group without users has no
    // entry rather than a zero.
    std::map<Uuid, int> counts;
    for (const auto& [user, group] : groups) {
        ++counts[group];
    }
    state_.onlineGroupCounts.set(std::move(counts));
    reportHealthIfDue();
}

void ServerModel::reportHealthIfDue()
{
    if (++healthTicks_ < healthPollCount) {
        return;
    }
    // The count restarts before the reading, so a failed reading waits a full round before the
    // next try.
    healthTicks_ = 0;
    const std::optional<ProcessUsage> usage = services_.processUsage();
    // The stored sample stays as it was, so the next successful report averages over the longer
    // span.
    if (!usage) {
        return;
    }
    const std::uint64_t now = main_.nowNanoseconds();
    // Zero means that no sample has been stored yet: the first round prints no load and just sets
    // the baseline below.
    if (lastCPUTimeNanos_ != 0) {
        const std::uint64_t elapsed = now - lastHealthReport_;
        if (elapsed != 0) {
            // With 3,000,000,000 ns of CPU time over 60,000,000,000 ns elapsed this gives 5.0.
            const double cpuPercent =
                static_cast<double>(usage->cpuNanoseconds - lastCPUTimeNanos_) / static_cast<double>(elapsed) * 100.0;
            appendLog(LogCategory::engine, "HEALTH", LogTone::neutral,
                      healthLine(cpuPercent, static_cast<double>(usage->residentBytes) / bytesPerMebibyte,
                                 static_cast<int>(state_.sessions->size())));
        }
    }
    lastCPUTimeNanos_ = usage->cpuNanoseconds;
    lastHealthReport_ = now;
    reportRefusals();
}

void ServerModel::reportRefusals()
{
    const std::shared_ptr<UDPMediaServer> engine = state_.engine.get();
    if (!engine) {
        return;
    }
    const std::shared_ptr<ControlPlaneServer> controlPlane = state_.controlPlane.get();
    std::optional<ControlPlaneStats> control;
    std::optional<ControlConnectionStats> connections;
    if (controlPlane) {
        control = controlPlane->stats();
        connections = controlPlane->connectionStats();
    }
    // The pointers lead into the local optionals above and are null without a control plane, so
    // they hold just for this call.
    const std::optional<std::string> line = refusals_.lineFor(
        refusalTotals(engine->dispatcherStats(), control ? &*control : nullptr, connections ? &*connections : nullptr));
    if (line) {
        appendLog(LogCategory::engine, "DIAG", LogTone::amber, *line);
    }
}

}  // namespace rudodivo
