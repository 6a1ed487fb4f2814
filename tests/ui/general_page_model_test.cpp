// The General page apart from its widgets: its bindings on a real server
// model whose configuration lives in a temporary folder, its option lists,
// and when it reads the interfaces and devices again (on the fake, whose
// answers the test sets).

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_page_model.h"
#include "ui/general_page_model.h"
#include "ui/general_page_rig.h"
#include "ui/width_locked_picker.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::FakePageModel;
using rudodivo::testing::GeneralRig;
using rudodivo::testing::idleGeneralConfig;

// Exercises the page model's bindings, option lists and actions without building a widget. The
// binding tests write through a Binding on a real server model, then compare the live
// configuration with what the binding reads back and, where a file matters, with the saved JSON.
// The list and action tests mostly use the fake model, which counts interface scans, port checks
// and exports. On it, a changed interface or device reaches the page model only through appear or
// followEpochs, so those tests depend on the order of change, follow and expectation. Option lists
// pair a stored value with a title, and this helper keeps the titles for comparison.
std::vector<QString> titlesOf(const NameOptions& options)
{
    std::vector<QString> titles;
    for (const auto& option : options)
        titles.push_back(option.second);
    return titles;
}

TEST(GeneralPortBinding, KeepsTheFirstFiveNumbersAndStoresOnlyAPortTheyParseTo)
{
    // The port stored beforehand, the whole text the field then holds (not just the last key), and
    // the port stored afterwards, where nullopt means none.
    struct Case {
        std::optional<std::uint16_t> stored;
        const char* fieldText;
        std::optional<std::uint16_t> expected;
    };
    // Text is first cut to at most five digits and then parsed, so " 2 0x0-0 " becomes 2000 and
    // "123456" becomes 12345. A result that is no port, such as 0, 65536 or digits of another
    // script, leaves the stored port alone. Only the empty text clears it.
    const Case cases[] = {
        // Typing 8, 0, a, 8, 0 into the empty field.
        {std::nullopt, "8", 8},
        {8, "80", 80},
        {80, "80a", 80},
        {80, "808", 808},
        {808, "8080", 8080},
        // Typing 6, 5, 5, 3, 6: the fifth digit would make 65536.
        {std::nullopt, "6", 6},
        {6, "65", 65},
        {65, "655", 655},
        {655, "6553", 6553},
        {6553, "65536", 6553},
        // Whole texts, as pasted.
        {std::nullopt, "123456", 12345},
        {4000, "65535", 65535},
        {4000, "65536", 4000},
        {4000, "0", 4000},
        {4000, "00000", 4000},
        {4000, "00080", 80},
        {4000, " 2 0x0-0 ", 2000},
        {4000, "\u0668\u0660\u0668\u0660", 4000},  // Arabic-Indic 8080
        {4000, "8\u0660", 4000},
        {4000, "\U0001D7D6", 4000},  // a mathematical bold 8, outside the basic plane
        {4000, "\u00BD", 4000},      // ½
        {4000, "", std::nullopt},
        {std::nullopt, "", std::nullopt},
    };
    GeneralRig rig(idleGeneralConfig());
    GeneralPageModel page(*rig.pageModel);
    const Binding<QString> port = page.portBinding();
    for (const Case& c : cases) {
        // Sets the starting port directly on the model, so no row depends on what the row before
        // it left.
        rig.model->update([&](AdminConfig& config) { config.port = c.stored; });
        port.write(QString::fromUtf8(c.fieldText));
        EXPECT_EQ(rig.live().port, c.expected) << c.fieldText;
        // The binding reads the stored port, not the text written: "00080" comes back as "80", and
        // the refused "65536" as "6553".
        EXPECT_EQ(port.get(), c.expected ? QString::number(*c.expected) : QString()) << c.fieldText;
    }
    // Relies on the table's last row leaving the port unset. A row with a port added after it
    // would put the key back.
    EXPECT_FALSE(rig.savedJSON().contains("port")) << "an emptied field stores no port";

    // The filter by itself, before any parsing: letters and spaces go, digits of other scripts
    // stay.
    EXPECT_EQ(portDigits("a1b2c3d4e5f6"), "12345");
    EXPECT_EQ(portDigits("\u0668 \u0660x"), "\u0668\u0660");
    // The first digit here takes two UTF-16 units, and it must be kept whole.
    EXPECT_EQ(portDigits("\U0001D7D61"), "\U0001D7D61");
}

