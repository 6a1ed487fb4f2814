// The headless server's stop against an admin console's edits, in rounds
// run by headless_stop_rounds.py: an acknowledged edit followed by SIGTERM
// within 100 ms is in config.json; a burst of edits ended by SIGKILL leaves
// a config.json that parses and holds an edit acknowledged at least 3.5 s
// before the kill (written within 2 s, with room for a loaded machine).

#include <gtest/gtest.h>

#include "../support/run_command.h"
#include "../support/scratch_directory.h"
#include "../support/test_user_account.h"
#include "config/admin_config_store.h"
#include "server_model_test_support.h"

namespace rudodivo {
namespace {

TEST(HeadlessStopRoundsTest, AcknowledgedEditsSurviveSigtermAndABurstOfEditsSurvivesSigkill)
{
#if !defined(RUDODIVO_CONSOLE) || !defined(RUDODIVO_SERVER) || !defined(RUDODIVO_MODEL_TEST_SCRIPTS)
    GTEST_SKIP() << "built without the developer tools";
#else
    testing::ScratchDirectory scratch;
    AdminConfig config = testing::startableConfig(0);  // each round's home gets a port of its own
    config.users = {testing::enabledAccount("op1", "admin-pass-1", true), testing::enabledAccount("op2", "pass-2")};
    const std::filesystem::path templateFolder = scratch.path() / "template";
    AdminConfigStore(templateFolder).save(config);

    const testing::CommandOutput rounds = testing::runCommand(
        std::string("python3 '") + RUDODIVO_MODEL_TEST_SCRIPTS + "/headless_stop_rounds.py' --server '" +
        RUDODIVO_SERVER + "' --console '" + RUDODIVO_CONSOLE + "' --template '" +
        (templateFolder / "config.json").string() + "' --work '" + (scratch.path() / "rounds").string() +
        "' --term-rounds 20 --kill-rounds 20 --parallel 4 2>&1");
    EXPECT_EQ(rounds.status, 0) << rounds.out;
#endif
}

}  // namespace
}  // namespace rudodivo
