/*
 * Checks how local addresses and reflexive endpoints become one ordered candidate list: hosts
 * first, all on the given local port, then the reflexive endpoints that add something new. Text is
 * normalised before duplicates are looked for, and unusable entries are dropped without failing
 * the whole call.
 */
#include "link/korvel_ice_candidate_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rudodivo::link {
namespace {

using KorvelICECandidatePolicy::Candidate;
using KorvelICECandidatePolicy::Endpoint;
using KorvelICECandidatePolicy::Kind;

TEST(KorvelICECandidatePolicyTest, HostsFirstEachEndpointOnce)
{
    // The leading space is trimmed, the two blank entries vanish, and the IPv4-mapped IPv6 address
    // is reduced to plain IPv4 whatever the case of its prefix.
    const std::vector<std::string> local = {" 192.0.2.5", "", "::FFFF:198.51.100.7", "\t"};
    // This endpoint equals a host candidate in both address and port, so it adds nothing.
    const std::vector<Endpoint> sameEndpoint = {{"192.0.2.5", 5000}};
    EXPECT_EQ(KorvelICECandidatePolicy::candidates(local, 5000, sameEndpoint),
              (std::vector<Candidate>{{"192.0.2.5", 5000, Kind::host}, {"198.51.100.7", 5000, Kind::host}}));

    // A different port makes a separate endpoint even on a known address. Its repeat is dropped,
    // and input order is kept.
    const std::vector<Endpoint> otherPort = {{"192.0.2.5", 6000}, {"192.0.2.5", 6000}, {"fe80::1", 7}};
    EXPECT_EQ(KorvelICECandidatePolicy::candidates(local, 5000, otherPort),
              (std::vector<Candidate>{{"192.0.2.5", 5000, Kind::host},
                                      {"198.51.100.7", 5000, Kind::host},
                                      {"192.0.2.5", 6000, Kind::srflx},
                                      {"fe80::1", 7, Kind::srflx}}));
}

TEST(KorvelICECandidatePolicyTest, PortsOutsideTheRangeGiveNoCandidate)
{
    const std::vector<std::string> local = {"192.0.2.5"};
    EXPECT_TRUE(KorvelICECandidatePolicy::candidates(local, 0, {}).empty());
    EXPECT_TRUE(KorvelICECandidatePolicy::candidates(local, 65536, {}).empty());
    EXPECT_EQ(KorvelICECandidatePolicy::candidates(local, 65535, {}).size(), 1u);
    // Ports 0 and 65536 lie just outside the range, and the third entry has a good port but a
    // blank address. The host port of 1 is valid, so the empty result comes from these entries
    // alone.
    const std::vector<Endpoint> reflexive = {{"203.0.113.9", 0}, {"203.0.113.9", 65536}, {" ", 9}};
    EXPECT_TRUE(KorvelICECandidatePolicy::candidates({}, 1, reflexive).empty());
}

TEST(KorvelICECandidatePolicyTest, KindsHaveTheirICENames)
{
    EXPECT_EQ(KorvelICECandidatePolicy::rawValue(Kind::host), "host");
    EXPECT_EQ(KorvelICECandidatePolicy::rawValue(Kind::srflx), "srflx");
    EXPECT_EQ(KorvelICECandidatePolicy::kindFromRawValue("srflx"), Kind::srflx);
    // A relay type exists in ICE, but this policy has no kind for it.
    EXPECT_FALSE(KorvelICECandidatePolicy::kindFromRawValue("relay"));
}

}  // namespace
}  // namespace rudodivo::link
