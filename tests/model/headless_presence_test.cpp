// Presence streams of the real headless server: each viewer is shown only
// the talk it may hear, which needs every operator's group from the
// server's poll.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "../support/child_process.h"
#include "../support/scratch_directory.h"
#include "../support/test_user_account.h"
#include "config/admin_config_store.h"
#include "headless_server_process.h"
#include "server_model_test_support.h"
#include "support/free_engine_port.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// Whether the last presence event of `printed` that mentions `user` shows
// them talking (none when no event does).
std::optional<bool> lastShownTalking(const std::string& printed, const std::string& user)
{
    std::optional<bool> talking;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_discarded() || event.value("reply", "") != "presence")
            continue;
        std::vector<nlohmann::json> entries;
        if (event.contains("snapshot"))
            entries = event["snapshot"].get<std::vector<nlohmann::json>>();
        if (event.contains("delta"))
            entries.push_back(event["delta"]);
        for (const auto& entry : entries) {
            if (entry.value("username", "") == user && entry.contains("talking"))
                talking = entry["talking"].get<bool>();
        }
    }
    return talking;
}

// op1 talks on channel 1, which op2 may not listen to: op2's stream shows
// op1 silent, an admin's shows op1 talking.
TEST(HeadlessPresenceTest, AViewerIsNotShownTalkOnAChannelItMayNotHear)
{
#ifndef RUDODIVO_CONSOLE
    GTEST_SKIP() << "built without the developer tools";
#else
    testing::ScratchDirectory scratch;
    const std::uint16_t port = testing::freeEnginePort();
    AdminConfig config = testing::startableConfig(port);
    UserAccount op2 = testing::enabledAccount("op2", "pass-2");
    op2.listen[config.channels.at(0).id] = ChannelGrant::denied;
    config.users = {testing::enabledAccount("op1", "pass-1"), op2, testing::enabledAccount("adm", "pass-a", true)};
    AdminConfigStore(scratch.path() / "Korvel Rudodivo Server").save(config);
    testing::HeadlessServerProcess server(scratch.path());
    ASSERT_TRUE(server.spawn());
    ASSERT_TRUE(server.started()) << server.output();

    const auto run = [&](const std::string& name, std::vector<std::string> steps) {
        std::vector<std::string> argv{RUDODIVO_CONSOLE, "--server", "127.0.0.1:" + std::to_string(port)};
        argv.insert(argv.end(), steps.begin(), steps.end());
        auto process = std::make_unique<testing::ChildProcess>();
        EXPECT_TRUE(process->spawn(argv, {}, (scratch.path() / (name + ".out")).string()));
        return process;
    };
    const auto printed = [&](const std::string& name) { return testing::readBytes(scratch.path() / (name + ".out")); };

    // op1 keeps talking while the two streams are open.
    auto talker = run("op1", {"login", "op1", "pass-1", "talk", "1", "tone", "12", "440"});
    ASSERT_TRUE(server.journalShows("[SESSION STARTED] op1 connected")) << server.journal();
    auto op2Stream = run("op2", {"login", "op2", "pass-2", "presence", "op2", "pass-2", "5"});
    auto admStream = run("adm", {"login", "adm", "pass-a", "presence", "adm", "pass-a", "5"});
    ASSERT_TRUE(op2Stream->wait(20s).has_value()) << printed("op2");
    ASSERT_TRUE(admStream->wait(20s).has_value()) << printed("adm");

    EXPECT_EQ(lastShownTalking(printed("adm"), "op1"), std::optional<bool>(true)) << printed("adm");
    EXPECT_EQ(lastShownTalking(printed("op2"), "op1"), std::optional<bool>(false)) << printed("op2");
    talker->terminate();
    EXPECT_TRUE(server.stop().has_value());
#endif
}

}  // namespace
}  // namespace rudodivo
