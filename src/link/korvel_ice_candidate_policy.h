#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rudodivo::link::KorvelICECandidatePolicy {

// The candidate endpoints a client offers its peer: its local host
// addresses, then the server-reflexive addresses it learnt through STUN,
// each endpoint once. Pure functions; any thread.

enum class Kind {
    host,
    srflx
};
std::string_view rawValue(Kind kind) noexcept;  // "host", "srflx"
std::optional<Kind> kindFromRawValue(std::string_view text) noexcept;

struct Endpoint {
    std::string host;
    int port = 0;
};

struct Candidate {
    std::string host;
    int port = 0;
    Kind kind = Kind::host;
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// Hosts trimmed of spaces and tabs (line breaks stay); empty hosts, ports
// outside 1 ... 65535 and endpoints already listed are skipped; an
// IPv4-mapped host ("::ffff:" in any letter case) is listed as plain IPv4.
std::vector<Candidate> candidates(std::span<const std::string> localHosts, int port,
                                  std::span<const Endpoint> reflexive);

}  // namespace rudodivo::link::KorvelICECandidatePolicy
