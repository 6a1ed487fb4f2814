// rudodivo-abuse: runs attacks against rudodivo-enginehost while ordinary
// consoles talk, listen and sign in from other addresses, and reports per
// attack what the consoles saw: their sign-in times, the control plane's
// ping and bootstrap times (p50 / p99), new consoles' bootstraps, the
// listener's longest audio gap, the host's resident memory and
// descriptors, the counters of what the host refused, and whether each of
// the attack kind's goals was met. Each attack gets a fresh host (300
// accounts with derived passwords), restarted halfway through where the
// kind (or --restart) says so; attackers and consoles bind addresses of
// 127.0.0.0/8, so the host sees each as a host of its own
// (source_addresses.h).
//
//   rudodivo-abuse --abuse kx-flood,login-flood --host-cores 0,1 --tool-cores 2-4
//   rudodivo-abuse --abuse all --short --json     (the CI test's short forms)
//   rudodivo-abuse --list
//
// Prints a Markdown table (one row per attack, a second for the span after
// a restart), or with --json one JSON object per attack. Exit status 0
// when every trial ran (whatever its figures and goals), 1 when one could
// not, 2 for a bad command line.

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "abuse_options.h"
#include "accounts/password_hash.h"
#include "attack_kinds.h"
#include "attack_trial.h"

namespace rudodivo {
namespace {

std::string defaultHostBinary()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "rudodivo-enginehost";
    return (self.parent_path().parent_path() / "enginehost" / "rudodivo-enginehost").string();
}

std::string freshWorkDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "rudodivo-abuse-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder under " + std::filesystem::temp_directory_path().string());
    return pattern;
}

std::vector<const AttackKind*> chosenKinds(const std::vector<std::string>& names)
{
    std::vector<const AttackKind*> kinds;
    for (const auto& name : names) {
        if (name == "all") {
            for (const auto& kind : attackKinds())
                kinds.push_back(&kind);
            continue;
        }
        const AttackKind* kind = findAttackKind(name);
        if (kind == nullptr)
            throw std::invalid_argument("no attack named \"" + name + "\" (see --list)");
        kinds.push_back(kind);
    }
    return kinds;
}

void listKinds()
{
    for (const auto& kind : attackKinds())
        std::cout << kind.name << "\t" << kind.summary << '\n';
}

// The settings of one kind's trial: its form's scale and timing, unless the
// command line says otherwise.
void fitToKind(TrialSettings& settings, const AttackKind& kind, const AbuseOptions& options)
{
    // The attack's length when neither the kind nor --seconds gives one.
    constexpr double defaultSeconds = 20;
    constexpr double defaultShortSeconds = 3;
    settings.scale = options.shortForm ? kind.shortForm : kind.full;
    if (options.ratePerSecond)
        settings.scale.ratePerSecond = *options.ratePerSecond;
    if (options.sources)
        settings.scale.sources = *options.sources;
    const AttackTiming& timing = options.shortForm ? kind.shortTiming : kind.fullTiming;
    const double kindSeconds =
        timing.seconds > 0 ? timing.seconds : (options.shortForm ? defaultShortSeconds : defaultSeconds);
    settings.attackSeconds = options.attackSeconds.value_or(kindSeconds);
    settings.settleSeconds = options.settleSeconds.value_or(timing.settleSeconds);
    settings.restartHost = options.restartHost || kind.restartsHost;
}

int runTrials(const AbuseOptions& options, const std::vector<const AttackKind*>& kinds)
{
    if (options.toolCores)
        pinToCores(parseCoreList(*options.toolCores));
    const std::string work = options.workDirectory.value_or(freshWorkDirectory());
    TrialSettings settings;
    settings.accounts = abuseAccounts(options.accounts, options.passwordIterations.value_or(PasswordHash::iterations));
    settings.host.binary = options.hostBinary.empty() ? defaultHostBinary() : options.hostBinary;
    settings.host.configPath = work + "/config.json";
    settings.host.knownHostsPath = work + "/known-hosts.json";
    settings.host.stderrPath = work + "/host.log";
    settings.host.cores = options.hostCores;
    settings.warmupSeconds = options.warmupSeconds;
    writeAbuseConfig(settings.host.configPath, settings.accounts);
    if (!options.json)
        std::cout << TrialReport::markdownHeader() << std::endl;
    for (const AttackKind* kind : kinds) {
        fitToKind(settings, *kind, options);
        const TrialReport report = runTrial(*kind, settings);
        std::cout << (options.json ? report.json().dump() : report.markdownRows()) << std::endl;
    }
    return 0;
}

}  // namespace
}  // namespace rudodivo

int main(int argc, char** argv)
{
    using namespace rudodivo;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << abuseUsage << '\n';
        return 0;
    }
    if (arguments.empty()) {
        std::cerr << abuseUsage << '\n';
        return 2;
    }
    AbuseOptions options;
    std::vector<const AttackKind*> kinds;
    try {
        options = parseAbuseOptions(arguments);
        kinds = chosenKinds(options.kinds);
    } catch (const std::invalid_argument& error) {
        std::cerr << error.what() << '\n' << abuseUsage << '\n';
        return 2;
    }
    if (options.list) {
        listKinds();
        return 0;
    }
    try {
        return runTrials(options, kinds);
    } catch (const std::exception& error) {
        std::cerr << "rudodivo-abuse: " << error.what() << '\n';
        return 1;
    }
}
