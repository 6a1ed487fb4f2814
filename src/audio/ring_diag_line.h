#pragma once

// The diagnostic line of one channel ring, shared by capture and bridge:
// "<prefix><i>: reads …, underruns …, resyncs …, wrote … samp, consumed …
// samp, fill … samp". Called on the tick thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/channel_ring.h"

namespace rudodivo {

std::string ringDiagLine(std::string_view prefix, size_t index, const ChannelRing::DiagSnapshot& snapshot);

// Appends a line for every ring with something to report (and starts each
// ring's next statistics period).
void appendRingDiagLines(std::string_view prefix, const std::vector<std::unique_ptr<ChannelRing>>& rings,
                         std::vector<std::string>& lines);

}  // namespace rudodivo
