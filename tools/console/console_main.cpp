// rudodivo-console: plays one console against a running engine, step by
// step as its arguments say, and prints one JSON line per step and per
// reply it opens. Exit status 0 when every step succeeded, 1 when one
// failed, 2 for a command line it cannot read (nothing is sent then).
// The steps are listed in consoleUsage (also printed by --help).

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_kit/socket_address.h"
#include "console_session.h"
#include "control_plane_steps.h"

namespace rudodivo {
namespace {

constexpr const char* consoleUsage =
    R"(usage: rudodivo-console [--server HOST:PORT] [--engine-key BASE64] [--timeout SECONDS] STEP...

Plays one console against a running server (127.0.0.1:32103 unless --server
says otherwise) and prints one JSON line per step and per reply. A step over
TCP (ping, bootstrap, presence) fails with a line that says what did not
happen within --timeout (5 s unless given): the connection, the sending of
the request, or the answer.

Steps:
  ping                   GET /v1/ping over TCP; the control key's signature
                         checked with --engine-key (without it, with the key
                         the reply names)
  bootstrap USER PASSWORD  sealed POST /v1/bootstrap; prints a summary of
                         the opened payload (never its secrets): the
                         channels with their labels, the groups with their
                         slots (positions in the channels), …
  presence USER PASSWORD SECONDS  GET /v1/presence; prints every event of
                         the stream, opened, for SECONDS
  probe TOKEN            port check: expects "KORVEL-ECHO-TOKEN"
  login USER PASSWORD    key exchange (signature checked with --engine-key),
                         then login
  talk MASK [EPOCH]      talk slots (decimal mask) with the routing epoch
  hear MASK [EPOCH]      listen slots (decimal mask) with the routing epoch
  group INDEX [EPOCH]    active group
  private USER|-         private talk to a user, or none
  tone SECONDS HZ        a tone with the talk key down, paced in real time;
                         prints the monotonic send times (ns) of its first
                         and last frame
  silence SECONDS        the same without the talk key
  listen SECONDS         report every reply arriving meanwhile
  listen-until SECONDS FILE  the same, ending early once FILE exists
  record SECONDS FILE    decode the downlink voice arriving meanwhile into a
                         48 kHz WAV file; prints every packet's sequence,
                         monotonic arrival time (ns) and level
  record-begin           from here on record the downlink voice that any
                         step receives (talk and hear at once)
  record-end FILE        write that recording as record does
  keepalive
  keepalives SECONDS     idle (own keepalive once a second); prints the gaps
                         between the server's keepalives
  alert USER             alert another operator
  alert-all | unlatch-all
  kick USER | unlatch USER         admin commands
  set-password USER PASSWORD       admin command
  mic-trim USER DB       admin command: the user's mic trim (decibels)
  push-token PLATFORM TOKEN        registers this console's push device
                         (the platform's number, 1...6)
)";

// The values each step takes, in the order of consoleUsage; a step with an
// optional routing epoch takes one more when a number follows.
const std::map<std::string, size_t>& stepValueCounts()
{
    static const std::map<std::string, size_t> counts{
        {"ping", 0},        {"bootstrap", 2}, {"presence", 3},     {"probe", 1},        {"login", 2},
        {"talk", 1},        {"hear", 1},      {"group", 1},        {"private", 1},      {"tone", 2},
        {"silence", 1},     {"listen", 1},    {"listen-until", 2}, {"record", 2},       {"record-begin", 0},
        {"record-end", 1},  {"keepalive", 0}, {"keepalives", 1},   {"alert", 1},        {"alert-all", 0},
        {"unlatch-all", 0}, {"kick", 1},      {"unlatch", 1},      {"set-password", 2}, {"mic-trim", 2},
        {"push-token", 2}};
    return counts;
}

bool takesEpoch(const std::string& step)
{
    return step == "talk" || step == "hear" || step == "group";
}

bool isNumber(const std::string& word)
{
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// Throws std::invalid_argument at the first unknown step or missing value,
// before any step runs.
void checkScript(const std::vector<std::string>& words)
{
    if (words.empty())
        throw std::invalid_argument("no step given");
    for (size_t next = 0; next < words.size();) {
        const std::string& step = words[next++];
        const auto count = stepValueCounts().find(step);
        if (count == stepValueCounts().end())
            throw std::invalid_argument("unknown step " + step);
        if (next + count->second > words.size())
            throw std::invalid_argument(step + " needs " + std::to_string(count->second) + " value(s)");
        next += count->second;
        if (takesEpoch(step) && next < words.size() && isNumber(words[next]))
            ++next;
    }
}

using Parts = MediaDispatcher::UserStateParts;

class Script {
public:
    explicit Script(std::vector<std::string> words) : words_(std::move(words)) {}
    bool done() const { return next_ >= words_.size(); }
    std::string word()
    {
        if (done())
            throw std::invalid_argument("a step is missing its value");
        return words_[next_++];
    }
    // An optional number that follows (a routing epoch).
    std::optional<uint64_t> optionalNumber()
    {
        if (done() || !isNumber(words_[next_]))
            return std::nullopt;
        return std::stoull(word());
    }

private:
    std::vector<std::string> words_;
    size_t next_ = 0;
};

// Runs one step; false when it failed.
bool runStep(const std::string& step, Script& script, ConsoleSession& console, ControlPlaneSteps& control,
             const std::optional<std::string>& engineKey)
{
    if (step == "ping")
        return control.ping(engineKey);
    if (step == "bootstrap") {
        const std::string user = script.word();
        return control.bootstrap(user, script.word(), engineKey);
    }
    if (step == "presence") {
        const std::string user = script.word();
        const std::string password = script.word();
        return control.presence(user, password, std::stod(script.word()), engineKey);
    }
    if (step == "record") {
        const double seconds = std::stod(script.word());
        return console.record(seconds, script.word());
    }
    if (step == "record-end")
        return console.recordEnd(script.word());
    if (step == "probe")
        return console.probe(script.word());
    if (step == "login") {
        const std::string user = script.word();
        const std::string password = script.word();
        return console.exchangeKeys(engineKey) && console.login(user, password);
    }
    if (step == "talk") {
        const auto mask = static_cast<uint16_t>(std::stoul(script.word()));
        console.sendUserState(Parts{.talkMask = mask, .configEpoch = script.optionalNumber().value_or(0)});
    } else if (step == "hear") {
        const auto mask = static_cast<uint16_t>(std::stoul(script.word()));
        console.sendUserState(Parts{.listenMask = mask, .configEpoch = script.optionalNumber().value_or(0)});
    } else if (step == "record-begin") {
        console.recordBegin();
    } else if (step == "group") {
        const auto index = static_cast<uint16_t>(std::stoul(script.word()));
        console.sendUserState(Parts{.groupIndex = index, .configEpoch = script.optionalNumber().value_or(0)});
    } else if (step == "private") {
        const std::string target = script.word();
        console.sendUserState(Parts{.privateTalkTarget = target == "-" ? "" : target});
    } else if (step == "tone") {
        const double seconds = std::stod(script.word());
        console.sendTone(seconds, std::stod(script.word()), true);
    } else if (step == "silence") {
        console.sendTone(std::stod(script.word()), 440, false);
    } else if (step == "listen") {
        console.listen(std::stod(script.word()));
    } else if (step == "listen-until") {
        const double seconds = std::stod(script.word());
        console.listenUntil(seconds, script.word());
    } else if (step == "keepalive") {
        console.keepalive();
    } else if (step == "keepalives") {
        console.measureKeepalives(std::stod(script.word()));
    } else if (step == "alert") {
        console.sendUserState(Parts{.alertUser = script.word()});
    } else if (step == "alert-all") {
        console.sendUserState(Parts{.adminCommand = MediaDispatcher::AdminCommand::alertAll});
    } else if (step == "unlatch-all") {
        console.sendUserState(Parts{.adminCommand = MediaDispatcher::AdminCommand::unlatchAll});
    } else if (step == "kick" || step == "unlatch") {
        const auto command = step == "kick" ? MediaDispatcher::AdminUserCommand::kickUser
                                            : MediaDispatcher::AdminUserCommand::unlatchUser;
        console.sendUserState(Parts{.adminUserCommand = command, .adminUserTarget = script.word()});
    } else if (step == "set-password") {
        const std::string target = script.word();
        console.sendUserState(Parts{.adminSetPassword = Parts::PasswordChange{target, script.word()}});
    } else if (step == "mic-trim") {
        const std::string target = script.word();
        console.sendUserState(Parts{.adminUserCommand = MediaDispatcher::AdminUserCommand::setMicTrim,
                                    .adminUserTarget = target,
                                    .adminUserParam = std::stoll(script.word())});
    } else if (step == "push-token") {
        const auto platform = static_cast<MediaDispatcher::PushPlatform>(std::stoul(script.word()));
        console.sendUserState(Parts{.pushToken = Parts::PushTokenPart{platform, script.word()}});
    } else {
        throw std::invalid_argument("unknown step " + step);
    }
    return true;
}

struct ConsoleCommandLine {
    HostAndPort target{"127.0.0.1", 32103};
    std::optional<std::string> engineKey;
    std::chrono::milliseconds timeout = ControlPlaneSteps::defaultTimeout;
    std::vector<std::string> steps;
};

// A step's timeout of --timeout: a positive number of seconds.
std::chrono::milliseconds parseTimeout(const std::string& text)
{
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || !(seconds > 0) || seconds > 86400)
        throw std::invalid_argument("--timeout needs a number of seconds above 0, not \"" + text + "\"");
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

// Throws std::invalid_argument for anything it cannot read.
ConsoleCommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    ConsoleCommandLine line;
    size_t first = 0;
    while (first < arguments.size() && arguments[first].rfind("--", 0) == 0) {
        const std::string& option = arguments[first];
        if (option != "--server" && option != "--engine-key" && option != "--timeout")
            throw std::invalid_argument("unknown option " + option);
        if (first + 1 >= arguments.size())
            throw std::invalid_argument(option + " needs a value");
        if (option == "--server")
            line.target = parseHostAndPort(arguments[first + 1]);
        else if (option == "--timeout")
            line.timeout = parseTimeout(arguments[first + 1]);
        else
            line.engineKey = arguments[first + 1];
        first += 2;
    }
    line.steps.assign(arguments.begin() + static_cast<long>(first), arguments.end());
    checkScript(line.steps);
    return line;
}

int runScript(const ConsoleCommandLine& line)
{
    const auto& target = line.target;
    const auto& engineKey = line.engineKey;
    const auto print = [](const nlohmann::json& json) { std::cout << json.dump() << '\n' << std::flush; };
    ConsoleSession console(target.host, target.port, print);
    ControlPlaneSteps control(target.host, target.port, line.timeout, print);
    Script script(line.steps);
    bool allSucceeded = true;
    while (!script.done()) {
        const std::string step = script.word();
        if (!runStep(step, script, console, control, engineKey)) {
            allSucceeded = false;
            if (step == "login")
                break;  // nothing after a refused login can work
        }
    }
    return allSucceeded ? 0 : 1;
}

}  // namespace
}  // namespace rudodivo

int main(int argc, char** argv)
{
    using namespace rudodivo;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << consoleUsage;
        return 0;
    }
    ConsoleCommandLine line;
    try {
        line = parseCommandLine(arguments);
    } catch (const std::invalid_argument& error) {
        if (!arguments.empty())
            std::cerr << "rudodivo-console: " << error.what() << '\n';
        std::cerr << consoleUsage;
        return 2;
    }
    try {
        return runScript(line);
    } catch (const std::exception& error) {
        std::cerr << "rudodivo-console: " << error.what() << '\n';
        return 2;
    }
}
