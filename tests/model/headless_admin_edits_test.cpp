// An admin console's edits reach the headless server's config.json and
// journal; a password set that way is in config.json and nowhere else.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "../support/child_process.h"
#include "../support/eventually.h"
#include "../support/file_bytes.h"
#include "../support/run_command.h"
#include "../support/scratch_directory.h"
#include "../support/test_user_account.h"
#include "../support/udp_test_peer.h"
#include "config/admin_config_store.h"
#include "server_model_test_support.h"
#include "support/free_engine_port.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// Runs the real server and console programs against each other: the console logs in as op1 and
// changes op2's mic trim and password, and the test then reads the files the server wrote. The
// trim checks that a value out of range is limited before it is saved, and the password must
// appear in the configuration and in no other output.
TEST(HeadlessAdminEditsTest, MicTrimIsClampedIntoConfigAndThePasswordIsOnlyInConfig)
{
#ifndef RUDODIVO_CONSOLE
    GTEST_SKIP() << "built without the developer tools";
#else
    testing::ScratchDirectory scratch;
    const std::uint16_t port = testing::freeEnginePort();
    const std::filesystem::path data = scratch.path() / "Korvel Rudodivo Server";
    AdminConfig config = testing::startableConfig(port);
    // op1 is the account the console logs in with, and op2 the one its commands change. The
    // password of op2 has to differ from the new one, or finding the new one would prove nothing.
    config.users = {testing::enabledAccount("op1", "admin-pass-1", true), testing::enabledAccount("op2", "old-pass-2")};
    // Written before the server starts, in the folder it will find through XDG_DATA_HOME.
    AdminConfigStore(data).save(config);

    const std::filesystem::path serverOut = scratch.path() / "server.out";
    testing::ChildProcess server;
    // Both XDG folders lie in the scratch folder, as does the captured output, so what the server
    // writes there is within reach of the search at the end.
    ASSERT_TRUE(server.spawn({RUDODIVO_SERVER, "--headless"},
                             {"XDG_DATA_HOME=" + scratch.path().string(), "XDG_RUNTIME_DIR=" + scratch.path().string(),
                              "KORVEL_TICK_RT=off"},
                             serverOut.string()));
    const std::filesystem::path journal = data / "Logs" / "server.log";
    // The console must not start before the engine runs, and this journal line is the sign of
    // that.
    ASSERT_TRUE(testing::eventually([&] {
        return testing::readBytes(journal).find("[ENGINE STARTED]") != std::string::npos;
    })) << testing::readBytes(serverOut);

    const std::string secret = "Fresh-Secret-7731";
    const std::filesystem::path configFile = data / "config.json";
    // Journal and configuration are separate files and may be written at different moments, so all
    // three signs are awaited together. The line feed after "12 dB" pins the end of the value.
    const auto bothTaken = [&] {
        const std::string lines = testing::readBytes(journal);
        return lines.find("[Sessions] [ADMIN] op1 set op2 mic trim to 12 dB\n") != std::string::npos &&
               lines.find("op1 changed op2's password") != std::string::npos &&
               testing::readBytes(configFile).find(secret) != std::string::npos;
    };
    // The console sends each command once; a loaded machine may shed one
    // that waited too long for the engine's queue, so a console that had no
    // effect is run again (both commands give the same result twice).
    const auto deadline = std::chrono::steady_clock::now() + testing::defaultPatience;
    testing::CommandOutput console;
    // Runs the console at least once, then allows each run 2 s to take effect. The deadline is
    // looked at between runs, so the last one may end after it.
    do {
        // 2>&1 adds the console's error output to console.out, which is searched for the password
        // at the end.
        console = testing::runCommand(std::string(RUDODIVO_CONSOLE) + " --server 127.0.0.1:" + std::to_string(port) +
                                      " login op1 admin-pass-1 mic-trim op2 40 set-password op2 " + secret +
                                      " listen 1 2>&1");
        ASSERT_EQ(console.status, 0) << console.out;
    } while (!testing::eventually(bothTaken, 2s) && std::chrono::steady_clock::now() < deadline);
    // The loop also ends when time runs out, so the outcome is checked once more.
    ASSERT_TRUE(bothTaken()) << testing::readBytes(journal);
    const AdminConfig saved = AdminConfig::decode(testing::readBytes(configFile));
    ASSERT_EQ(saved.users.size(), 2u);
    // The console asked for 40, and 12 is both stored and named in the journal.
    EXPECT_EQ(saved.users[1].micTrimDB, 12);
    EXPECT_EQ(saved.users[1].password, secret);

    ::kill(server.pid(), SIGTERM);
    // The search starts after the server has exited, so that it also covers what is written during
    // shutdown.
    ASSERT_TRUE(server.wait(10s).has_value());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path())) {
        // The configuration and its backup copy are the two places where the password may stand.
        if (entry.is_regular_file() && entry.path().filename() != "config.json" &&
            entry.path().filename() != "config.json.bak") {
            EXPECT_EQ(testing::readBytes(entry.path()).find(secret), std::string::npos) << entry.path();
        }
    }
    EXPECT_EQ(console.out.find(secret), std::string::npos) << console.out;
#endif
}

}  // namespace
}  // namespace rudodivo
