/*
 * Publishes a DNS-SD service through the Avahi client library, with an address record of its own
 * when a local address is given. start() builds a State, adds and, if the daemon is ready, commits
 * the records, and only then starts the poll thread; from there Avahi's callbacks handle name
 * conflicts and changes of the daemon's host name. The State is the callbacks' context pointer, so
 * it lives on the heap and keeps its address when ownership moves to the advertisement. Destroying
 * it withdraws the records, also when start() gave up halfway. Errors found by start() come back
 * as a Refusal, later ones are logged.
 */
#include "net/dns_sd_advertisement.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/defs.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/uuid.h"
#include "net/dns_service_error.h"
#include "net/net_log_category.h"
#include "platform/log.h"

namespace rudodivo {

namespace {

constexpr uint16_t dnsClassIn = 1;
constexpr uint16_t dnsTypeA = 1;
// Names tried after the first when the daemon already publishes one.
constexpr int maxRenames = 32;

// Hands the message to the queue, so that the line is written there and not in an Avahi callback,
// which holds the poll lock. Without a queue it is logged at once on the calling thread.
void logOnQueue(const std::shared_ptr<Executor>& queue, std::string message)
{
    if (!queue) {
        logLine(LogLevel::error, netLogCategory, message);
        return;
    }
    queue->async([message = std::move(message)] { logLine(LogLevel::error, netLogCategory, message); });
}

}  // namespace

// Many Avahi errors share one DNS-SD code, so the mapping cannot be reversed; Refusal keeps the
// Avahi error beside the code for its text. Errors not listed, such as the AVAHI_ERR_OS and
// AVAHI_ERR_FAILURE that start() uses, become unknown (-65537).
int32_t dnsServiceErrorFromAvahi(int avahiError)
{
    switch (avahiError) {
    case AVAHI_OK:
        return DNSServiceError::noError;
    case AVAHI_ERR_NO_DAEMON:
    case AVAHI_ERR_DISCONNECTED:
        return DNSServiceError::serviceNotRunning;
    case AVAHI_ERR_BAD_STATE:
        return DNSServiceError::badState;
    case AVAHI_ERR_INVALID_HOST_NAME:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_TTL:
    case AVAHI_ERR_IS_PATTERN:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_PORT:
    case AVAHI_ERR_INVALID_KEY:
    case AVAHI_ERR_INVALID_ADDRESS:
    case AVAHI_ERR_INVALID_SERVICE_SUBTYPE:
    case AVAHI_ERR_INVALID_RDATA:
    case AVAHI_ERR_INVALID_DNS_CLASS:
    case AVAHI_ERR_INVALID_DNS_TYPE:
    case AVAHI_ERR_INVALID_ARGUMENT:
        return DNSServiceError::badParam;
    case AVAHI_ERR_COLLISION:
        return DNSServiceError::nameConflict;
    case AVAHI_ERR_TOO_MANY_CLIENTS:
    case AVAHI_ERR_TOO_MANY_OBJECTS:
    case AVAHI_ERR_TOO_MANY_ENTRIES:
    case AVAHI_ERR_ACCESS_DENIED:
    case AVAHI_ERR_NOT_PERMITTED:
        return DNSServiceError::refused;
    case AVAHI_ERR_INVALID_OPERATION:
    case AVAHI_ERR_INVALID_OBJECT:
        return DNSServiceError::invalid;
    case AVAHI_ERR_NO_MEMORY:
        return DNSServiceError::noMemory;
    case AVAHI_ERR_INVALID_INTERFACE:
    case AVAHI_ERR_INVALID_PROTOCOL:
        return DNSServiceError::badInterfaceIndex;
    case AVAHI_ERR_INVALID_FLAGS:
        return DNSServiceError::badFlags;
    case AVAHI_ERR_NOT_FOUND:
        return DNSServiceError::noSuchName;
    case AVAHI_ERR_VERSION_MISMATCH:
        return DNSServiceError::incompatible;
    case AVAHI_ERR_NOT_SUPPORTED:
        return DNSServiceError::unsupported;
    case AVAHI_ERR_TIMEOUT:
        return DNSServiceError::timeout;
    case AVAHI_ERR_NO_NETWORK:
        return DNSServiceError::noRouter;
    default:
        return DNSServiceError::unknown;
    }
}

std::string DnsSdAdvertisement::Refusal::description() const
{
    if (kind_ == Kind::platformUnsupported) {
        return "mDNS advertising is available with the Avahi daemon only";
    }
    const std::string reason = detail();
    return reason.empty() ? "mDNS registration refused" : "mDNS registration refused (" + reason + ")";
}

std::string DnsSdAdvertisement::Refusal::detail() const
{
    // Zero means that no Avahi error is known. It must not reach avahi_strerror(), which has a
    // text for success too, and description() leaves out the parentheses when this is empty.
    return avahiError_ == 0 ? std::string() : std::string(avahi_strerror(avahiError_));
}

// Everything the poll thread's callbacks touch. The poll thread runs them
// with its lock held; other threads lock it before touching the client.
struct DnsSdAdvertisement::State {
    State(std::string name, std::string type, uint16_t port, std::shared_ptr<Executor> queue)
        : serviceName(std::move(name)), type(std::move(type)), port(port), queue(std::move(queue))
    {
    }