TEST(GeneralServerNameBinding, StoresTheFirst32CharactersAsTyped)
{
    // With 31 letters there is room for one more character. The e and its combining accent are two
    // code points but fill that one place, so both stay and xyz goes. A cut by code points would
    // keep the e and lose its accent.
    const std::string thirtyOneA(31, 'a');
    struct Case {
        std::string typed;
        std::string stored;
    };
    // The first text has 33 characters and loses only its exclamation mark. Blanks are not
    // trimmed, and a name of blanks alone is not turned into an empty one.
    const Case cases[] = {
        {"Studio B control room, east wing!", "Studio B control room, east wing"},
        {"   ", "   "},
        {"  Studio B  ", "  Studio B  "},
        {thirtyOneA + "e\u0301xyz", thirtyOneA + "e\u0301"},  // e and its accent are one character
        {"", ""},
    };
    GeneralRig rig(idleGeneralConfig());
    GeneralPageModel page(*rig.pageModel);
    const Binding<QString> name = page.serverNameBinding();
    for (const Case& c : cases) {
        name.write(QString::fromStdString(c.typed));
        EXPECT_EQ(rig.live().serverName, c.stored) << c.typed;
        EXPECT_EQ(name.get().toStdString(), c.stored);
    }
    // The loop ends on the empty name, so a name with outer blanks is written again to see them
    // reach the file.
    name.write("  Studio B  ");
    EXPECT_EQ(rig.savedJSON()["serverName"], "  Studio B  ");
}

TEST(GeneralLowLatencyBinding, UnsetReadsOffAndEveryFlipIsStored)
{
    GeneralRig rig(idleGeneralConfig());
    GeneralPageModel page(*rig.pageModel);
    const Binding<bool> lowLatency = page.lowLatencyBinding();
    ASSERT_EQ(rig.live().lowLatencyAudioDevices, std::nullopt);
    EXPECT_FALSE(lowLatency.get());
    lowLatency.write(true);
    EXPECT_EQ(rig.live().lowLatencyAudioDevices, std::optional(true));
    EXPECT_EQ(rig.savedJSON()["lowLatencyAudioDevices"], true);
    // Switching off stores false and does not return to the unset state, although both read as
    // off.
    lowLatency.write(false);
    EXPECT_EQ(rig.live().lowLatencyAudioDevices, std::optional(false));
    EXPECT_FALSE(lowLatency.get());
    EXPECT_EQ(rig.savedJSON()["lowLatencyAudioDevices"], false);
}

TEST(GeneralSettingBindings, StoreWhatIsPickedAndAPickOfTheStoredValueSavesNothing)
{
    GeneralRig rig(idleGeneralConfig());
    GeneralPageModel page(*rig.pageModel);
    const std::uint64_t before = rig.saveRequests();
    // These four writes repeat what the rig's configuration already holds: 60 comes from
    // idleGeneralConfig, the others from the factory defaults. If one of those values changes, its
    // line here becomes a real change and the count moves.
    page.binding(&AdminConfig::startupDelaySeconds).write(60);
    page.binding(&AdminConfig::showInDock).write(true);
    page.binding(&AdminConfig::networkInterface).write(std::nullopt);
    page.binding(&AdminConfig::inputDeviceUID).write(std::nullopt);
    EXPECT_EQ(rig.saveRequests(), before);

    page.binding(&AdminConfig::startAtLogin).write(true);
    page.binding(&AdminConfig::showInDock).write(false);
    page.binding(&AdminConfig::startupDelaySeconds).write(15);
    page.binding(&AdminConfig::networkInterface).write(std::string("eth7"));
    // A real change, because idleGeneralConfig sets this to true.
    page.binding(&AdminConfig::disableDiscovery).write(false);
    page.binding(&AdminConfig::outputDeviceUID).write(std::string("hw:Desk"));
    page.binding(&AdminConfig::exclusiveOutputAccess).write(true);
    EXPECT_TRUE(page.binding(&AdminConfig::exclusiveOutputAccess).get());
    // savedJSON waits until the file equals the live configuration, so one read covers all seven
    // writes.
    const nlohmann::json saved = rig.savedJSON();
    EXPECT_EQ(saved["startAtLogin"], true);
    EXPECT_EQ(saved["showInDock"], false);
    EXPECT_EQ(saved["startupDelaySeconds"], 15);
    EXPECT_EQ(saved["networkInterface"], "eth7");
    EXPECT_EQ(saved["disableDiscovery"], false);
    EXPECT_EQ(saved["outputDeviceUID"], "hw:Desk");
    EXPECT_EQ(saved["exclusiveOutputAccess"], true);
}

