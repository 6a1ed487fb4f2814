#pragma once

// The hosts consoles signed in from, and the endpoints (their ports), kept
// across restarts of the server in an owner-only JSON file of its data
// folder:
//
//   {"endpoints":[{"at":1766000000,"endpoint":"::ffff:192.0.2.7.49152"},...],
//    "hosts":[{"at":1766000000,"host":"192.0.2.7"},...]}
//
// compact, keys sorted, hosts and endpoints in the order given (the keeper
// writes them oldest first); "at" is when a console was last known signed
// in from the host or endpoint, in whole seconds since 1970, "host" the host
// as the media port's limits key it (an IPv4 address; an IPv6 one, with its
// interface when it is link-local) and "endpoint" the wire's peer address
// text. A file without "endpoints" (as the server wrote it before it kept
// them) is read with none.
//
// A file that does not read as this (not JSON, no "hosts" list, more than
// maxHosts hosts or maxEndpoints endpoints, an entry without a number "at"
// of 0 or more or without a text of 1 to maxHostBytes (maxEndpointBytes) of
// the letters an address is written with) is refused whole: its hosts count
// as strangers until they sign in again.
//
// A plain value; any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/known_hosts.h"

namespace rudodivo {

struct KnownHostsFile {
    static constexpr std::string_view filename = "known-hosts.json";
    static constexpr size_t maxHosts = KnownHosts::capacity;
    static constexpr size_t maxEndpoints = ProvenEndpoints::capacity;
    // An IPv6 address (45) with an interface name (15) after its "%".
    static constexpr size_t maxHostBytes = 64;
    // The same with "." and a port of up to five digits.
    static constexpr size_t maxEndpointBytes = maxHostBytes + 6;
    // maxHosts and maxEndpoints of the longest entries take under 850 kB;
    // anything larger is refused before it is read whole.
    static constexpr size_t maxFileBytes = 1024 * 1024;

    struct Host {
        std::string host;
        int64_t at = 0;
        friend bool operator==(const Host&, const Host&) = default;
    };
    struct Endpoint {
        std::string endpoint;
        int64_t at = 0;
        friend bool operator==(const Endpoint&, const Endpoint&) = default;
    };

    std::vector<Host> hosts;
    std::vector<Endpoint> endpoints{};

    // Whether `host` is a host text the file holds: 1 to maxHostBytes of the
    // letters an address is written with.
    static bool isHostText(std::string_view host);
    // The same of an endpoint's text, of up to maxEndpointBytes.
    static bool isEndpointText(std::string_view endpoint);

    std::string encoded() const;
    // Throws DecodingError for a file that must be refused (see above).
    static KnownHostsFile decode(std::string_view json);

    // Reads and decodes `file`. Throws FileError (fileReadNoSuchFile when
    // there is none; fileReadTooLarge at maxFileBytes or more) or
    // DecodingError.
    static KnownHostsFile read(const std::filesystem::path& file);
    // Writes encoded() to `file` atomically and owner-only (mode 0600, also
    // over an existing file of another mode). Throws FileError; the file is
    // then left as it was.
    void write(const std::filesystem::path& file) const;

    friend bool operator==(const KnownHostsFile&, const KnownHostsFile&) = default;
};

}  // namespace rudodivo