    // Also cleans up after a start() that returned early, so each pointer may still be null. The
    // order matters: the groups are freed under the poll lock, the lock is released before the
    // thread is stopped, and the client is freed once no callback can run. The poll object goes
    // last because the client's watches belong to it. This must not run on the poll thread, which
    // cannot stop itself.
    ~State()
    {
        if (poll != nullptr) {
            if (pollRunning) {
                avahi_threaded_poll_lock(poll);
            }
            // The service goes first, then the address record.
            if (serviceGroup != nullptr) {
                avahi_entry_group_free(serviceGroup);
                // A callback can still run between the unlock and the stop below; publish() sees
                // the null and does nothing.
                serviceGroup = nullptr;
            }
            if (addressGroup != nullptr) {
                avahi_entry_group_free(addressGroup);
                addressGroup = nullptr;
            }
            if (pollRunning) {
                avahi_threaded_poll_unlock(poll);
                avahi_threaded_poll_stop(poll);
            }
            if (client != nullptr) {
                avahi_client_free(client);
            }
            avahi_threaded_poll_free(poll);
        }
    }

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Adds the records to the (empty) groups; an Avahi error or 0. The
    // address record is unique: the daemon probes for its name before it
    // announces it, other hosts' caches replace whatever address they held
    // for it, and another record of that name is a conflict, not a second
    // address.
    int addEntries()
    {
        // A group that already has entries is left alone, so publish() can call this at any time.
        // After a conflict of the service name only the service group is empty, and the address
        // record stays as it is.
        if (hostName && avahi_entry_group_is_empty(addressGroup)) {
            const int added = avahi_entry_group_add_record(addressGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                           AVAHI_PUBLISH_UNIQUE, hostName->c_str(), dnsClassIn,
                                                           dnsTypeA, addressRecordTtlSeconds, &address, sizeof address);
            if (added < 0) {
                return added;
            }
        }
        if (!avahi_entry_group_is_empty(serviceGroup)) {
            return AVAHI_OK;
        }
        // Attempt 0 uses the name as given and each collision renames once, up to 32 times. A
        // service called "Name" is therefore tried as "Name", "Name #2" and so on to "Name #33";
        // if that collides too, the collision is returned.
        for (int attempt = 0;; ++attempt) {
            // The null domain means the default one, and a null host means the daemon's own host
            // name. The last argument ends the variadic list of TXT strings and needs the cast,
            // since a bare nullptr or 0 need not be passed as a char pointer.
            const int added = avahi_entry_group_add_service(
                serviceGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                serviceName.c_str(), type.c_str(), nullptr, hostName ? hostName->c_str() : nullptr, port,
                static_cast<const char*>(nullptr));
            // A name this daemon already publishes: take the next one.
            if (added != AVAHI_ERR_COLLISION || attempt >= maxRenames) {
                return added < 0 ? added : AVAHI_OK;
            }
            rename();
        }
    }

    // Commits what is not committed yet; an Avahi error or 0.
    int commit()
    {
        // Only an uncommitted group is committed, so a group registered earlier is not disturbed.
        // The address record goes first because the service names it as its host.
        if (hostName && avahi_entry_group_get_state(addressGroup) == AVAHI_ENTRY_GROUP_UNCOMMITED) {
            if (const int result = avahi_entry_group_commit(addressGroup); result < 0) {
                return result;
            }
        }
        if (avahi_entry_group_get_state(serviceGroup) == AVAHI_ENTRY_GROUP_UNCOMMITED) {
            if (const int result = avahi_entry_group_commit(serviceGroup); result < 0) {
                return result;
            }
        }
        return AVAHI_OK;
    }

