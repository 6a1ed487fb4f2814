// rudodivo-loadgen: N consoles against a running engine from one process and
// one thread: each signs in (key exchange, login), a share of them talk (a
// tone with the talk key down, 20 ms frames with group FEC parity), the rest
// listen with keepalives; after the duration one JSON report goes to
// standard output: logins, downlink datagrams per console, failures.
// Exit status 0 when every console signed in and none failed.
//
//   rudodivo-loadgen -n 50 --server 127.0.0.1:32103 --users load%d --password load
//
// The accounts must exist on the server (load1 … loadN by default);
// `rudodivo-loadgen -n N --write-config config.json` writes a configuration
// that has them.

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "load_accounts_config.h"
#include "load_console.h"
#include "load_options.h"

namespace rudodivo {
namespace {

using Clock = LoadConsole::Clock;
constexpr auto framePeriod = std::chrono::milliseconds(20);
// One second of the tone, looped (a whole number of periods is not needed
// for a load test).
constexpr int toneFrames = 50;

std::vector<std::unique_ptr<LoadConsole>> makeConsoles(const LoadOptions& options)
{
    const SocketAddress server = numericSocketAddress(options.host, options.port);
    const int talkers = static_cast<int>(std::lround(options.talkShare * options.consoles));
    std::vector<std::unique_ptr<LoadConsole>> consoles;
    for (int i = 1; i <= options.consoles; ++i)
        consoles.push_back(std::make_unique<LoadConsole>(options.userName(i), options.password, server, i <= talkers,
                                                         options.engineKey));
    return consoles;
}

// Every console through the loop until the duration has passed.
void drive(std::vector<std::unique_ptr<LoadConsole>>& consoles, const LoadOptions& options)
{
    const auto tone = ConsoleVoice::tone(options.toneHz, 0.25f, toneFrames);
    std::vector<pollfd> ready;
    for (const auto& console : consoles)
        ready.push_back(pollfd{console->fd(), POLLIN, 0});
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::milliseconds(std::lround(options.durationSeconds * 1000));
    auto nextFrame = begin;
    size_t started = 0;
    uint64_t frame = 0;
    while (true) {
        const auto now = Clock::now();
        if (now >= end)
            return;
        if (now >= nextFrame) {
            for (int i = 0; i < options.startsPerFrame && started < consoles.size(); ++i)
                consoles[started++]->start(now);
            const auto pcm = std::span(tone).subspan((frame++ % toneFrames) * ConsoleVoice::frameSamples,
                                                     ConsoleVoice::frameSamples);
            for (const auto& console : consoles)
                console->onFrame(now, pcm);
            nextFrame += framePeriod;
            // A loop that fell behind skips frames instead of bursting them.
            if (nextFrame < now)
                nextFrame = now + framePeriod;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(nextFrame, end) - now);
        if (poll(ready.data(), ready.size(), static_cast<int>(std::max<long long>(0, wait.count()))) <= 0)
            continue;
        const auto arrived = Clock::now();
        for (size_t i = 0; i < ready.size(); ++i) {
            if (ready[i].revents & POLLIN)
                consoles[i]->onReadable(arrived);
        }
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
                                  {"downlinkOther", console->downlinkOther()}});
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
    LoadOptions options;
    try {
        options = parseLoadOptions(std::vector<std::string>(argv + 1, argv + argc));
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
