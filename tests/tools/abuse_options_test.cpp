// rudodivo-abuse's command line: a restart and a watch after the attack on
// demand, a kind's own timing unless the command line gives one, and enough
// accounts for every console of a trial.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "abuse/abuse_options.h"

namespace rudodivo::testing {
namespace {

TEST(AbuseOptions, ARestartAndASettleAreAskedForByName)
{
    const auto options = parseAbuseOptions({"--abuse", "none", "--restart", "--settle", "0"});
    EXPECT_TRUE(options.restartHost);
    EXPECT_EQ(options.settleSeconds, 0.0);
    EXPECT_FALSE(options.attackSeconds.has_value()) << "the kind's own length is kept";
    EXPECT_FALSE(parseAbuseOptions({"--abuse", "none"}).restartHost);
}

TEST(AbuseOptions, RefusesWhatATrialCannotRunWith)
{
    const auto refusal = [](std::vector<std::string> arguments) {
        try {
            (void)parseAbuseOptions(arguments);
        } catch (const std::invalid_argument& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(refusal({"--abuse", "none", "--settle", "-1"}), "--settle needs a number of at least 0, not \"-1\"");
    EXPECT_EQ(refusal({"--abuse", "none", "--accounts", "29"}),
              "--accounts needs a whole number of at least 30, not \"29\"");
}

}  // namespace
}  // namespace rudodivo::testing
