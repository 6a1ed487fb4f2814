// rudodivo-loadgen: N consoles against a running engine from one process
// and --threads threads (each drives its own slice of the consoles): each
// signs in (key exchange, login), a share of them talk (a tone with the talk
// key down, 20 ms frames with group FEC parity), the rest listen with
// keepalives; after the duration one JSON report goes to standard output:
// logins, downlink datagrams per console, the downlink frames received
// against those due from --count-from on, failures. Exit status 0 when every
// console signed in and none failed.
//
// The talkers of a thread send one encode of the tone per 20 ms step (each
// with its own frame numbers, parity and keys): the engine still opens,
// decodes and mixes every talker's stream on its own, and the generator
// leaves its cores to the sockets.
//
//   rudodivo-loadgen -n 50 --server 127.0.0.1:32103 --users load%d --password load
//
// The accounts must exist on the server (load1 … loadN by default);
// `rudodivo-loadgen -n N --write-config config.json` writes a configuration
// that has them.

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "load_accounts_config.h"
#include "load_console.h"
#include "load_options.h"

namespace rudodivo {
namespace {

using Clock = LoadConsole::Clock;
using Consoles = std::vector<std::unique_ptr<LoadConsole>>;
constexpr auto framePeriod = std::chrono::milliseconds(20);
// One second of the tone, looped (a whole number of periods is not needed
// for a load test).
constexpr int toneFrames = 50;

Consoles makeConsoles(const LoadOptions& options)
{
    const SocketAddress server = numericSocketAddress(options.host, options.port);
    const int talkers = static_cast<int>(std::lround(options.talkShare * options.consoles));
    Consoles consoles;
    for (int i = 1; i <= options.consoles; ++i)
        consoles.push_back(std::make_unique<LoadConsole>(options.userName(i), options.password, server, i <= talkers,
                                                         options.engineKey));
    return consoles;
}

// Every console of the slice through the loop until `end`; `startsPerFrame`
// of them begin their key exchange per 20 ms step.
//
// The thread sleeps until its next step and then drains every console's
// socket, rather than waiting for readiness: on loopback the kernel hands a
// downlink datagram to the generator in the engine's sending thread, and a
// generator asleep on its sockets would make that thread wake it for nearly
// every datagram (a wake-up a console on another machine pays for itself).
// A socket holds far more than a step's downlink, so nothing is lost by
// reading it once per step.
void driveSlice(std::span<const std::unique_ptr<LoadConsole>> slice, const LoadOptions& options, int startsPerFrame,
                Clock::time_point begin, Clock::time_point end)
{
    const auto tone = ConsoleVoice::tone(options.toneHz, 0.25f, toneFrames);
    OpusEncoder encoder = ConsoleVoice::makeEncoder();
    std::vector<uint8_t> opus(ConsoleVoice::maxPacketBytes);
    const auto countFrom = begin + std::chrono::milliseconds(std::lround(options.countFromSeconds * 1000));
    // The step before the count began (the count starts with what arrived
    // after it) and the last step.
    std::optional<Clock::time_point> countedSince;
    auto previousStep = begin;
    auto nextFrame = begin;
    size_t started = 0;
    uint64_t frame = 0;
    while (true) {
        std::this_thread::sleep_until(std::min(nextFrame, end));
        const auto now = Clock::now();
        if (now >= end)
            break;
        if (!countedSince && now >= countFrom) {
            countedSince = previousStep;
            for (const auto& console : slice)
                console->beginCount();
        }
        for (const auto& console : slice)
            console->onReadable(now);
        for (int i = 0; i < startsPerFrame && started < slice.size(); ++i)
            slice[started++]->start(now);
        const auto pcm =
            std::span(tone).subspan((frame++ % toneFrames) * ConsoleVoice::frameSamples, ConsoleVoice::frameSamples);
        const int32_t length =
            encoder.encode(pcm.data(), ConsoleVoice::frameSamples, opus.data(), ConsoleVoice::maxPacketBytes);
        for (const auto& console : slice)
            console->onFrame(now, std::span<const uint8_t>(opus.data(), static_cast<size_t>(length)));
        previousStep = now;
        nextFrame += framePeriod;
        // A loop that fell behind skips frames instead of bursting them.
        if (nextFrame < now)
            nextFrame = now + framePeriod;
    }
    if (!countedSince)
        return;
    const auto periods = static_cast<uint64_t>(std::llround(
        std::chrono::duration<double>(previousStep - *countedSince) / std::chrono::duration<double>(framePeriod)));
    for (const auto& console : slice)
        console->endCount(periods);
}

// Every console until the duration has passed, the consoles dealt out to
// the threads in turn so each thread has its share of talkers.
void drive(Consoles& consoles, const LoadOptions& options)
{
    const size_t threads = std::min<size_t>(static_cast<size_t>(options.threads), consoles.size());
    std::vector<Consoles> slices(threads);
    for (size_t i = 0; i < consoles.size(); ++i)
        slices[i % threads].push_back(std::move(consoles[i]));
    const int startsPerFrame =
        std::max(1, (options.startsPerFrame + static_cast<int>(threads) - 1) / static_cast<int>(threads));
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::milliseconds(std::lround(options.durationSeconds * 1000));
    std::vector<std::exception_ptr> errors(threads);
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            try {
                driveSlice(slices[t], options, startsPerFrame, begin, end);
            } catch (...) {
                errors[t] = std::current_exception();
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    // Back in the order of their numbers for the report.
    for (size_t i = 0; i < consoles.size(); ++i)
        consoles[i] = std::move(slices[i % threads][i / threads]);
    for (const auto& error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
}

const char* phaseName(LoadConsole::Phase phase)
{
    switch (phase) {
    case LoadConsole::Phase::idle:
        return "idle";
    case LoadConsole::Phase::keyExchange:
        return "keyExchange";
    case LoadConsole::Phase::login:
        return "login";
    case LoadConsole::Phase::running:
        return "running";
    case LoadConsole::Phase::failed:
        return "failed";
    }
    return "unknown";
}

// Talkers per party line: the first consoles talk, console i is on line
// (i - 1) mod groups.
std::vector<int> talkersByLine(const std::vector<std::unique_ptr<LoadConsole>>& consoles, int groups)
{
    std::vector<int> talkers(static_cast<size_t>(groups), 0);
    for (size_t i = 0; i < consoles.size(); ++i)
        talkers[i % talkers.size()] += consoles[i]->talker() ? 1 : 0;
    return talkers;
}

// Downlink frames received against those due, over the consoles counted:
// each is due one per 20 ms while its line has a talker besides itself.
nlohmann::json receivedFrames(const std::vector<std::unique_ptr<LoadConsole>>& consoles, const LoadOptions& options)
{
    const std::vector<int> talkers = talkersByLine(consoles, options.groups);
    uint64_t due = 0;
    uint64_t received = 0;
    size_t counted = 0;
    std::optional<double> worst;
    for (size_t i = 0; i < consoles.size(); ++i) {
        const LoadConsole& console = *consoles[i];
        const int heard = talkers[i % talkers.size()] - (console.talker() ? 1 : 0);
        if (!console.counted() || heard == 0 || console.countedPeriods() == 0)
            continue;
        ++counted;
        due += console.countedPeriods();
        received += console.countedAudio();
        const double ratio =
            static_cast<double>(console.countedAudio()) / static_cast<double>(console.countedPeriods());
        worst = std::min(worst.value_or(ratio), ratio);
    }
    return {{"fromSeconds", options.countFromSeconds},
            {"consoles", counted},
            {"due", due},
            {"received", received},
            {"ratio", due > 0 ? static_cast<double>(received) / static_cast<double>(due) : 0.0},
            {"worstConsoleRatio", worst.value_or(0.0)}};
}

nlohmann::json report(const std::vector<std::unique_ptr<LoadConsole>>& consoles, const LoadOptions& options,
                      bool& allWell)
{
    std::vector<uint64_t> downlink;
    nlohmann::json failures = nlohmann::json::array();
    nlohmann::json perConsole = nlohmann::json::array();
    size_t loggedIn = 0;
    size_t talkers = 0;
    for (const auto& console : consoles) {
        talkers += console->talker() ? 1 : 0;
        if (console->phase() == LoadConsole::Phase::running)
            ++loggedIn;
        else if (console->phase() != LoadConsole::Phase::failed)
            failures.push_back(
                {{"user", console->user()}, {"reason", std::string("still in ") + phaseName(console->phase())}});
        if (console->phase() == LoadConsole::Phase::failed)
            failures.push_back({{"user", console->user()}, {"reason", console->failure()}});
        downlink.push_back(console->downlinkAudio());
        if (options.perConsole)
            perConsole.push_back({{"user", console->user()},
                                  {"phase", phaseName(console->phase())},
                                  {"talker", console->talker()},
                                  {"framesSent", console->framesSent()},
                                  {"downlinkAudio", console->downlinkAudio()},
                                  {"downlinkOther", console->downlinkOther()},
                                  {"countedAudio", console->countedAudio()},
                                  {"countedPeriods", console->countedPeriods()}});
    }
    std::vector<uint64_t> sorted = downlink;
    std::sort(sorted.begin(), sorted.end());
    uint64_t total = 0;
    for (const uint64_t count : downlink)
        total += count;
    allWell = failures.empty();
    nlohmann::json result{{"consoles", consoles.size()},
                          {"talkers", talkers},
                          {"durationSeconds", options.durationSeconds},
                          {"loggedIn", loggedIn},
                          {"downlinkAudio",
                           {{"total", total},
                            {"min", sorted.empty() ? 0 : sorted.front()},
                            {"median", sorted.empty() ? 0 : sorted[sorted.size() / 2]},
                            {"max", sorted.empty() ? 0 : sorted.back()}}},
                          {"receivedFrames", receivedFrames(consoles, options)},
                          {"failures", failures}};
    if (options.perConsole)
        result["perConsole"] = perConsole;
    return result;
}

}  // namespace
}  // namespace rudodivo

int main(int argc, char** argv)
{
    using namespace rudodivo;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << loadUsage << '\n';
        return 0;
    }
    if (arguments.empty()) {
        std::cerr << loadUsage << '\n';
        return 2;
    }
    LoadOptions options;
    try {
        options = parseLoadOptions(arguments);
    } catch (const std::invalid_argument& error) {
        std::cerr << error.what() << '\n' << loadUsage << '\n';
        return 2;
    }
    try {
        if (options.writeConfigPath) {
            writeLoadAccountsConfig(*options.writeConfigPath, options);
            return 0;
        }
        auto consoles = makeConsoles(options);
        drive(consoles, options);
        bool allWell = false;
        std::cout << report(consoles, options, allWell).dump() << '\n';
        return allWell ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "rudodivo-loadgen: " << error.what() << '\n';
        return 1;
    }
}
