// The checks the cloud command relays ask of a running engine: who may still
// send admin commands and push commands, and the write made under that check.

#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace rudodivo::testing {
namespace {

// The origin is anna's live session throughout. A target of std::nullopt asks about her session
// alone, while a named target must also be an enabled user who is offline.
TEST(EngineCloudAuthority, APushRegistrationNeedsOnlyALiveSessionAndAnAlertAnOfflineTarget)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    auto bert = engine.signedIn("bert", bertPassword);
    const SessionCommandOrigin annaOrigin{"anna", anna->peer().sessionID()};

    EXPECT_TRUE(engine.server->authorizesCloudPush(annaOrigin, std::nullopt));
    EXPECT_TRUE(engine.server->authorizesCloudPush(annaOrigin, "dina"));   // enabled, offline
    EXPECT_FALSE(engine.server->authorizesCloudPush(annaOrigin, "bert"));  // online
    EXPECT_FALSE(engine.server->authorizesCloudPush(annaOrigin, "cleo"));  // disabled
    // The name is right but the session ID is one too high, so the pair matches no live session
    // and is refused.
    EXPECT_FALSE(engine.server->authorizesCloudPush({"anna", annaOrigin.sessionID + 1}, std::nullopt));

    // Counts the writes that ran: anna's registration makes it 1, and the refused alert to bert
    // must leave it there. It is read without waiting, so an accepted write has to finish before
    // the submit returns.
    int written = 0;
    EXPECT_TRUE(engine.server->submitCloudPushCommand(annaOrigin, std::nullopt, [&] { ++written; }));
    EXPECT_FALSE(engine.server->submitCloudPushCommand(annaOrigin, "bert", [&] { ++written; }));
    EXPECT_EQ(written, 1);
}

TEST(EngineCloudAuthority, OnlyAnAdminsLiveSessionMaySubmitAdminCommands)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    auto bert = engine.signedIn("bert", bertPassword);
    const AdminCommandOrigin bertOrigin{"bert", bert->peer().sessionID()};

    EXPECT_TRUE(engine.server->authorizesAdminCommand(bertOrigin));
    // Her session is live too, so only her role can refuse her.
    EXPECT_FALSE(engine.server->authorizesAdminCommand({"anna", anna->peer().sessionID()}));
    int written = 0;
    EXPECT_TRUE(engine.server->submitCloudAdminCommand(bertOrigin, [&] { ++written; }));
    // An admin's name with a stale session ID must not run the write.
    EXPECT_FALSE(engine.server->submitCloudAdminCommand({"bert", bertOrigin.sessionID + 1}, [&] { ++written; }));
    EXPECT_EQ(written, 1);
}

}  // namespace
}  // namespace rudodivo::testing
