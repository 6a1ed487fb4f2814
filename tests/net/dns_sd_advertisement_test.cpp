#include "net/dns_sd_advertisement.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <net/if.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/dns_service_error.h"
#include "net/listener_wire.h"
#include "platform/serial_queue.h"
#include "support/eventually.h"
#include "support/mdns_sandbox.h"

// libdbus takes its own internal locks in one order when Avahi connects and
// in the other when it disconnects, all on one thread; ThreadSanitizer sees a
// lock-order cycle inside libdbus that no code of ours takes part in.
extern "C" const char* __tsan_default_suppressions()
{
    return "deadlock:libdbus-1.so\n";
}

namespace rudodivo {
namespace {

using testing::MdnsSandbox;

constexpr const char* serviceType = DnsSdAdvertisement::serviceType;

// Registration and withdrawal travel through the daemon's probing and
// announcing; a generous bound for a loaded machine, asked at a pace that
// leaves the daemon alone.
constexpr std::chrono::seconds discoveryPatience{20};
constexpr std::chrono::milliseconds discoveryInterval{100};

template <class Predicate>
bool eventuallyDiscovered(Predicate predicate)
{
    return testing::eventually(predicate, discoveryPatience, discoveryInterval);
}

std::string uniqueName(const std::string& stem)
{
    return stem + "-" + std::to_string(::getpid());
}

// Points the system bus at a socket that does not exist while it lives.
class NoBus {
public:
    NoBus() : saved_(testing::systemBusAddress())
    {
        testing::pointSystemBusAt("unix:path=/tmp/korvel-no-bus-" + std::to_string(::getpid()));
    }
    ~NoBus() { testing::pointSystemBusAt(saved_); }
    NoBus(const NoBus&) = delete;
    NoBus& operator=(const NoBus&) = delete;

private:
    std::optional<std::string> saved_;
};

const DnsSdAdvertisement::Refusal* refusalOf(const DnsSdAdvertisement::StartResult& result)
{
    return std::get_if<DnsSdAdvertisement::Refusal>(&result);
}

std::unique_ptr<DnsSdAdvertisement> advertisementOf(DnsSdAdvertisement::StartResult& result)
{
    if (auto* made = std::get_if<std::unique_ptr<DnsSdAdvertisement>>(&result)) {
        return std::move(*made);
    }
    return nullptr;
}

// MARK: - Without a daemon

TEST(DnsSdAdvertisementTest, RefusalTextsSayAvahisOwnErrorAndKeepTheDnsServiceCode)
{
    const auto noDaemon =
        DnsSdAdvertisement::Refusal::registrationRefused(DNSServiceError::serviceNotRunning, AVAHI_ERR_NO_DAEMON);
    EXPECT_EQ(noDaemon.description(), "mDNS registration refused (Daemon not running)");
    EXPECT_EQ(noDaemon.detail(), "Daemon not running");
    EXPECT_EQ(noDaemon.code(), -65563);
    EXPECT_EQ(DnsSdAdvertisement::Refusal::registrationRefused(DNSServiceError::unknown).description(),
              "mDNS registration refused");
    struct Case {
        int avahi;
        int32_t dnsService;
    };
    for (const Case c :
         {Case{AVAHI_OK, 0}, Case{AVAHI_ERR_NO_DAEMON, DNSServiceError::serviceNotRunning},
          Case{AVAHI_ERR_DISCONNECTED, DNSServiceError::serviceNotRunning},
          Case{AVAHI_ERR_COLLISION, DNSServiceError::nameConflict},
          Case{AVAHI_ERR_INVALID_SERVICE_NAME, DNSServiceError::badParam},
          Case{AVAHI_ERR_INVALID_HOST_NAME, DNSServiceError::badParam},
          Case{AVAHI_ERR_ACCESS_DENIED, DNSServiceError::refused}, Case{AVAHI_ERR_FAILURE, DNSServiceError::unknown}}) {
        EXPECT_EQ(dnsServiceErrorFromAvahi(c.avahi), c.dnsService) << avahi_strerror(c.avahi);
    }
}

TEST(DnsSdAdvertisementTest, EachHostNameIsANewLowerCaseUuidInTheLocalDomain)
{
    const std::string first = DnsSdAdvertisement::makeHostName();
    const std::string second = DnsSdAdvertisement::makeHostName();
    EXPECT_EQ(first.size(), 50u);
    EXPECT_EQ(first.rfind("korvel-", 0), 0u);
    EXPECT_EQ(first.substr(43), ".local.");
    for (const char c : first) {
        EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << first;
    }
    EXPECT_NE(first, second);
}

TEST(DnsSdAdvertisementTest, InterfaceIndexFindsOnlyAddressesOfThisMachine)
{
    EXPECT_EQ(DnsSdAdvertisement::interfaceIndex("127.0.0.1"), if_nametoindex("lo"));
    EXPECT_FALSE(DnsSdAdvertisement::interfaceIndex("192.0.2.1"));
    EXPECT_FALSE(DnsSdAdvertisement::interfaceIndex("::1"));
    EXPECT_FALSE(DnsSdAdvertisement::interfaceIndex("localhost"));
}

TEST(DnsSdAdvertisementTest, ALocalAddressThatIsNotAnIPv4AddressOfThisMachineIsABadParameter)
{
    auto queue = std::make_shared<SerialQueue>("rudodivo.server.net");
    for (const std::string address : {"192.0.2.1", "::1", "not an address"}) {
        const auto result = DnsSdAdvertisement::start("Studio", serviceType, 32103, queue, address);
        const auto* refusal = refusalOf(result);
        ASSERT_NE(refusal, nullptr) << address;
        EXPECT_EQ(refusal->code(), DNSServiceError::badParam);
        EXPECT_EQ(refusal->description(), "mDNS registration refused (Invalid address)");
    }
}

TEST(DnsSdAdvertisementTest, WithoutABusTheRefusalComesAtOnce)
{
    NoBus noBus;
    auto queue = std::make_shared<SerialQueue>("rudodivo.server.net");
    const auto started = std::chrono::steady_clock::now();
    const auto result = DnsSdAdvertisement::start("Studio", serviceType, 32103, queue, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    const auto* refusal = refusalOf(result);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->code(), DNSServiceError::serviceNotRunning) << refusal->detail();
    EXPECT_EQ(refusal->description().rfind("mDNS registration refused (", 0), 0u) << refusal->description();
    EXPECT_EQ(refusal->description().find("DNSServiceErrorType"), std::string::npos) << refusal->description();
}

TEST(DnsSdAdvertisementTest, ABusWithoutTheDaemonRefusesAtOnceAndTheListenerWireRunsOn)
{
    MdnsSandbox sandbox;
    MdnsSandbox::Settings settings;
    settings.withAvahi = false;
    if (const std::string reason = sandbox.start(settings); !reason.empty()) {
        GTEST_SKIP() << "no private bus here: " << reason;
    }
    auto queue = std::make_shared<SerialQueue>("rudodivo.server.net");
    const auto started = std::chrono::steady_clock::now();
    const auto result = DnsSdAdvertisement::start("Studio", serviceType, 32103, queue, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    const auto* refusal = refusalOf(result);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->code(), DNSServiceError::serviceNotRunning) << refusal->detail();
    EXPECT_EQ(refusal->description(), "mDNS registration refused (Daemon not running)");

    // The listener wire binds and works without its advertisement.
    ListenerWire::Options options;
    options.ballast = false;
    auto wire = ListenerWire::create(0, std::nullopt, "Studio", queue, options);
    EXPECT_NE(wire->port(), 0);
    EXPECT_FALSE(wire->isAdvertising());
    wire->stop();
}

// MARK: - With a private daemon

class AdvertisedTest : public ::testing::Test {
protected:
    void startSandbox(const MdnsSandbox::Settings& settings = {})
    {
        if (const std::string reason = sandbox.start(settings); !reason.empty()) {
            GTEST_SKIP() << "the mDNS daemon cannot run here: " << reason;
        }
    }

