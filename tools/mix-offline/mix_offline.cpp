// mix-offline: mixes WAV "senders" through the routing of a configuration
// file into one WAV per listener, for checking the mix by ear or with sox.
//
//   mix-offline --config config.json --out DIR [options]   (mixUsage below)
//
// Every enabled account of the configuration is signed in. Writes
// listener-<name>.wav for every one of them, bridge-<channel>.wav for bridged
// outputs and feed-<n>.wav for hosted program feeds, all 48 kHz mono float,
// and prints how many distinct mixes the ticks produced.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/admin_config.h"
#include "mix/dsp_constants.h"
#include "mix/routing_matrix.h"
#include "mix/routing_snapshot_builder.h"
#include "wav_file.h"

namespace {

using namespace rudodivo;

// Samples in one mix tick; the inputs are cut and the output tracks built in steps of this length.
constexpr int frameSamples = DSPConstants::samplesPerFrame;
constexpr int sampleRate = static_cast<int>(DSPConstants::sampleRate);
constexpr int exitUsage = 2;

constexpr const char* mixUsage = R"(usage: mix-offline --config config.json --out DIR [options]
  --sender NAME=FILE.wav     NAME's microphone; keyed for the whole file
  --talk NAME=SLOTS          talk keys held, console slots 1-10 (e.g. 1,3)
  --listen NAME=SLOTS        listen keys (default: all ten slots)
  --group NAME=N             active group, 1-based position in the file
  --volume NAME=A,B,...      per-slot listen attenuation in half decibels
  --private NAME=TARGET      NAME talks privately to TARGET
  --echo NAME                NAME hears its own voice
  --private-duck NAME=DB     depth of NAME's private-talk duck
  --ifb CHANNEL=FILE.wav     captured IFB program of a channel (label or id)
  --bridge CHANNEL=FILE.wav  captured device input bridged into a channel
  --tone CHANNEL             the channel carries the 1 kHz test tone
  --seconds S                length of the mix (default: the longest input)
)";

// Thrown for a command line the tool cannot act on, and by readFile() for a file that does not
// open. main() answers it with the usage text and status 2, where other exceptions give their
// message and status 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Splits at the first '=', so the value may hold more of them: "A=b=c.wav" gives "A" and
// "b=c.wav". An empty name is refused but an empty value passes, which lets "--listen NAME="
// release all listen keys.
std::pair<std::string, std::string> splitPair(const std::string& text, const std::string& option)
{
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        throw UsageError(option + " expects NAME=VALUE, got \"" + text + "\"");
    }
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Reads whole decimal numbers, negative ones included, and leaves their range to the caller. An
// empty text gives an empty list, and a comma at the very end adds no item.
std::vector<long> numberList(const std::string& text, const std::string& option)
{
    std::vector<long> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        char* end = nullptr;
        const long value = std::strtol(item.c_str(), &end, 10);
        // strtol() stops at the first character it cannot use, so the "x" of "3x" is found at
        // *end. An empty item, as in "1,,3", would pass as 0 without its own test.
        if (item.empty() || *end != '\0') {
            throw UsageError(option + ": \"" + item + "\" is not a number");
        }
        values.push_back(value);
    }
    return values;
}

// Slot 1 is the lowest bit: "1,3" sets bits 0 and 2 and gives 5, "10" gives 512. A slot named
// twice counts once.
std::uint16_t slotMask(const std::string& text, const std::string& option)
{
    std::uint16_t mask = 0;
    if (text.empty()) {
        return mask;
    }
    for (const long slot : numberList(text, option)) {
        // Must come before the shift, which is undefined for a negative count such as slot 0 would
        // give.
        if (slot < 1 || slot > 10) {
            throw UsageError(option + ": console slots are 1 to 10");
        }
        mask = static_cast<std::uint16_t>(mask | (1u << (slot - 1)));
    }
    return mask;
}

// Takes the first channel whose label or id text matches, in configuration order. Of two channels
// with the same label the later one has to be named by its id.
Uuid channelNamed(const AdminConfig& config, const std::string& text)
{
    for (const ChannelConfig& channel : config.channels) {
        if (channel.label == text || channel.id.uuidString() == text) {
            return channel.id;
        }
    }
    // A text that parses as an id is returned even if none of config.channels has it.
    if (const auto id = Uuid::fromString(text)) {
        return *id;
    }
    throw UsageError("no channel is labelled or identified \"" + text + "\"");
}

