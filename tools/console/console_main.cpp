// rudodivo-console: plays one console against a running engine, step by
// step as its arguments say, and prints one JSON line per step and per
// reply it opens. Exit status 0 when every step succeeded.
//
//   rudodivo-console [--server HOST:PORT] [--engine-key BASE64] STEP...
//
// Steps:
//   ping                   GET /v1/ping over TCP; the control key's
//                          signature checked with --engine-key (without
//                          it, with the key the reply names)
//   bootstrap USER PASSWORD  sealed POST /v1/bootstrap; prints a summary
//                          of the opened payload (never its secrets)
//   presence USER PASSWORD SECONDS  GET /v1/presence; prints every event
//                          of the stream, opened, for SECONDS
//   probe TOKEN            port check: expects "KORVEL-ECHO-TOKEN"
//   login USER PASSWORD    key exchange (signature checked with
//                          --engine-key), then login
//   talk MASK [EPOCH]      talk slots (decimal mask) with the routing epoch
//   hear MASK [EPOCH]      listen slots (decimal mask) with the routing epoch
//   group INDEX [EPOCH]    active group
//   private USER|-         private talk to a user, or none
//   tone SECONDS HZ        a tone with the talk key down, paced in real time;
//                          prints the monotonic send times (ns) of its
//                          first and last frame, noted once each was sent
//   silence SECONDS        the same without the talk key
//   listen SECONDS         report every reply arriving meanwhile
//   listen-until SECONDS FILE  the same, ending early once FILE exists
//   record SECONDS FILE    decode the downlink voice arriving meanwhile
//                          into a 48 kHz WAV file; prints every packet's
//                          sequence, monotonic arrival time (ns, when the
//                          kernel queued it) and level
//   record-begin           from here on record the downlink voice that any
//                          step receives (talk and hear at once)
//   record-end FILE        write that recording as `record` does
//   keepalive
//   keepalives SECONDS     idle (own keepalive once a second); prints the
//                          gaps between the server's keepalives
//   alert USER             alert another operator
//   alert-all | unlatch-all
//   kick USER | unlatch USER        admin commands
//   set-password USER PASSWORD      admin command
//   mic-trim USER DB       admin command: the user's mic trim (decibels)
//   push-token PLATFORM TOKEN       registers this console's push device
//                          (the platform's number, 1...6)

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_kit/socket_address.h"
#include "console_session.h"
#include "control_plane_steps.h"

namespace rudodivo {
namespace {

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
        if (done() || words_[next_].find_first_not_of("0123456789") != std::string::npos)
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

int run(std::vector<std::string> arguments)
{
    HostAndPort target{"127.0.0.1", 32103};
    std::optional<std::string> engineKey;
    size_t first = 0;
    while (first + 1 < arguments.size() && arguments[first].rfind("--", 0) == 0) {
        if (arguments[first] == "--server")
            target = parseHostAndPort(arguments[first + 1]);
        else if (arguments[first] == "--engine-key")
            engineKey = arguments[first + 1];
        else
            throw std::invalid_argument("unknown option " + arguments[first]);
        first += 2;
    }
    const auto print = [](const nlohmann::json& line) { std::cout << line.dump() << '\n' << std::flush; };
    ConsoleSession console(target.host, target.port, print);
    ControlPlaneSteps control(target.host, target.port, print);
    Script script(std::vector<std::string>(arguments.begin() + static_cast<long>(first), arguments.end()));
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
    try {
        return rudodivo::run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "rudodivo-console: " << error.what() << '\n';
        return 2;
    }
}
