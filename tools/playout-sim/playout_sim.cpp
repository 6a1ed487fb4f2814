// Renders a simulated sender through one SenderPlayout (writer and reader on
// two threads, simulated time) to a mono 48 kHz WAV file, and prints what the
// playout did. Look at the result with `sox out.wav -n stat` or a spectrogram.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "playout_scenario.h"

namespace {

using rudodivo::SenderPlayout;
using rudodivo::playoutsim::ScenarioConfig;

// Goes to stderr when the arguments are wrong and to stdout when help was asked for. The defaults
// in the text are typed by hand, so they have to be kept in step with ScenarioConfig and with the
// initial values in main.
void usage(FILE* out = stderr)
{
    std::fprintf(out, "usage: playout-sim [options] OUT.wav\n"
                      "  --seconds N       sender audio length (60)\n"
                      "  --seed N          random seed (1)\n"
                      "  --ppm X           sender clock offset in ppm (300)\n"
                      "  --delay-ms X      base network delay (30)\n"
                      "  --jitter-ms X     mean exponential jitter (12)\n"
                      "  --spike-prob X    probability of a delay spike per packet (0.01)\n"
                      "  --spike-ms X      largest spike (100)\n"
                      "  --loss X          packet loss probability (0.03)\n"
                      "  --tone-hz X       tone frequency (440)\n"
                      "  --policy P        adaptive | fixed | ratchet (adaptive)\n"
                      "  --clock C         depth | dll (depth)\n");
}

void put16(std::ofstream& out, uint16_t v)
{
    const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

// Lowest byte first, as WAV requires: 48000 is 0xBB80 and goes out as 80 BB 00 00.
void put32(std::ofstream& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Writes 16-bit mono at a fixed 48 kHz, unlike the offline mixer's float writer. Returns false
// when the file can't be opened or the stream has failed by the end of the writes.
bool writeWav(const std::string& path, const std::vector<float>& samples)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, 48000);
    put32(out, 48000 * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, dataBytes);
    for (float v : samples) {
        // Clipping comes before the conversion because 1.2 would scale to about 39320, which
        // doesn't fit in 16 bits and would turn into a loud negative sample. Scaling by 32767
        // keeps both ends in range, so -1.0 becomes -32767.
        const float clipped = std::fmax(-1.0f, std::fmin(1.0f, v));
        put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lrint(clipped * 32767.0f))));
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    ScenarioConfig config;
    std::string outPath;
    std::string policy = "adaptive";
    std::string clock = "depth";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the current option and moves i past it, so the loop doesn't see
        // it again as an option or a path. It must be called exactly once per option that has a
        // value. A missing value ends the program with status 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--seconds") {
            // 50 frames of 20 ms make one second, so 60 gives 3000. The result is cut to a whole
            // number: 0.01 seconds becomes 0 frames and is refused after the loop.
            config.frames = static_cast<int>(std::atof(value()) * 50);
        } else if (arg == "--seed") {
            config.seed = std::strtoull(value(), nullptr, 10);
        } else if (arg == "--ppm") {
            config.senderClockPpm = std::atof(value());
        } else if (arg == "--delay-ms") {
            config.baseDelaySeconds = std::atof(value()) / 1000;
        } else if (arg == "--jitter-ms") {
            // The jitter distribution is built from 1 / mean, so a mean of zero has to be kept
            // out; the floor is 0.001 ms.
            config.meanJitterSeconds = std::fmax(std::atof(value()), 0.001) / 1000;
        } else if (arg == "--spike-prob") {
            config.spikeProbability = std::atof(value());
        } else if (arg == "--spike-ms") {
            config.spikeSeconds = std::atof(value()) / 1000;
        } else if (arg == "--loss") {
            config.lossProbability = std::atof(value());
        } else if (arg == "--tone-hz") {
            config.toneHz = std::atof(value());
        } else if (arg == "--policy") {
            policy = value();
        } else if (arg == "--clock") {
            clock = value();
        } else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && outPath.empty()) {
            outPath = arg;
        } else {
            std::fprintf(stderr, "playout-sim: unknown option %s\n", arg.c_str());
            usage();
            return 2;
        }
    }
    if (outPath.empty() || config.frames < 1) {
        usage();
        return 2;
    }
    SenderPlayout::DepthPolicy depthPolicy = SenderPlayout::DepthPolicy::adaptive(28800);
    if (policy == "fixed") {
        depthPolicy = SenderPlayout::DepthPolicy::fixed();
    } else if (policy == "ratchet") {
        depthPolicy = SenderPlayout::DepthPolicy::ratchet(28800);
    } else if (policy != "adaptive") {
        usage();
        return 2;
    }
    const auto recovery =
        clock == "dll" ? SenderPlayout::ClockRecovery::dllFeedforward : SenderPlayout::ClockRecovery::depthOnly;

    // The playout must outlive the simulation, whose writer thread and callback both hold
    // references to it.
    SenderPlayout playout(1920, recovery, depthPolicy, std::nullopt);
    std::vector<float> output;
    output.reserve(static_cast<size_t>(config.frames + 20) * SenderPlayout::frameSamples);
    int64_t concealedBlocks = 0;
    int64_t concealedSamples = 0;
    int64_t targetMin = INT64_MAX;
    int64_t targetMax = 0;
    float worstStep = 0;
    // Starts as true so that the first block, which has no earlier output to compare with, isn't
    // measured.
    bool previousConcealed = true;
    // Runs 20 ticks (0.4 s) past the last sent frame so that delayed frames can still arrive and
    // be played. The callback runs on this thread, the reader's, so the variables it captures need
    // no locking. No schedule is passed, so the overlapping default applies: the seed fixes the
    // arrivals, but thread timing can still change the results from run to run.
    const auto stats = rudodivo::playoutsim::runTwoThreadSimulation(
        playout, config, config.frames + 20, [&](int64_t, std::span<const float> block, int concealed, int64_t) {
            if (concealed > 0) {
                concealedBlocks += 1;
                concealedSamples += concealed;
            } else if (!previousConcealed && !output.empty()) {
                float prev = output.back();
                for (float v : block) {
                    worstStep = std::fmax(worstStep, std::fabs(v - prev));
                    prev = v;
                }
            }
            previousConcealed = concealed > 0;
            output.insert(output.end(), block.begin(), block.end());
            const int64_t target = playout.diagnostics().targetFrames;
            targetMin = std::min(targetMin, target);
            targetMax = std::max(targetMax, target);
        });
    // The writer thread has been joined by now, so these figures cover the whole run.
    const auto d = playout.diagnostics();
    std::printf("frames sent %d: stream %lld, concealment at deadline %lld, late upgrades %lld, late discarded %lld\n",
                config.frames, static_cast<long long>(stats.streamFrames),
                static_cast<long long>(stats.concealmentFrames), static_cast<long long>(stats.lateUpgrades),
                static_cast<long long>(stats.discardedLate));
    std::printf("playout: concealed blocks %lld (%lld samples), target %lld..%lld frames, final fill %d\n",
                static_cast<long long>(concealedBlocks), static_cast<long long>(concealedSamples),
                static_cast<long long>(targetMin), static_cast<long long>(targetMax), d.fillFrames);
    std::printf("         applied ratio %.1f ppm, loop drift %.1f ppm, period ops %lld, loud splices %lld\n",
                d.appliedRatioPpm, d.dllDriftPpm, static_cast<long long>(d.periodOps),
                static_cast<long long>(d.loudSplices));
    std::printf("         merged upgrades %lld, blocked writes %lld, late dropped frames %lld\n",
                static_cast<long long>(d.mergedUpgrades), static_cast<long long>(d.blockedWrites),
                static_cast<long long>(d.lateDroppedFrames));
    // The tone's own figure is the sine's steepest slope per sample, amplitude * 2 * pi * f /
    // 48000, or about 0.0288 for the default 440 Hz at 0.5. A measured step well above it points
    // to a discontinuity in the played signal.
    std::printf("largest sample step outside concealment: %.4f (tone's own: %.4f)\n", worstStep,
                config.amplitude * 2 * 3.141592653589793 * config.toneHz / 48000);
    // The statistics are already printed at this point, so they are still available when the file
    // can't be written. That case returns 1, while bad arguments return 2.
    if (!writeWav(outPath, output)) {
        std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
        return 1;
    }
    std::printf("wrote %s (%zu samples)\n", outPath.c_str(), output.size());
    return 0;
}
