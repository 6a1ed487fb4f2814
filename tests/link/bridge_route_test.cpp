/*
 * Checks that bridge routes turn into fixed texts and back, and that a text which matches none
 * exactly gives no route instead of a default.
 */
#include <gtest/gtest.h>

#include <optional>

#include "link/bridge_route.h"

namespace rudodivo::link {
namespace {

TEST(BridgeRouteTest, RawTextsRoundTripAndUnknownTextsGiveNone)
{
    EXPECT_EQ(rawValue(BridgeRoute::disconnected), "Disconnected");
    EXPECT_EQ(rawValue(BridgeRoute::direct), "Direct");
    EXPECT_EQ(bridgeRouteFromRawValue("Checking"), BridgeRoute::checking);
    EXPECT_EQ(bridgeRouteFromRawValue("Direct"), BridgeRoute::direct);
    // Letter case counts, so this is not Direct.
    EXPECT_EQ(bridgeRouteFromRawValue("direct"), std::nullopt);
    EXPECT_EQ(bridgeRouteFromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace rudodivo::link