    // "Name" becomes "Name #2", "Name #2" becomes "Name #3".
    void rename()
    {
        // The name is read here without the mutex because only this method changes it, either on
        // the poll thread or in start() before that thread exists. Only the write has to exclude
        // serviceName(). The string returned is Avahi's allocation and goes back through
        // avahi_free().
        char* alternative = avahi_alternative_service_name(serviceName.c_str());
        std::lock_guard guard(nameMutex);
        serviceName = alternative;
        avahi_free(alternative);
    }

    // The daemon is (again) running: register what is not registered.
    void publish()
    {
        // The group is gone once the destructor has freed it.
        if (serviceGroup == nullptr) {
            return;
        }
        int result = addEntries();
        if (result == AVAHI_OK) {
            result = commit();
        }
        // No caller is left to receive a Refusal at this point, so the failure is only logged.
        if (result < 0) {
            logOnQueue(queue, "Rudodivo DNS-SD service error: " + std::to_string(dnsServiceErrorFromAvahi(result)));
        }
    }

    // Takes the client from the callback because Avahi first calls it from inside
    // avahi_client_new(), before the `client` field is set.
    void onClientState(AvahiClient* changed, AvahiClientState state)
    {
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            // Covers two cases. If start() left the entries uncommitted, addEntries() finds the
            // groups filled and commit() sends them; if they were reset below, both are filled
            // again first.
            if (ready) {
                publish();
            }
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The daemon is renaming its host: register again once it runs.
            if (ready) {
                if (serviceGroup != nullptr) {
                    // A reset empties the group but keeps the object, which is what lets
                    // addEntries() fill it again.
                    avahi_entry_group_reset(serviceGroup);
                }
                if (addressGroup != nullptr) {
                    avahi_entry_group_reset(addressGroup);
                }
            }
            break;
        case AVAHI_CLIENT_FAILURE:
            logOnQueue(queue, "Rudodivo DNS-SD service error: " +
                                  std::to_string(dnsServiceErrorFromAvahi(avahi_client_errno(changed))));
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state)
    {
        // Only the service is renamed. A conflict of the address record falls through to the log
        // below, and its host name stays the same.
        if (state == AVAHI_ENTRY_GROUP_COLLISION && group == serviceGroup && serviceGroup != nullptr) {
            // Another host has this instance name: take the next one, as
            // DNS-SD does on its own.
            rename();
            // The entry under the old name has to go first: addEntries() skips a group that is not
            // empty, so the new name would never be added.
            avahi_entry_group_reset(serviceGroup);
            publish();
            return;
        }
        if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
            // A collision is a state of the group and not necessarily the client's last error, so
            // its code is set here; for a failure the client's error is the cause.
            const int error = state == AVAHI_ENTRY_GROUP_COLLISION
                                  ? AVAHI_ERR_COLLISION
                                  : avahi_client_errno(avahi_entry_group_get_client(group));
            const char* what =
                group == addressGroup ? "Rudodivo DNS-SD A record error: " : "Rudodivo DNS-SD service error: ";
            logOnQueue(queue, what + std::to_string(dnsServiceErrorFromAvahi(error)));
        }
    }

    static void clientCallback(AvahiClient* client, AvahiClientState state, void* context)
    {
        static_cast<State*>(context)->onClientState(client, state);
    }

    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context)
    {
        static_cast<State*>(context)->onGroupState(group, state);
    }

    // Mutable so that the const accessor serviceName() can lock it through a const State.
    mutable std::mutex nameMutex;
    std::string serviceName;  // (nameMutex for readers off the poll thread)
    const std::string type;
    const uint16_t port;
    const std::shared_ptr<Executor> queue;
    // Set by start() before the poll thread runs and not changed afterwards, so it is read without
    // a lock. Whether it has a value also decides if there is an address group.
    std::optional<std::string> hostName;
    // In network byte order, as inet_pton() writes it, which is also the form an A record's data
    // needs.
    in_addr address{};

    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* addressGroup = nullptr;
    AvahiEntryGroup* serviceGroup = nullptr;
    // Tells the destructor whether there is a thread to lock out and stop.
    bool pollRunning = false;
    // Set once start() has made both groups; callbacks before that do nothing.
    bool ready = false;
};

