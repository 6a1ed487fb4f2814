#include "server/member_address.h"

#include <gtest/gtest.h>

#include <string>

namespace rudodivo {
namespace {

PeerRoute routeOfGeneration(uint64_t generation)
{
    PeerRoute route;
    route.generation = generation;
    route.destination.sin6_port = 0x1234;
    return route;
}

// One member place followed over two ticks: the first with the address
// "::ffff:10.0.0.7.49152", a route of generation 3 resolved for it; the
// second with the same address object changed in place or not (a console
// that roams keeps its session), or another object; each time with the
// version its owner gave (0: none).
TEST(MemberAddressTest, TheTextIsCopiedAndItsRouteDroppedOnlyWhenTheAddressChanged)
{
    struct Case {
        const char* what;
        bool sameObject;
        const char* secondText;
        bool routeKept;
        uint64_t firstVersion = 0;
        uint64_t secondVersion = 0;
    };
    const Case cases[] = {
        {"the same object, unchanged", true, "::ffff:10.0.0.7.49152", true},
        {"the same object, changed in place", true, "::ffff:10.0.0.7.49153", false},
        {"another object, the same text", false, "::ffff:10.0.0.7.49152", true},
        {"another object, another text", false, "::1.4000", false},
        {"the same object and version, unchanged", true, "::ffff:10.0.0.7.49152", true, 5, 5},
        {"the same object, changed in place, a new version", true, "::ffff:10.0.0.7.49153", false, 5, 6},
        {"the same object, unchanged, a new version", true, "::ffff:10.0.0.7.49152", true, 5, 6},
        {"another object, another text, the same version", false, "::1.4000", false, 5, 5},
        {"the same object, changed in place, no version now", true, "::ffff:10.0.0.7.49153", false, 5, 0},
    };
    for (const auto& c : cases) {
        MemberAddress place;
        std::string engines = "::ffff:10.0.0.7.49152";
        place.follow(engines, c.firstVersion);
        EXPECT_EQ(place.text(), "::ffff:10.0.0.7.49152") << c.what;
        EXPECT_TRUE(place.route().empty()) << c.what;
        place.setRoute(routeOfGeneration(3));

        std::string other;
        std::string& second = c.sameObject ? engines : other;
        second = c.secondText;
        place.follow(second, c.secondVersion);
        EXPECT_EQ(place.text(), c.secondText) << c.what;
        EXPECT_EQ(place.route().generation, c.routeKept ? 3u : 0u) << c.what;
    }
}

TEST(MemberAddressTest, ARouteIsStaleWhenTheWireKeepsRoutesOfAnotherGeneration)
{
    struct Case {
        const char* what;
        uint64_t routeGeneration;  // 0: none resolved
        uint64_t wireGeneration;
        bool stale;
    };
    const Case cases[] = {
        {"none yet, the wire keeps routes", 0, 7, true},
        {"the wire's current generation", 7, 7, false},
        {"an older generation", 6, 7, true},
        {"a wire without routes, none held", 0, 0, false},
        {"a wire without routes, one held", 7, 0, false},
    };
    for (const auto& c : cases) {
        MemberAddress place;
        place.follow("::1.4000");
        place.setRoute(routeOfGeneration(c.routeGeneration));
        EXPECT_EQ(place.routeStale(c.wireGeneration), c.stale) << c.what;
    }
}

}  // namespace
}  // namespace rudodivo
