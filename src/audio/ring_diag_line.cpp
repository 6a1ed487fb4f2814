/*
 * Turns the statistics that a channel ring hands out through diagSnapshot() into text, one line
 * for each ring that returns a snapshot.
 */
#include "audio/ring_diag_line.h"

#include <cstdint>

namespace rudodivo {

std::string ringDiagLine(std::string_view prefix, size_t index, const ChannelRing::DiagSnapshot& snapshot)
{
    std::string line(prefix);
    line += std::to_string(index) + ": reads " + std::to_string(snapshot.reads) + ", underruns " +
            std::to_string(snapshot.underruns) + ", resyncs " + std::to_string(snapshot.resyncs) + ", wrote " +
            std::to_string(snapshot.writtenSamples) + " samp, consumed " +
            std::to_string(static_cast<int64_t>(snapshot.readSamples)) + " samp, fill " +
            std::to_string(static_cast<int64_t>(snapshot.fill)) + " samp";
    return line;
}

void appendRingDiagLines(std::string_view prefix, const std::vector<std::unique_ptr<ChannelRing>>& rings,
                         std::vector<std::string>& lines)
{
    for (size_t i = 0; i < rings.size(); ++i) {
        // The index counts rings without a snapshot too, so numbers stay tied to rings: when ring
        // 0 has nothing, ring 1 still prints as 1.
        if (auto snapshot = rings[i]->diagSnapshot()) {
            lines.push_back(ringDiagLine(prefix, i, *snapshot));
        }
    }
}

}  // namespace rudodivo
