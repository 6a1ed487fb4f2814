// Drives one playout with an arbitrary sequence of writes (any frame index,
// quality and arrival time), reads and pressure events, the way a hostile or
// broken sender could through the inbound lane. Every read must produce one
// block of finite samples and a concealed count within the block.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "playout/sender_playout.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rudodivo::SenderPlayout;
    Reader in{data, size};
    const uint8_t setup = in.byte();
    const auto policy = setup % 3 == 0   ? SenderPlayout::DepthPolicy::adaptive(28800)
                        : setup % 3 == 1 ? SenderPlayout::DepthPolicy::ratchet(9600)
                                         : SenderPlayout::DepthPolicy::fixed();
    const auto clock =
        setup & 4 ? SenderPlayout::ClockRecovery::dllFeedforward : SenderPlayout::ClockRecovery::depthOnly;
    SenderPlayout playout(960 * (1 + (setup >> 4) % 4), clock, policy, std::nullopt);
    std::vector<float> frame(SenderPlayout::frameSamples);
    std::vector<float> out(SenderPlayout::frameSamples);
    int64_t base = 0;
    double now = 0;
    while (in.more()) {
        const uint8_t op = in.byte();
        switch (op % 4) {
        case 0:
        case 1: {
            // Frame index near the running base (reordering, duplicates,
            // restarts), occasionally far away.
            const int64_t delta = static_cast<int16_t>(in.u16());
            const int64_t index = (op & 0x80) ? base + delta * 1000 : base + delta % 64;
            if (index > base)
                base = index;
            const float level = static_cast<float>(in.byte()) / 255.0f;
            for (size_t i = 0; i < frame.size(); ++i)
                frame[i] = (i % 2 ? level : -level) * ((op & 0x40) ? 1.0f : 0.001f);
            const auto quality = static_cast<SenderPlayout::FrameQuality>((op >> 2) % 4);
            now += static_cast<double>(in.byte()) * 0.001;
            playout.enqueue(frame, index * SenderPlayout::frameSamples, now, quality);
            break;
        }
        case 2: {
            const int concealed = playout.read(out);
            if (concealed < 0 || concealed > SenderPlayout::frameSamples)
                std::abort();
            for (float v : out) {
                if (!std::isfinite(v) || std::fabs(v) > 2.0f)
                    std::abort();
            }
            break;
        }
        case 3:
            playout.noteDeadlinePressure();
            (void)playout.diagnostics();
            (void)playout.drainedSenderPosition();
            break;
        }
    }
    return 0;
}
