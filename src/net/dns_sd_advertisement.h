#pragma once

// Announces the media service on the local network over DNS-SD (multicast
// DNS through the Avahi daemon), so that consoles find the server by name.
// Bound to one local IPv4 address, the server also publishes an address
// record of its own ("korvel-" + a new lower-case UUID + ".local.", time to
// live 120 s) for that address and names it as the service's host, so that
// consoles resolve the service to the bound address.
//
// Refusals carry Avahi's error with its own text, and the DNS-SD error code
// mapped from it (see dns_service_error.h): no daemon gives "Daemon not
// running" (-65563) at once, without waiting for one.
//
// Releasing the advertisement withdraws the service first, then the address
// record. Later errors (a name conflict of the address record, the daemon
// going away) are only logged, on the given queue. A service name taken by
// another host is renamed the way DNS-SD does it ("Name #2").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/executor.h"

namespace rudodivo {

class DnsSdAdvertisement final {
public:
    static constexpr const char* serviceType = "_korvel-rudodivo._udp";
    static constexpr uint32_t addressRecordTtlSeconds = 120;
    static constexpr const char* hostPrefix = "korvel-";
    static constexpr const char* hostSuffix = ".local.";

    // Why no advertisement was made.
    class Refusal {
    public:
        enum class Kind {
            registrationRefused,
            platformUnsupported
        };

        // `avahiError` is the Avahi error behind the code (0 when none).
        static Refusal registrationRefused(int32_t code, int avahiError = 0)
        {
            return Refusal(Kind::registrationRefused, code, avahiError);
        }
        static Refusal platformUnsupported() { return Refusal(Kind::platformUnsupported, 0, 0); }

        Kind kind() const { return kind_; }
        // The DNS-SD error code (registrationRefused only).
        int32_t code() const { return code_; }
        int avahiError() const { return avahiError_; }

        // "mDNS registration refused (Daemon not running)": Avahi's text.
        std::string description() const;
        // Avahi's own text for the error ("Daemon not running"), or "".
        std::string detail() const;

        friend bool operator==(const Refusal& a, const Refusal& b) { return a.kind_ == b.kind_ && a.code_ == b.code_; }

    private:
        Refusal(Kind kind, int32_t code, int avahiError) : kind_(kind), code_(code), avahiError_(avahiError) {}
        Kind kind_;
        int32_t code_;
        int avahiError_;
    };

    using StartResult = std::variant<std::unique_ptr<DnsSdAdvertisement>, Refusal>;

    // Registers the service `name` of `type` on `port` on every interface;
    // with a local address, first the address record for it, named as the
    // service's host. Refuses with -65540 (bad parameter, "Invalid
    // address") when the local address is not an IPv4 address of this
    // machine. Callbacks (logging only) run on `queue`. Talks to the daemon
    // once and returns; never waits for the registration to be established.
    static StartResult start(const std::string& name, const std::string& type, uint16_t port,
                             std::shared_ptr<Executor> queue, const std::optional<std::string>& localAddress);

    // The index of the interface that carries this IPv4 address, or none.
    static std::optional<uint32_t> interfaceIndex(const std::string& ipv4);

    // "korvel-" + a new random UUID in lower case + ".local." (50 characters).
    static std::string makeHostName();

    // Withdraws the service, then the address record.
    ~DnsSdAdvertisement();
    DnsSdAdvertisement(const DnsSdAdvertisement&) = delete;
    DnsSdAdvertisement& operator=(const DnsSdAdvertisement&) = delete;

    // The address record's name, none without a local address.
    const std::optional<std::string>& hostName() const;
    bool hasAddressRecord() const;
    // The instance name as registered now (renamed after a conflict).
    std::string serviceName() const;
    uint16_t port() const;

private:
    struct State;
    explicit DnsSdAdvertisement(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace rudodivo
