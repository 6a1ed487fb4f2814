#include "server/media_server_event.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace rudodivo {
namespace {

using namespace ServerEvent;

const AdminCommandOrigin bert{"bert", 2};

TEST(MediaServerEvent, APasswordNeverAppearsInAnyTextForm)
{
    const MediaServerEvent event = AdminUserPassword{"anna", "hunter2-secret", bert};
    const std::string line = describe(event);
    EXPECT_EQ(line, R"x(adminUserPassword(target: "anna", password: <redacted>, origin: "bert", originSession: 2))x");
    const std::string json = eventJSON(event).dump();
    EXPECT_EQ(json.find("hunter2"), std::string::npos) << json;
    EXPECT_EQ(eventJSON(event)["password"], "<redacted>");
    EXPECT_EQ(::testing::PrintToString(event).find("hunter2"), std::string::npos);
}

TEST(MediaServerEvent, TextFormsOfTheCases)
{
    const Uuid channel = *Uuid::fromString("6F1C2A10-0000-4000-8000-000000000001");
    const struct {
        MediaServerEvent event;
        const char* line;
    } cases[] = {
        {SessionStarted{"anna", 1}, R"x(sessionStarted(user: "anna", sessionID: 1))x"},
        {SessionEnded{"anna", 3, "timeout (15s no keepalive)"},
         R"x(sessionEnded(user: "anna", sessionID: 3, reason: "timeout (15s no keepalive)"))x"},
        {LoginRejected{"zed", "invalid username or password"},
         R"x(loginRejected(username: "zed", reason: "invalid username or password"))x"},
        {TalkChanged{"anna", true}, R"x(talkChanged(user: "anna", talking: true))x"},
        {ActiveChannelsChanged{{{channel, {"anna", "bert"}}}},
         R"x(activeChannelsChanged(talkers: [6F1C2A10-0000-4000-8000-000000000001: {"anna", "bert"}]))x"},
        {AdminUserConfig{"anna", MediaDispatcher::AdminUserCommand::setDisabled, 1, bert},
         R"x(adminUserConfig(target: "anna", command: 6, param: 1, origin: "bert", originSession: 2))x"},
        {AlertRateLimited{"bert", "anna"}, R"x(alertRateLimited(target: "bert", by: "anna"))x"},
        {AlertOfflineUser{"dina", SessionCommandOrigin{"anna", 1}},
         R"x(alertOfflineUser(target: "dina", origin: "anna", originSession: 1))x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(c.event), c.line);
}

TEST(MediaServerEvent, JSONFormNamesTheCaseAndItsMembers)
{
    const auto json = eventJSON(SessionEnded{"anna", 7, "disconnected by administrator"});
    EXPECT_EQ(
        json,
        nlohmann::json::parse(
            R"x({"event":"sessionEnded","user":"anna","sessionID":7,"reason":"disconnected by administrator"})x"));
    const Uuid channel = *Uuid::fromString("6F1C2A10-0000-4000-8000-000000000001");
    EXPECT_EQ(
        eventJSON(ActiveChannelsChanged{{{channel, {"bert", "anna"}}}}),
        nlohmann::json::parse(
            R"x({"event":"activeChannelsChanged","talkers":{"6F1C2A10-0000-4000-8000-000000000001":["anna","bert"]}})x"));
}

TEST(MediaServerEvent, OnlyTheFourAdminEventsCarryAnAdminOrigin)
{
    EXPECT_EQ(adminCommandOrigin(AdminUnlatchAll{bert}), bert);
    EXPECT_EQ(adminCommandOrigin(AdminAlertAll{bert}), bert);
    EXPECT_EQ(adminCommandOrigin(AdminUserConfig{"anna", MediaDispatcher::AdminUserCommand::setMicTrim, -3, bert}),
              bert);
    EXPECT_EQ(adminCommandOrigin(AdminUserPassword{"anna", "x", bert}), bert);
    EXPECT_EQ(adminCommandOrigin(LoginRejected{"zed", "invalid username or password"}), std::nullopt);
    EXPECT_EQ(adminCommandOrigin(AdminCommandRefused{"anna"}), std::nullopt);
}

}  // namespace
}  // namespace rudodivo