    void TearDown() override { sandbox.stop(); }

    MdnsSandbox sandbox;
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("rudodivo.server.net");
};

TEST_F(AdvertisedTest, TheServiceIsFoundUnderItsNameAndPortAndReleasingWithdrawsIt)
{
    startSandbox();
    if (IsSkipped()) {
        return;
    }
    const std::string name = uniqueName("Korvel-Studio");
    auto result = DnsSdAdvertisement::start(name, serviceType, 32103, queue, std::nullopt);
    auto advertisement = advertisementOf(result);
    ASSERT_NE(advertisement, nullptr) << refusalOf(result)->description() << " " << refusalOf(result)->detail();
    EXPECT_FALSE(advertisement->hasAddressRecord());
    EXPECT_FALSE(advertisement->hostName());

    std::vector<std::vector<std::string>> found;
    ASSERT_TRUE(eventuallyDiscovered([&] { return !(found = sandbox.resolved(serviceType, name)).empty(); }))
        << sandbox.tail("avahi") << sandbox.tail("browse");
    EXPECT_EQ(found.front()[4], serviceType);
    EXPECT_EQ(found.front()[8], "32103");

    advertisement.reset();
    EXPECT_TRUE(eventuallyDiscovered([&] { return sandbox.resolved(serviceType, name).empty(); }));
}

TEST_F(AdvertisedTest, TheListenerWireAdvertisesItsOwnServiceOnItsPortUntilItStops)
{
    startSandbox();
    if (IsSkipped()) {
        return;
    }
    const std::string name = uniqueName("Korvel-Listener");
    ListenerWire::Options options;
    options.ballast = false;
    auto wire = ListenerWire::create(0, std::nullopt, name, queue, options);
    EXPECT_TRUE(wire->isAdvertising());
    std::vector<std::vector<std::string>> found;
    ASSERT_TRUE(eventuallyDiscovered([&] { return !(found = sandbox.resolved(serviceType, name)).empty(); }))
        << sandbox.tail("avahi");
    EXPECT_EQ(found.front()[8], std::to_string(wire->port()));

    wire->stop();
    EXPECT_TRUE(eventuallyDiscovered([&] { return sandbox.resolved(serviceType, name).empty(); }));
}

TEST_F(AdvertisedTest, ABoundAddressGetsItsOwnAddressRecordAsTheServicesHost)
{
    // A veth pair in the sandbox's namespace carries the bound address.
    MdnsSandbox::Settings settings;
    settings.extraInterfaces = {"kv0"};
    settings.networkSetup = {
        {"ip", "link", "add", "kv0", "type", "veth", "peer", "name", "kv1"},
        {"ip", "addr", "add", "10.77.0.1/24", "dev", "kv0"},
        {"ip", "link", "set", "kv0", "up", "multicast", "on"},
        {"ip", "link", "set", "kv1", "up", "multicast", "on"},
    };
    if (const std::string reason = sandbox.start(settings); !reason.empty()) {
        GTEST_SKIP() << "no veth pair or mDNS daemon in a namespace here: " << reason;
    }
    const std::string name = uniqueName("Korvel-Bound");
    auto result = DnsSdAdvertisement::start(name, serviceType, 32104, queue, std::string("10.77.0.1"));
    auto advertisement = advertisementOf(result);
    ASSERT_NE(advertisement, nullptr) << refusalOf(result)->description() << " " << refusalOf(result)->detail();
    ASSERT_TRUE(advertisement->hostName());
    EXPECT_TRUE(advertisement->hasAddressRecord());
    const std::string host = *advertisement->hostName();

    std::vector<std::vector<std::string>> found;
    ASSERT_TRUE(eventuallyDiscovered([&] { return !(found = sandbox.resolved(serviceType, name)).empty(); }))
        << sandbox.tail("avahi");
    for (const auto& fields : found) {
        // avahi-browse prints the host without the final dot.
        EXPECT_EQ(fields[6] + ".", host);
        EXPECT_EQ(fields[7], "10.77.0.1");
        EXPECT_EQ(fields[8], "32104");
    }

    advertisement.reset();
    EXPECT_TRUE(eventuallyDiscovered([&] { return sandbox.resolved(serviceType, name).empty(); }));
}

// A second client of the sandbox's daemon, publishing on its own. Its calls
// are answered by the daemon before they return, so it needs no poll loop.
class SecondPublisher {
public:
    SecondPublisher()
    {
        poll_ = avahi_simple_poll_new();
        int error = AVAHI_OK;
        client_ =
            avahi_client_new(avahi_simple_poll_get(poll_), static_cast<AvahiClientFlags>(0), nullptr, nullptr, &error);
        if (client_ != nullptr) {
            group_ = avahi_entry_group_new(client_, nullptr, nullptr);
        }
    }
    ~SecondPublisher()
    {
        if (client_ != nullptr) {
            avahi_client_free(client_);  // frees the group too
        }
        avahi_simple_poll_free(poll_);
    }
    SecondPublisher(const SecondPublisher&) = delete;
    SecondPublisher& operator=(const SecondPublisher&) = delete;

