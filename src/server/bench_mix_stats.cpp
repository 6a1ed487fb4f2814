#include "server/bench_mix_stats.h"

namespace rudodivo {

namespace {

const std::string dot = " \u00b7 ";

std::string n(int64_t value)
{
    return std::to_string(value);
}

std::string ms(uint64_t micros)
{
    return std::to_string(micros / 1000);
}

uint64_t averageMicros(uint64_t total, int64_t count)
{
    return count > 0 ? total / static_cast<uint64_t>(count) : 0;
}

std::string histogramText(const BenchTelemetry::WorkHistogram& histogram)
{
    std::string text = "[";
    for (size_t i = 0; i < histogram.size(); ++i)
        text += (i == 0 ? "" : ", ") + n(histogram[i]);
    return text + "]";
}

}  // namespace

std::string benchDropsText(const BenchMixFigures& f)
{
    std::string t = "clusterMismatch " + n(f.clusterMismatches);
    t += dot + "flows " + n(f.flowCount) + " (anon " + n(f.anonymousFlowCount) + ")";
    if (!f.refusals.empty())
        t += " REFUSED[" + f.refusals + "]";
    t += " sockets " + n(f.socketCount) + "/" + n(f.openFileLimit);
    t += dot + "downlink sent " + n(f.downlinkSent) + " lost " + n(f.downlinkLost);
    t += dot + "tickLockWait " + ms(f.lockWaitMicros) + "ms max " + ms(f.lockWaitMax) + "ms";
    t += dot + "EGRESS[" + f.egressSummary + "]" + dot + "staleTicksDropped " + n(f.droppedStaleTicks);
    t += dot + "inbound " + std::to_string(f.inboundPackets) + "pkt wait " + ms(f.inboundWaitMicros) + "ms" + " work " +
         ms(f.inboundWorkMicros) + "ms";
    t += " lanes[" + n(f.laneCount) + " peak " + n(f.lanePeak) + " dropped " + n(f.laneDropped) + " stale " +
         n(f.laneStale) + "]";
    t += dot + "HELD[" + f.holdSummary + "] \u00b7";
    t += " audioIn " + n(f.audioFramesIn) + " rate[login " + n(f.rateDropsLogin) + " quarantine " +
         n(f.rateDropsQuarantine) + " media " + n(f.rateDropsMedia) + "]";
    t += dot + "rate " + n(f.rateLimitDrops) + " cryptoPre " + n(f.cryptoDropsPreSession);
    t += dot + "ticks " + n(f.ticks) + " enc " + ms(f.encodeMicros) + "ms seal " + ms(f.sealMicros) + "ms" + " write " +
         ms(f.writeMicros) + "ms aead " + ms(f.aeadMicros) + "ms" + " fec " + ms(f.fecMicros) + "ms mix " +
         ms(f.mixMicros) + "ms" + " clust " + ms(f.clusterMicros) + "ms";
    t += dot + "distinctMixes " + n(f.distinctMixes) + " members " + n(f.mixMembers);
    t += dot + "work " + ms(f.tickWorkMicros) + "ms period " + ms(f.tickPeriodMicros) + "ms" + " missed " +
         n(f.missedDeadlines);
    t += dot + "MAX work " + ms(f.workMax) + " mix " + ms(f.mixMax) + " clust " + ms(f.clusterMax) + " seal " +
         ms(f.sealMax) + " ms";
    t += dot + "keepalive " + ms(f.keepaliveMicros) + "ms";
    t += dot + "routingApply " + n(f.routingApplies) + "x avg " +
         ms(averageMicros(f.routingApplyMicros, f.routingApplies)) + "ms " + "max " + ms(f.routingApplyMax) + "ms" +
         " wait avg " + ms(averageMicros(f.routingWaitMicros, f.routingApplies)) + "ms" + " max " +
         ms(f.routingWaitMax) + "ms";
    t += dot + "hist[<5,<10,<15,<20,<30,<50,<100,100+] " + histogramText(f.workHistogram);
    return t;
}

std::string benchLine(int64_t sessions, const std::string& drops)
{
    return "BENCH " + n(sessions) + " sessions" + dot + drops;
}

}  // namespace rudodivo
