// Talk end to end through the real processes: the engine host and three
// consoles (rudodivo-console) on loopback. anna talks a 440 Hz tone on her
// first slot in five key presses while she records her own downlink; bert
// (listen granted) and cora (listen denied on every channel) record
// theirs. Every console notes its times on the monotonic clock the whole
// machine shares: anna the time her first and last keyed frame of each
// press went to the socket, the listeners the time every packet reached
// theirs (the kernel's stamp) and its level, so a console that waits for
// the processor does not lengthen the figures.
// From those the test measures, per press, how long after anna's first
// keyed frame bert's first tone packet arrived, and how long after her
// last keyed frame bert's tone ended (his last packet with it: with nobody
// keyed the engine sends him nothing until the next press). It prints
// every figure, holds the quickest press to the bounds (70 ms and 80 ms:
// the playout's 40 ms, one tick and the encode) and the median press to
// three times them, so presses slowed by a loaded machine do not fail it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_host_process.h"
#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/sanitized_build.h"
#include "support/tone_analysis.h"

namespace rudodivo::testing {
namespace host_talk_test {

constexpr int keyPresses = 5;
constexpr double pressSeconds = 0.5;
constexpr double gapSeconds = 0.4;
// anna sends without the key this long before her first press.
constexpr double leadSeconds = 0.5;
constexpr double talkToneHz = 440;
// The console's tone has a peak of 0.25.
constexpr double sentToneRms = 0.25 / std::numbers::sqrt2;
// A packet carries the tone when its level is above this; silence is far below.
constexpr double toneThresholdDBFS = -40;
constexpr double firstToneBoundMs = 70;
constexpr double toneEndBoundMs = 80;
// How far a loaded machine may stretch the median press.
constexpr double loadedBoundFactor = 3;

// Every printed line whose "step" is `step`.
std::vector<nlohmann::json> stepLines(const std::string& output, const std::string& step)
{
    std::vector<nlohmann::json> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded() && parsed.value("step", "") == step)
            found.push_back(parsed);
    }
    return found;
}

// The samples of a 16-bit mono WAV file as the console writes it (a
// 44-byte header).
std::vector<float> wavSamples(const std::string& path)
{
    const std::string bytes = readBytes(path);
    std::vector<float> samples;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
        const auto low = static_cast<uint8_t>(bytes[i]);
        const auto high = static_cast<uint8_t>(bytes[i + 1]);
        samples.push_back(static_cast<float>(static_cast<int16_t>(low | (high << 8))) / 32768.0f);
    }
    return samples;
}

// What one listener recorded, packet by packet.
struct Heard {
    std::vector<int64_t> arrivalNanos;
    std::vector<double> levelDBFS;

    explicit Heard(const nlohmann::json& record)
    {
        for (const auto& arrival : record["arrivalNanos"])
            arrivalNanos.push_back(arrival.get<int64_t>());
        for (const auto& rms : record["frameRms"])
            levelDBFS.push_back(dbfs(rms.get<double>()));
    }
    bool tone(size_t i) const { return levelDBFS[i] > toneThresholdDBFS; }
    double loudestDBFS() const
    {
        return levelDBFS.empty() ? -240.0 : *std::max_element(levelDBFS.begin(), levelDBFS.end());
    }
};

// One key press as the listener heard it; a figure below 0 was not found.
// Between presses nobody talks and the engine sends the listener nothing,
// so his tone ends with the last packet that carries it.
struct PressLatency {
    double firstToneMs = -1;  // first tone packet after the first keyed frame
    double toneEndMs = -1;    // last tone packet after the last keyed frame
    int silentPackets = 0;    // packets without the tone after that, before the next press
};