TEST(GeneralDelayOptions, NoneThenEveryFiveSecondsToAMinute)
{
    std::vector<std::int64_t> values;
    std::vector<QString> titles;
    for (const auto& [value, title] : GeneralPageModel::delayOptions()) {
        values.push_back(value);
        titles.push_back(title);
    }
    EXPECT_EQ(values, (std::vector<std::int64_t>{0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60}));
    EXPECT_EQ(titles, (std::vector<QString>{"None", "5 sec", "10 sec", "15 sec", "20 sec", "25 sec", "30 sec", "35 sec",
                                            "40 sec", "45 sec", "50 sec", "55 sec", "60 sec"}));
    // A delay between two options shows the first title, not that of the nearest option.
    EXPECT_EQ(selectedTitle(GeneralPageModel::delayOptions(), std::int64_t{7}), "None");
}

TEST(GeneralInterfaceOptions, LabelEachInterfaceAndOfferAConfiguredOneOnlyWhileTheSystemKnowsIt)
{
    rudodivo::testing::testApplication();
    FakePageModel model;
    // The entries step down the label's fallbacks: en0 has all three texts and uses the first,
    // eth1 uses the second, wg0 has only the third, and xyz0 has none and repeats its own name.
    model.interfaces = {
        {"en0", "192.168.1.20", "Studio LAN", "Intel Ethernet", "Ethernet", true},
        {"eth1", "10.0.0.2", std::nullopt, "Realtek Ethernet", "Ethernet", false},
        {"wg0", "10.8.0.1", std::nullopt, std::nullopt, "Tunnel", false},
        {"xyz0", "169.254.7.1", std::nullopt, std::nullopt, std::nullopt, false},
    };
    // An index of 0 means the system has no interface of that name, so only eth9 counts as known
    // here.
    GeneralPageModel page(model, [](const std::string& name) { return name == "eth9" ? 9u : 0u; });
    page.appear();
    const std::vector<QString> scanned = {"Any (all interfaces)", "Studio LAN (en0) \u00B7 192.168.1.20",
                                          "Realtek Ethernet (eth1) \u00B7 10.0.0.2", "Tunnel (wg0) \u00B7 10.8.0.1",
                                          "xyz0 (xyz0) \u00B7 169.254.7.1"};
    EXPECT_EQ(titlesOf(page.interfaceOptions()), scanned);
    EXPECT_EQ(page.interfaceOptions()[0].first, std::nullopt);
    EXPECT_EQ(page.interfaceOptions()[2].first, std::optional<std::string>("eth1"));

    // Changes the configuration without following any epoch: the options are worked out from the
    // current configuration, while the scanned interfaces stay as appear read them.
    const auto configure = [&](std::optional<std::string> name) {
        model.change([&](auto& fields) { fields.config.networkInterface = name; });
    };
    configure("eth1");
    EXPECT_EQ(titlesOf(page.interfaceOptions()), scanned);
    configure("eth9");  // known to the system, without an address
    std::vector<QString> withEth9 = scanned;
    withEth9.push_back("eth9 (no address yet)");
    EXPECT_EQ(titlesOf(page.interfaceOptions()), withEth9);
    EXPECT_EQ(page.interfaceOptions().back().first, std::optional<std::string>("eth9"));
    configure("gone0");  // the system has no such interface any more
    EXPECT_EQ(titlesOf(page.interfaceOptions()), scanned);
    // Falling back to the first title is display only. The name gone0 stays stored, so the user's
    // choice is not lost.
    EXPECT_EQ(selectedTitle(page.interfaceOptions(), model.config().networkInterface), "Any (all interfaces)");
    EXPECT_EQ(model.config().networkInterface, std::optional<std::string>("gone0"));
}

TEST(GeneralDeviceOptions, SystemDefaultThenTheDevicesThenAMissingSelection)
{
    const std::vector<AudioDeviceInfo> devices = {{"alsa:Desk", "Desk", 2, 2}, {"alsa:Booth", "Booth Mic", 1, 0}};
    const NameOptions none = GeneralPageModel::deviceOptions(devices, std::nullopt);
    EXPECT_EQ(titlesOf(none), (std::vector<QString>{"System Default", "Desk", "Booth Mic"}));
    EXPECT_EQ(none[2].first, std::optional<std::string>("alsa:Booth"));
    EXPECT_EQ(titlesOf(GeneralPageModel::deviceOptions(devices, "alsa:Desk")), titlesOf(none));
    // The missing device is added at the end under its own UID, so the picker has an entry for the
    // stored value. A listed or unset selection adds none.
    const NameOptions gone = GeneralPageModel::deviceOptions(devices, "alsa:Unplugged");
    EXPECT_EQ(titlesOf(gone), (std::vector<QString>{"System Default", "Desk", "Booth Mic", "Not connected"}));
    EXPECT_EQ(gone.back().first, std::optional<std::string>("alsa:Unplugged"));
    EXPECT_EQ(titlesOf(GeneralPageModel::deviceOptions({}, "alsa:Unplugged")),
              (std::vector<QString>{"System Default", "Not connected"}));
}