    bool ready() const { return group_ != nullptr; }

    // Adds a shared A record (publish flags 0): the daemon's answer, an Avahi
    // error or 0.
    int addSharedAddressRecord(const std::string& name, const char* ipv4)
    {
        in_addr address{};
        inet_pton(AF_INET, ipv4, &address);
        return avahi_entry_group_add_record(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                            static_cast<AvahiPublishFlags>(0), name.c_str(), 1 /* IN */, 1 /* A */, 120,
                                            &address, sizeof address);
    }

private:
    AvahiSimplePoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
};

TEST_F(AdvertisedTest, TheAddressRecordIsUniqueSoAnotherAddressForItsNameConflicts)
{
    startSandbox();
    if (IsSkipped()) {
        return;
    }
    auto result =
        DnsSdAdvertisement::start(uniqueName("Korvel-Unique"), serviceType, 32107, queue, std::string("127.0.0.1"));
    auto advertisement = advertisementOf(result);
    ASSERT_NE(advertisement, nullptr) << refusalOf(result)->description() << " " << refusalOf(result)->detail();
    ASSERT_TRUE(advertisement->hostName());

    // Shared records of one name may hold several addresses side by side; a
    // unique one owns its name, so the daemon refuses a second address for it.
    SecondPublisher other;
    ASSERT_TRUE(other.ready()) << sandbox.tail("avahi");
    EXPECT_EQ(other.addSharedAddressRecord(*advertisement->hostName(), "127.0.0.2"), AVAHI_ERR_COLLISION);
    // A name of its own is no conflict: the refusal above is about the name.
    EXPECT_EQ(other.addSharedAddressRecord(DnsSdAdvertisement::makeHostName(), "127.0.0.2"), AVAHI_OK);
}

TEST_F(AdvertisedTest, TwoAdvertisementsOfOneNameBothRegister)
{
    startSandbox();
    if (IsSkipped()) {
        return;
    }
    // The second takes the next name, as DNS-SD renames on a conflict.
    const std::string name = uniqueName("Korvel-Twice");
    auto first = DnsSdAdvertisement::start(name, serviceType, 32105, queue, std::nullopt);
    auto second = DnsSdAdvertisement::start(name, serviceType, 32106, queue, std::nullopt);
    auto a = advertisementOf(first);
    auto b = advertisementOf(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(eventuallyDiscovered([&] { return !sandbox.resolved(serviceType, name).empty(); }))
        << sandbox.tail("avahi");
    ASSERT_TRUE(eventuallyDiscovered([&] { return b->serviceName() != name || a->serviceName() != name; }));
}

}  // namespace
}  // namespace rudodivo