PressLatency measurePress(const Heard& heard, int64_t firstKeyed, int64_t lastKeyed, int64_t nextPress)
{
    PressLatency press;
    std::optional<size_t> lastTone;
    for (size_t i = 0; i < heard.arrivalNanos.size(); ++i) {
        const int64_t at = heard.arrivalNanos[i];
        if (at < firstKeyed || at >= nextPress)
            continue;
        if (heard.tone(i)) {
            if (press.firstToneMs < 0)
                press.firstToneMs = static_cast<double>(at - firstKeyed) / 1e6;
            lastTone = i;
            press.silentPackets = 0;
        } else if (lastTone) {
            ++press.silentPackets;
        }
    }
    if (lastTone)
        press.toneEndMs = static_cast<double>(heard.arrivalNanos[*lastTone] - lastKeyed) / 1e6;
    return press;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

std::string joined(const std::vector<double>& values)
{
    std::ostringstream text;
    for (size_t i = 0; i < values.size(); ++i)
        text << (i == 0 ? "" : " ") << std::lround(values[i] * 10) / 10.0;
    return text.str();
}

class EngineHostTalk : public EngineHost {
protected:
    void SetUp() override
    {
        EngineHost::SetUp();
        if (IsSkipped())
            return;
        AdminConfig withListeners = twoAccountConfig();
        UserAccount cora = enabledAccount("cora", quickStoredForm("charlie-3"));
        for (const ChannelConfig& channel : withListeners.channels)
            cora.listen[channel.id] = ChannelGrant::denied;
        withListeners.users.push_back(cora);
        std::ofstream(config) << withListeners.encode();
    }

    std::string path(const std::string& name) const { return (scratch.path() / name).string(); }
};

TEST_F(EngineHostTalk, TheListenerHearsEachKeyPressWithinTheBoundsTheTalkerAndTheDeniedHearSilence)
{
    startHost();
    ASSERT_NE(port, 0);

    // The listeners first; anna keys only once both are signed in. They
    // record until her script has ended, however late a loaded machine
    // starts it (30 s at most).
    const std::string talkerDone = path("anna.done");
    const std::string listening = " hear 1 record-begin listen-until 30 " + talkerDone + " record-end ";
    consoleInBackground("bert", "login bert bravo-2" + listening + path("bert.wav"));
    consoleInBackground("cora", "login cora charlie-3" + listening + path("cora.wav"));
    // They sign in in either order.
    std::set<std::string> signedIn;
    while (signedIn.size() < 2) {
        const auto started = host->nextEvent("sessionStarted");
        ASSERT_TRUE(started) << outputOf("bert") << outputOf("cora");
        signedIn.insert((*started)["user"].get<std::string>());
    }

    // Between presses anna goes on sending the tone without the talk key.
    std::string script = "login anna alpha-1 talk 1 hear 1 record-begin silence " + std::to_string(leadSeconds);
    for (int press = 0; press < keyPresses; ++press)
        script += " tone " + std::to_string(pressSeconds) + " 440 silence " + std::to_string(gapSeconds);
    script += " record-end " + path("anna.wav");
    const auto anna = console(script);
    std::ofstream(talkerDone) << "done\n";
    ASSERT_EQ(stepLines(anna.out, "login").size(), 1u) << anna.out;
    ASSERT_EQ(stepLines(anna.out, "login")[0]["granted"], true) << anna.out;

    const auto recorded = [&](const std::string& name) {
        return outputOf(name).find("\"step\":\"record\"") != std::string::npos;
    };
    ASSERT_TRUE(eventually([&] { return recorded("bert") && recorded("cora"); }, std::chrono::seconds(30)))
        << outputOf("bert") << outputOf("cora");

    std::vector<std::pair<int64_t, int64_t>> presses;
    for (const auto& tone : stepLines(anna.out, "tone")) {
        if (tone["keyed"] == true)
            presses.emplace_back(tone["firstFrameNanos"].get<int64_t>(), tone["lastFrameNanos"].get<int64_t>());
    }
    ASSERT_EQ(presses.size(), static_cast<size_t>(keyPresses)) << anna.out;

    const auto bertRecord = stepLines(outputOf("bert"), "record");
    const auto coraRecord = stepLines(outputOf("cora"), "record");
    const auto annaRecord = stepLines(anna.out, "record");
    ASSERT_EQ(bertRecord.size(), 1u);
    ASSERT_EQ(coraRecord.size(), 1u);
    ASSERT_EQ(annaRecord.size(), 1u) << anna.out;
    const Heard bert(bertRecord[0]);
    const Heard cora(coraRecord[0]);
    const Heard annaHeard(annaRecord[0]);

    // bert: the tone at 440 Hz and at anna's level, from the steady middle
    // of every press in his recording.
    const auto bertSamples = wavSamples(path("bert.wav"));
    std::vector<float> steady;
    int toneRun = 0;
    for (size_t at = 0; at + 960 <= bertSamples.size(); at += 960) {
        const std::span<const float> frame(bertSamples.data() + at, 960);
        toneRun = dbfs(rmsOf(frame)) > toneThresholdDBFS ? toneRun + 1 : 0;
        if (toneRun > 5)
            steady.insert(steady.end(), frame.begin(), frame.end());
    }
    ASSERT_GE(steady.size(), static_cast<size_t>(keyPresses * 10 * 960)) << "bert heard too little of the tone";
    const double heardHz = dominantHz(std::span(steady).first(9600));
    const double heardDB = dbfs(rmsOf(steady));
    std::cout << "bert: " << bert.arrivalNanos.size() << " packets, dominant " << heardHz << " Hz, level " << heardDB
              << " dBFS (anna sent " << dbfs(sentToneRms) << " dBFS)\n";
    EXPECT_NEAR(heardHz, talkToneHz, 10.0);
    EXPECT_NEAR(heardDB, dbfs(sentToneRms), 1.0);

    // anna hears no echo of herself, cora (not allowed to listen) nothing.
    std::cout << "anna: " << annaHeard.arrivalNanos.size() << " packets, loudest " << annaHeard.loudestDBFS()
              << " dBFS; cora: " << cora.arrivalNanos.size() << " packets, loudest " << cora.loudestDBFS() << " dBFS\n";
    EXPECT_LT(annaHeard.loudestDBFS(), -60.0) << "anna hears herself";
    EXPECT_LT(cora.loudestDBFS(), -60.0) << "cora hears without the right to listen";

    // The latencies, press by press.
    std::vector<double> firstTone;
    std::vector<double> toneEnd;
    int silentAfterRelease = 0;
    for (size_t p = 0; p < presses.size(); ++p) {
        const int64_t nextPress = p + 1 < presses.size() ? presses[p + 1].first : std::numeric_limits<int64_t>::max();
        const auto press = measurePress(bert, presses[p].first, presses[p].second, nextPress);
        EXPECT_GE(press.firstToneMs, 0) << "press " << p << ": bert heard no tone";
        firstTone.push_back(press.firstToneMs);
        toneEnd.push_back(press.toneEndMs);
        silentAfterRelease += press.silentPackets;
    }
    std::cout << "bert's first tone packet after anna's first keyed frame (ms): " << joined(firstTone) << "; median "
              << median(firstTone) << "\n"
              << "bert's last tone packet after anna's last keyed frame (ms): " << joined(toneEnd) << "; median "
              << median(toneEnd) << "\n"
              << "packets without the tone after a release: " << silentAfterRelease << "\n";
    // The quickest press shows what the path itself costs, and must meet
    // the bounds. On a loaded machine a starved playout deepens its target
    // after an underrun (about 50 ms more for the presses that follow), so
    // the median is only held to a looser bound. Under the sanitizers every
    // process runs several times slower: both bounds are twice as wide.
    const double scale = sanitizedBuild ? 2.0 : 1.0;
    EXPECT_LE(*std::min_element(firstTone.begin(), firstTone.end()), firstToneBoundMs * scale);
    EXPECT_LE(*std::min_element(toneEnd.begin(), toneEnd.end()), toneEndBoundMs * scale);
    EXPECT_LE(median(firstTone), loadedBoundFactor * firstToneBoundMs * scale);
    EXPECT_LE(median(toneEnd), loadedBoundFactor * toneEndBoundMs * scale);
}

}  // namespace host_talk_test
}  // namespace rudodivo::testing