TEST(GeneralPageLists, AreReadOnAppearAndAgainOnlyWhenTheirEpochMoves)
{
    rudodivo::testing::testApplication();
    FakePageModel model;
    model.interfaces = {{"eth0", "10.0.0.2", std::nullopt, "Ethernet", "Ethernet", true}};
    model.audioDevices->listed = {{"alsa:Mic", "Mic", 1, 0}};
    GeneralPageModel page(model);
    EXPECT_EQ(model.interfaceScans, 0);
    page.appear();
    EXPECT_EQ(model.interfaceScans, 1);
    EXPECT_EQ(page.interfaces().size(), 1u);
    EXPECT_EQ(page.inputDevices().size(), 1u);
    EXPECT_TRUE(page.outputDevices().empty());

    model.interfaces.push_back({"eth1", "10.0.1.2", std::nullopt, "Ethernet", "Ethernet", false});
    model.audioDevices->listed.push_back({"alsa:Desk", "Desk", 2, 2});
    // A change of the model that moves neither epoch. The interface and the device added just
    // above must stay unseen until their own epoch moves.
    model.change([](auto& fields) { fields.config.serverName = "Studio B"; });
    page.followEpochs();
    EXPECT_EQ(model.interfaceScans, 1) << "nothing moved";
    EXPECT_EQ(page.inputDevices().size(), 1u);

    // The two epochs are followed separately: this one reads the devices again and leaves the scan
    // count at 1. Desk has channels both ways, so inputs go from 1 to 2 and outputs from 0 to 1.
    model.change([](auto& fields) { ++fields.coreAudioEpoch; });
    page.followEpochs();
    EXPECT_EQ(model.interfaceScans, 1);
    EXPECT_EQ(page.inputDevices().size(), 2u);
    EXPECT_EQ(page.outputDevices().size(), 1u);

    model.change([](auto& fields) { ++fields.networkEpoch; });
    page.followEpochs();
    // The epoch has already been followed, so this second call must not scan: the count ends at 2,
    // not 3.
    page.followEpochs();
    EXPECT_EQ(model.interfaceScans, 2);
    EXPECT_EQ(page.interfaces().size(), 2u);

    // Appearing reads the lists again even though no epoch has moved.
    page.appear();
    EXPECT_EQ(model.interfaceScans, 3);
}

TEST(GeneralPageActions, PortCheckOnlyWhileTheEngineRunsAndNoneIsUnderWayExportAlways)
{
    rudodivo::testing::testApplication();
    FakePageModel model;
    GeneralPageModel page(model);
    EXPECT_TRUE(page.canCheckPortStatus());
    page.checkPortStatus();
    EXPECT_EQ(model.portChecks, 1);
    EXPECT_FALSE(page.canCheckPortStatus()) << "a check is under way";
    // Ends the check and stops the engine together, so the stopped engine is the only reason left
    // to refuse a check.
    model.change([](auto& fields) {
        fields.portCheckInProgress = false;
        fields.isRunning = false;
    });
    EXPECT_FALSE(page.canCheckPortStatus());
    page.exportDiagnostics();
    EXPECT_EQ(model.diagnosticsExports, 1);
}

TEST(GeneralNamePlaceholder, IsTheComputersNameElseTheProductsName)
{
    const std::pair<std::optional<std::string>, QString> cases[] = {
        {"Studio Desk", "Studio Desk"}, {"", "Korvel Rudodivo"}, {std::nullopt, "Korvel Rudodivo"}};
    for (const auto& [host, placeholder] : cases) {
        // The copy named host gives the callable a string of its own. It is also needed because a
        // structured binding cannot be captured by name before C++20.
        GeneralRig rig(idleGeneralConfig(),
                       [host = host](ServerModelServices& services) { services.hostName = [host] { return host; }; });
        EXPECT_EQ(GeneralPageModel(*rig.pageModel).namePlaceholder(), placeholder);
        EXPECT_EQ(rig.model->effectiveServerName(), placeholder.toStdString()) << "the name the server announces";
    }
    EXPECT_EQ(GeneralPageModel::portPlaceholder(), "32103");
}

}  // namespace
}  // namespace rudodivo::ui
