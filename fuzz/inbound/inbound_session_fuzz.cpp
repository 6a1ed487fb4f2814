// Drives one inbound session the way a console's datagrams and the engine's
// timers do, with a stream of operations read from the input: audio frames
// (raw bytes, or really encoded Opus) at any frame number, parity payloads
// (raw, or made by the console's group encoder), flushes, and the tick's
// reads of the playout stream. Checks that every arrival is counted, that
// reads conceal at most a frame, and that nothing crashes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "console_kit/console_voice.h"
#include "fuzz_input.h"
#include "inbound/inbound_media_session.h"
#include "inbound/inbound_media_work.h"

namespace {

using namespace rudodivo;

using Input = fuzzing::FuzzInput;

constexpr int frameSamples = 960;

std::vector<uint8_t> bytes(std::span<const uint8_t> run)
{
    return {run.begin(), run.end()};
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    auto session = InboundMediaSession::start("fuzz", 1);
    ConsoleVoice voice;
    const std::vector<float> tone = ConsoleVoice::tone(440, 0.1f, 1);
    std::vector<float> out(frameSamples);
    double now = 0;
    int64_t audio = 0;
    while (!in.empty()) {
        const uint8_t op = in.byte();
        now += (op >> 4) * 0.005;
        switch (op & 0x7) {
        case 0: {  // raw audio bytes at a frame number
            const int64_t frame = in.u24();
            InboundMediaWork(
                InboundMediaWork::Audio{session, bytes(in.take(in.byte())), frame * frameSamples, now, (op & 0x8) != 0})
                .perform();
            ++audio;
            break;
        }
        case 1: {  // the console's next real frame, with its parity
            const ConsoleVoice::Frame frame = voice.encode(tone, (op & 0x8) != 0);
            const int64_t number = static_cast<int64_t>(frame.number) + (in.byte() % 4) - 1;
            InboundMediaWork(InboundMediaWork::Audio{session, frame.opus, number * frameSamples, now, frame.keyed})
                .perform();
            audio += number >= 0 ? 1 : 0;  // a negative position is never placed or counted
            for (const auto& parity : frame.parity) {
                InboundMediaWork(InboundMediaWork::Parity{session, parity, now}).perform();
            }
            break;
        }
        case 2:  // raw parity bytes
            InboundMediaWork(InboundMediaWork::Parity{session, bytes(in.take(in.byte())), now}).perform();
            break;
        case 3:
            InboundMediaWork(InboundMediaWork::Flush{session, now}).perform();
            break;
        case 4: {
            (void)session->stream().drainedKeyed();
            const int concealed = session->stream().read(out);
            check(concealed >= 0 && concealed <= frameSamples);
            break;
        }
        case 5:  // a frame at a negative position is never placed or counted
            InboundMediaWork(InboundMediaWork::Audio{session, bytes(in.take(4)), -frameSamples, now, true}).perform();
            break;
        default:
            break;
        }
    }
    const auto counts = session->snapshot();
    check(counts.arrivedFrames == audio);
    check(counts.duplicateFrames <= counts.arrivedFrames);
    check(session->stream().pendingFlagCount() <= EnginePlayoutStream::maxPendingFlags);
    return 0;
}