DnsSdAdvertisement::DnsSdAdvertisement(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because State is incomplete in the header and unique_ptr needs the whole type to
// delete it.
DnsSdAdvertisement::~DnsSdAdvertisement() = default;

const std::optional<std::string>& DnsSdAdvertisement::hostName() const
{
    return state_->hostName;
}

bool DnsSdAdvertisement::hasAddressRecord() const
{
    return state_->addressGroup != nullptr;
}

std::string DnsSdAdvertisement::serviceName() const
{
    // Returns a copy made under the mutex, since a rename on the poll thread may replace the
    // string at any moment.
    std::lock_guard guard(state_->nameMutex);
    return state_->serviceName;
}

uint16_t DnsSdAdvertisement::port() const
{
    return state_->port;
}

std::string DnsSdAdvertisement::makeHostName()
{
    std::string uuid = Uuid::random().uuidString();
    std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hostPrefix + uuid + hostSuffix;
}

// Compares the address with those of the machine's interfaces and takes the first match. Text that
// is not a dotted IPv4 address gives none, as does a failing getifaddrs().
std::optional<uint32_t> DnsSdAdvertisement::interfaceIndex(const std::string& ipv4)
{
    in_addr wanted{};
    if (inet_pton(AF_INET, ipv4.c_str(), &wanted) != 1) {
        return std::nullopt;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<uint32_t> found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address is listed with a null ifa_addr.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        sockaddr_in in4{};
        std::memcpy(&in4, entry->ifa_addr, sizeof in4);
        if (in4.sin_addr.s_addr != wanted.s_addr) {
            continue;
        }
        const unsigned index = if_nametoindex(entry->ifa_name);
        if (index != 0) {
            found = index;
        }
        // Leaves the loop instead of returning, so that the list is freed on this path too.
        break;
    }
    freeifaddrs(list);
    return found;
}

// Each early return destroys the State, which withdraws whatever was added so far. Until the poll
// thread starts, no callback can run beside this code, so the client and groups are used without
// the poll lock.
DnsSdAdvertisement::StartResult DnsSdAdvertisement::start(const std::string& name, const std::string& type,
                                                          uint16_t port, std::shared_ptr<Executor> queue,
                                                          const std::optional<std::string>& localAddress)
{
    auto state = std::make_unique<State>(name, type, port, std::move(queue));
    if (localAddress) {
        // The index itself is not used: the lookup only proves that this machine has the address.
        // The records are still published on all interfaces.
        if (!interfaceIndex(*localAddress) || inet_pton(AF_INET, localAddress->c_str(), &state->address) != 1) {
            return Refusal::registrationRefused(DNSServiceError::badParam, AVAHI_ERR_INVALID_ADDRESS);
        }
        state->hostName = makeHostName();
    }

    state->poll = avahi_threaded_poll_new();
    if (state->poll == nullptr) {
        return Refusal::registrationRefused(DNSServiceError::noMemory, AVAHI_ERR_NO_MEMORY);
    }
    int error = AVAHI_OK;
    // Without AVAHI_CLIENT_NO_FAIL a missing daemon fails here at once.
    state->client = avahi_client_new(avahi_threaded_poll_get(state->poll), static_cast<AvahiClientFlags>(0),
                                     &State::clientCallback, state.get(), &error);
    if (state->client == nullptr) {
        const int avahiError = error != AVAHI_OK ? error : AVAHI_ERR_FAILURE;
        return Refusal::registrationRefused(dnsServiceErrorFromAvahi(avahiError), avahiError);
    }
    const auto refuse = [](int avahiError) {
        return Refusal::registrationRefused(dnsServiceErrorFromAvahi(avahiError), avahiError);
    };
    if (state->hostName) {
        state->addressGroup = avahi_entry_group_new(state->client, &State::groupCallback, state.get());
        if (state->addressGroup == nullptr) {
            return refuse(avahi_client_errno(state->client));
        }
    }
    state->serviceGroup = avahi_entry_group_new(state->client, &State::groupCallback, state.get());
    if (state->serviceGroup == nullptr) {
        return refuse(avahi_client_errno(state->client));
    }
    if (const int added = state->addEntries(); added < 0) {
        return refuse(added);
    }
    // A daemon still naming its host registers the entries once it runs.
    if (avahi_client_get_state(state->client) == AVAHI_CLIENT_S_RUNNING) {
        if (const int committed = state->commit(); committed < 0) {
            return refuse(committed);
        }
    }
    // Set before the thread starts, because a change to the running state may be its first event;
    // with the flag still false, publish() would be skipped and the entries left uncommitted.
    state->ready = true;
    if (avahi_threaded_poll_start(state->poll) < 0) {
        return refuse(AVAHI_ERR_OS);
    }
    state->pollRunning = true;
    return std::unique_ptr<DnsSdAdvertisement>(new DnsSdAdvertisement(std::move(state)));
}

}  // namespace rudodivo