// Replaces every byte outside the plain set, so "Gate 1/A" becomes "Gate_1_A" and a slash in a
// name cannot point into another directory. A character of several UTF-8 bytes gives as many
// underscores.
std::string fileSafe(const std::string& name)
{
    std::string out;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        out.push_back(plain ? c : '_');
    }
    return out.empty() ? std::string("_") : out;
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw UsageError(path + ": cannot open");
    }
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Works in a fixed order: arguments, configuration, sign-in, options, ticks, files. The options
// are only collected at first, because checking their names needs the configuration and --config
// may stand after them. Errors leave as exceptions.
int run(int argc, char** argv)
{
    std::string configPath;
    std::string outDir;
    std::vector<std::pair<std::string, std::string>> options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // No option is a bare flag here, --echo and --tone included, so a last word without a
        // partner is an error whatever it says.
        if (i + 1 >= argc) {
            throw UsageError(arg + " needs a value");
        }
        const std::string value = argv[++i];
        if (arg == "--config") {
            configPath = value;
        } else if (arg == "--out") {
            outDir = value;
        } else {
            options.emplace_back(arg, value);
        }
    }
    if (configPath.empty() || outDir.empty()) {
        throw UsageError("--config and --out are required");
    }
    const AdminConfig config = AdminConfig::decodeMigrating(readFile(configPath));
    const RoutingSnapshot snapshot = routingSnapshot(config);
    RoutingMatrix matrix(snapshot, false);
    std::vector<std::string> users;
    // The keys of talkAllowed are the accounts to sign in. They all join before the first option
    // is applied, so the setters and userSlot() below deal with joined users.
    for (const auto& [name, channels] : snapshot.talkAllowed) {
        users.push_back(name);
        matrix.userJoined(name);
    }
    // Stops a mistyped name here; in `senders` it would be a key that the tick loop never looks
    // up.
    const auto requireUser = [&](const std::string& name, const std::string& option) {
        if (std::find(users.begin(), users.end(), name) == users.end()) {
            throw UsageError(option + ": \"" + name + "\" is not an enabled account of the configuration");
        }
    };

    std::map<std::string, std::vector<float>> senders;
    std::map<Uuid, std::vector<float>> programs;
    std::map<Uuid, std::vector<float>> bridgeInputs;
    // Stays negative unless --seconds is given, and the longest input then sets the length.
    double seconds = -1;
    // Held back until the loop is done, so that a private talk starts with the other options in
    // place, wherever it stood on the command line.
    std::vector<std::pair<std::string, std::string>> privates;
    for (const auto& [option, value] : options) {
        if (option == "--sender") {
            const auto [name, path] = splitPair(value, option);
            requireUser(name, option);
            senders[name] = mixoffline::readWav(path, sampleRate);
        } else if (option == "--talk" || option == "--listen") {
            const auto [name, slots] = splitPair(value, option);
            requireUser(name, option);
            option == "--talk" ? matrix.setTalkSlots(name, slotMask(slots, option))
                               : matrix.setListenSlots(name, slotMask(slots, option));
        } else if (option == "--group") {
            const auto [name, index] = splitPair(value, option);
            requireUser(name, option);
            const auto n = numberList(index, option);
            // Wants exactly one position, so "2,3" and an empty value fail just as 0 does. The
            // check also keeps the index into groupOrder, which counts from 0, within bounds.
            if (n.size() != 1 || n[0] < 1 || n[0] > static_cast<long>(snapshot.groupOrder.size())) {
                throw UsageError(option + ": group positions are 1 to " + std::to_string(snapshot.groupOrder.size()));
            }
            matrix.setActiveGroup(name, snapshot.groupOrder[static_cast<std::size_t>(n[0] - 1)]);
        } else if (option == "--volume") {
            const auto [name, list] = splitPair(value, option);
            requireUser(name, option);
            std::vector<std::uint8_t> attenuations;
            for (const long a : numberList(list, option)) {
                // Clamped before it is narrowed: 300 becomes 255, where the cast alone would wrap
                // to 44 and make the slot far louder than asked.
                attenuations.push_back(static_cast<std::uint8_t>(std::clamp(a, 0L, 255L)));
            }
            matrix.setSlotVolumes(name, attenuations);
        } else if (option == "--private") {
            const auto [name, target] = splitPair(value, option);
            requireUser(name, option);
            requireUser(target, option);
            privates.emplace_back(name, target);
        } else if (option == "--echo") {
            requireUser(value, option);
            matrix.setEchoBack(value, true);
        } else if (option == "--private-duck") {
            const auto [name, depth] = splitPair(value, option);
            requireUser(name, option);
            const auto n = numberList(depth, option);
            // Only the first number counts, and an empty value means 0.
            matrix.setPrivateDuck(name, n.empty() ? 0 : static_cast<int>(n[0]));
        } else if (option == "--ifb" || option == "--bridge") {
            // Both maps are keyed by channel id, so a channel named once by label and once by id
            // keeps only the later file.
            const auto [channel, path] = splitPair(value, option);
            (option == "--ifb" ? programs : bridgeInputs)[channelNamed(config, channel)] =
                mixoffline::readWav(path, sampleRate);
        } else if (option == "--tone") {
            matrix.setTestTone(channelNamed(config, value), true);
        } else if (option == "--seconds") {
            seconds = std::atof(value.c_str());
            // atof() gives 0 for text that is no number, which fails here; written as a negation,
            // the test refuses NaN too.
            if (!(seconds > 0) || seconds > 3600) {
                throw UsageError("--seconds takes a length from 0 to 3600");
            }
        } else {
            throw UsageError("unknown option " + option);
        }
    }
    for (const auto& [name, target] : privates) {
        matrix.setPrivateTalk(name, target);
    }

    std::size_t length = 0;
    for (const auto* inputs : {&programs, &bridgeInputs}) {
        for (const auto& [id, samples] : *inputs) {
            length = std::max(length, samples.size());
        }
    }
    for (const auto& [name, samples] : senders) {
        length = std::max(length, samples.size());
    }
    // A given length wins over the inputs: longer files are cut short, and shorter ones are
    // followed by silence.
    if (seconds > 0) {
        length = static_cast<std::size_t>(seconds * sampleRate);
    }
    // Rounded up, so one sample more than a frame makes two ticks. Without inputs and --seconds
    // there are no ticks, the output maps stay empty and no WAV is written; a run with only the
    // test tone therefore needs --seconds.
    const std::size_t ticks = (length + frameSamples - 1) / frameSamples;

    std::map<std::string, int> slots;
    for (const std::string& name : users) {
        slots[name] = matrix.userSlot(name);
    }
    std::map<std::string, std::vector<float>> listenerOut;
    std::map<std::string, std::vector<float>> bridgeOut;
    std::map<int, std::vector<float>> feedOut;
    std::vector<float> frame(frameSamples);
    std::size_t mixesTotal = 0;
    std::size_t distinctTotal = 0;
    std::size_t distinctMost = 0;
    // Copies one tick of an input into the shared `frame`, filled up with zeros, and tells whether
    // the input reaches into that tick. An input of two and a half frames gives true for ticks 0
    // to 2, the last one half silent, and false from tick 3 on.
    const auto slice = [&](const std::vector<float>& samples, std::size_t tick) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        const std::size_t start = tick * frameSamples;
        for (std::size_t i = 0; i < static_cast<std::size_t>(frameSamples) && start + i < samples.size(); ++i) {
            frame[i] = samples[start + i];
        }
        return start < samples.size();
    };
    for (std::size_t tick = 0; tick < ticks; ++tick) {
        // Each tick keeps this order: beginTickInput(), the sender, IFB and bridge frames,
        // mixTick(), and only then the reading of the outputs.
        matrix.beginTickInput();
        for (const std::string& name : users) {
            float* out = matrix.senderFrame(slots[name]);
            const auto sender = senders.find(name);
            const bool sends = sender != senders.end() && slice(sender->second, tick);
            // For a user without a file slice() is not called, and `frame` still holds the samples
            // of whichever input came before; without this they would be sent as this user's
            // voice.
            if (!sends) {
                std::fill(frame.begin(), frame.end(), 0.0f);
            }
            std::copy(frame.begin(), frame.end(), out);
            // Keyed as long as the file lasts, through its quiet passages too; past its end the
            // user gets silence and is not keyed.
            if (sends) {
                matrix.setKeyed(slots[name]);
            }
        }
        // An input that has ended hands over no frame at all, here and for the bridges below,
        // whereas a sender's buffer is filled in every tick.
        for (const auto& [id, samples] : programs) {
            if (slice(samples, tick)) {
                matrix.setIFBFrame(id, frame);
            }
        }
        for (const auto& [id, samples] : bridgeInputs) {
            if (slice(samples, tick)) {
                matrix.setBridgeFrame(id, frame);
            }
        }
        matrix.mixTick();

        std::set<std::uint64_t> distinct;
        for (const std::string& name : users) {
            // Every track grows by a silent frame first, and the mixes then overwrite that frame.
            // A listener without a mix in this tick so keeps its place in time.
            listenerOut[name].resize((tick + 1) * frameSamples, 0.0f);
        }
        for (const auto& mix : matrix.listenerMixes()) {
            std::copy(mix.samples, mix.samples + frameSamples,
                      listenerOut[matrix.userName(mix.userSlot)].end() - frameSamples);
            // Mixes with the same signature count as one: five mixes with two signatures among
            // them add 5 to mixesTotal and 2 to distinctTotal.
            distinct.insert(mix.signature);
        }
        mixesTotal += matrix.listenerMixes().size();
        distinctTotal += distinct.size();
        distinctMost = std::max(distinctMost, distinct.size());
        for (const auto& output : matrix.bridgeOutputFrames()) {
            // The id names the track only if the channel has no label in the configuration.
            std::string label = output.channel.uuidString();
            for (const ChannelConfig& channel : config.channels) {
                if (channel.id == output.channel && !channel.label.empty()) {
                    label = channel.label;
                }
            }
            auto& track = bridgeOut[label];
            // Fills the ticks in which this output was missing: one that first appears in tick 3
            // gets three silent frames before its own, so all tracks line up.
            track.resize(tick * frameSamples, 0.0f);
            track.insert(track.end(), output.samples, output.samples + frameSamples);
        }
        for (const auto& feed : matrix.hostedFeedFrameList()) {
            auto& track = feedOut[feed.feed];
            track.resize(tick * frameSamples, 0.0f);
            track.insert(track.end(), feed.samples, feed.samples + frameSamples);
        }
    }

    // Created only after the mix, so a refused option leaves no directory behind.
    std::filesystem::create_directories(outDir);
    for (const auto& [name, samples] : listenerOut) {
        mixoffline::writeWav(outDir + "/listener-" + fileSafe(name) + ".wav", samples, sampleRate);
    }
    for (auto& [label, samples] : bridgeOut) {
        // An output that stopped early is filled up with silence to the full length; listener
        // tracks need no such step, as they grow in every tick.
        samples.resize(ticks * frameSamples, 0.0f);
        mixoffline::writeWav(outDir + "/bridge-" + fileSafe(label) + ".wav", samples, sampleRate);
    }
    for (auto& [feed, samples] : feedOut) {
        samples.resize(ticks * frameSamples, 0.0f);
        mixoffline::writeWav(outDir + "/feed-" + std::to_string(feed) + ".wav", samples, sampleRate);
    }
    std::printf(
        "%zu ticks, %zu listeners: %.2f mixes and %.2f distinct mixes per tick on average, at most %zu distinct\n",
        ticks, users.size(), ticks ? static_cast<double>(mixesTotal) / static_cast<double>(ticks) : 0.0,
        ticks ? static_cast<double>(distinctTotal) / static_cast<double>(ticks) : 0.0, distinctMost);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(mixUsage, stdout);
        return 0;
    }
    if (argc == 1) {
        std::fputs(mixUsage, stderr);
        return exitUsage;
    }
    // The UsageError handler has to come first, since the type is also a std::exception and the
    // general handler would take it.
    try {
        return run(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "mix-offline: %s\n%s", error.what(), mixUsage);
        return exitUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mix-offline: %s\n", error.what());
        return 1;
    }
}
