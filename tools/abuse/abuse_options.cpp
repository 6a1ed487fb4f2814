#include "abuse_options.h"

#include <charconv>
#include <stdexcept>

#include "accounts/password_hash.h"
#include "trial_accounts.h"

namespace rudodivo {
namespace {

double number(const std::string& name, const std::string& text, bool zeroAllowed)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !(value > 0 || (zeroAllowed && value == 0)))
        throw std::invalid_argument(name + " needs a " + (zeroAllowed ? "number of at least 0" : "positive number") +
                                    ", not \"" + text + "\"");
    return value;
}

double positiveNumber(const std::string& name, const std::string& text)
{
    return number(name, text, false);
}

int wholeNumber(const std::string& name, const std::string& text, int least)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < least)
        throw std::invalid_argument(name + " needs a whole number of at least " + std::to_string(least) + ", not \"" +
                                    text + "\"");
    return value;
}

// A PBKDF2 count the host accepts in a stored form.
uint32_t iterationCount(const std::string& name, const std::string& text)
{
    const int count = wholeNumber(name, text, static_cast<int>(PasswordHash::minIterations));
    if (static_cast<uint32_t>(count) > PasswordHash::maxIterations)
        throw std::invalid_argument(name + " needs at most " + std::to_string(PasswordHash::maxIterations) +
                                    ", not \"" + text + "\"");
    return static_cast<uint32_t>(count);
}

std::vector<std::string> commaList(const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start)
            items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

}  // namespace

AbuseOptions parseAbuseOptions(const std::vector<std::string>& arguments)
{
    AbuseOptions options;
    std::optional<double> warmup;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument(name + " needs a value");
            return arguments[++i];
        };
        if (name == "--abuse")
            options.kinds = commaList(value());
        else if (name == "--seconds")
            options.attackSeconds = positiveNumber(name, value());
        else if (name == "--settle")
            options.settleSeconds = number(name, value(), true);
        else if (name == "--restart")
            options.restartHost = true;
        else if (name == "--warmup")
            warmup = positiveNumber(name, value());
        else if (name == "--short")
            options.shortForm = true;
        else if (name == "--rate")
            options.ratePerSecond = positiveNumber(name, value());
        else if (name == "--sources")
            options.sources = wholeNumber(name, value(), 1);
        else if (name == "--host")
            options.hostBinary = value();
        else if (name == "--host-cores")
            options.hostCores = value();
        else if (name == "--tool-cores")
            options.toolCores = value();
        else if (name == "--accounts")
            options.accounts = wholeNumber(name, value(), TrialAccounts::least);
        else if (name == "--password-iterations")
            options.passwordIterations = iterationCount(name, value());
        else if (name == "--work-dir")
            options.workDirectory = value();
        else if (name == "--json")
            options.json = true;
        else if (name == "--list")
            options.list = true;
        else
            throw std::invalid_argument("unknown option " + name);
    }
    if (!options.list && options.kinds.empty())
        throw std::invalid_argument("--abuse is required");
    options.warmupSeconds = warmup.value_or(options.shortForm ? 1.5 : 3);
    return options;
}

}  // namespace rudodivo
