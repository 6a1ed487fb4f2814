/*
 * Turns the configuration and the system's devices into what a settings page shows, and the page's
 * edits into configuration updates. Device and interface lists are cached: appear() reads them,
 * and followEpochs() reads one again when its counter has moved. The option builders join a list
 * with the configured choice, so before the first read they have little to offer. The bindings
 * capture `this`, so the object must stay in place for as long as a control holds one.
 */
#include "ui/general_page_model.h"

#include <net/if.h>

#include <algorithm>

#include "model/config_edits.h"

namespace rudodivo::ui {

namespace {

// The port field keeps as many digits as the largest port has.
constexpr int portFieldDigits = 5;
// The start-up delay picker: none, then up to a minute in steps of 5 s
// (a stored value between them shows as none and stays until picked).
constexpr std::int64_t longestStartupDelay = 60;
constexpr std::int64_t startupDelayStep = 5;

}  // namespace

// Keeps the first five numeric characters and drops the rest without stopping at them: "80a80"
// gives "8080" and "1234567" gives "12345". The text is walked by code points, so a character made
// of two UTF-16 units is judged whole. The port's range is not checked here; "99999" passes
// through.
QString portDigits(const QString& typed)
{
    QList<char32_t> kept;
    for (const char32_t c : typed.toUcs4()) {
        if (kept.size() == portFieldDigits)
            break;
        if (QChar::isNumber(c))
            kept.push_back(c);
    }
    return QString::fromUcs4(kept.constData(), kept.size());
}

QString interfaceTitle(const NetworkInterfaceInfo& info)
{
    // The first name present wins, from the most readable to the plainest. An interface with none
    // of the three is titled by its own name twice, as in "eth0 (eth0)", followed by its address.
    const std::string& label = info.serviceName.has_value()         ? *info.serviceName
                               : info.hardwareName.has_value()      ? *info.hardwareName
                               : info.interfaceTypeName.has_value() ? *info.interfaceTypeName
                                                                    : info.name;
    return QString::fromStdString(label + " (" + info.name + ") \u00B7 " + info.address);
}

GeneralPageModel::GeneralPageModel(PageModel& model, InterfaceIndex interfaceIndex)
    : model_(model),
      interfaceIndex_(std::move(interfaceIndex)),
      namePlaceholder_(QString::fromStdString(model.computerName()))
{
    // An empty function selects the system lookup, which returns 0 for a name that no interface
    // has; interfaceOptions() relies on that zero, so a replacement must keep to it.
    if (!interfaceIndex_)
        interfaceIndex_ = [](const std::string& name) { return ::if_nametoindex(name.c_str()); };
}

void GeneralPageModel::appear()
{
    // The epochs are noted before the reads. A change counted during a read then still shows as a
    // difference at the next followEpochs(), where the opposite order would lose it.
    seenNetworkEpoch_ = model_.networkEpoch();
    seenCoreAudioEpoch_ = model_.coreAudioEpoch();
    scanInterfaces();
    readDevices();
}

void GeneralPageModel::followEpochs()
{
    // Each counter is compared on its own, so a network change does not read the audio devices
    // again. Only inequality counts: several steps between two calls cost one read.
    if (model_.coreAudioEpoch() != seenCoreAudioEpoch_) {
        seenCoreAudioEpoch_ = model_.coreAudioEpoch();
        readDevices();
    }
    if (model_.networkEpoch() != seenNetworkEpoch_) {
        seenNetworkEpoch_ = model_.networkEpoch();
        scanInterfaces();
    }
}

void GeneralPageModel::readDevices()
{
    inputDevices_ = model_.deviceCatalog().inputDevices();
    outputDevices_ = model_.deviceCatalog().outputDevices();
}

void GeneralPageModel::scanInterfaces()
{
    interfaces_ = model_.scanInterfaces();
}

Binding<QString> GeneralPageModel::serverNameBinding()
{
    return {[this] { return QString::fromStdString(model_.config().serverName); },
            [this](const QString& text) { model_.update(config_edits::serverName(text.toStdString())); }};
}

Binding<QString> GeneralPageModel::portBinding()
{
    // An unset port reads as empty text, which leaves the placeholder visible. Typed text is
    // filtered before it reaches the edit, so "80x" is handed on as "80".
    return {[this] {
                const std::optional<std::uint16_t>& port = model_.config().port;
                return port ? QString::number(*port) : QString();
            },
            [this](const QString& text) { model_.update(config_edits::portField(portDigits(text).toStdString())); }};
}

Binding<bool> GeneralPageModel::lowLatencyBinding()
{
    // An unset value shows as off, and showing it writes nothing; the configuration changes only
    // when the switch is used.
    return {[this] { return model_.config().lowLatencyAudioDevices.value_or(false); },
            [this](const bool& on) { model_.update(config_edits::lowLatencyAudioDevices(on)); }};
}

const PickerOptions<std::int64_t>& GeneralPageModel::delayOptions()
{
    // Built at the first call and shared by later ones, so the returned reference stays valid
    // after the caller is done.
    static const PickerOptions<std::int64_t> options = [] {
        PickerOptions<std::int64_t> made{{0, QStringLiteral("None")}};
        // Both ends are included: 5, 10 and so on up to 60 give twelve entries after "None",
        // thirteen in all.
        for (std::int64_t seconds = startupDelayStep; seconds <= longestStartupDelay; seconds += startupDelayStep)
            made.emplace_back(seconds, QString::number(seconds) + QStringLiteral(" sec"));
        return made;
    }();
    return options;
}

NameOptions GeneralPageModel::interfaceOptions() const
{
    NameOptions options{{std::nullopt, QStringLiteral("Any (all interfaces)")}};
    for (const NetworkInterfaceInfo& info : interfaces_)
        options.emplace_back(info.name, interfaceTitle(info));
    const std::optional<std::string>& configured = model_.config().networkInterface;
    // A configured interface that the scan did not return still gets an entry if the system knows
    // its name, so the picker can show the current choice. The system is asked only when the scan
    // lacks the name; a lookup of 0 leaves the entry out.
    if (configured && std::ranges::none_of(interfaces_, [&](const auto& info) { return info.name == *configured; }) &&
        interfaceIndex_(*configured) != 0)
        options.emplace_back(*configured, QString::fromStdString(*configured) + QStringLiteral(" (no address yet)"));
    return options;
}

NameOptions GeneralPageModel::deviceOptions(const std::vector<AudioDeviceInfo>& devices,
                                            const std::optional<std::string>& selected)
{
    NameOptions options{{std::nullopt, QStringLiteral("System Default")}};
    for (const AudioDeviceInfo& device : devices)
        options.emplace_back(device.uid, QString::fromStdString(device.name));
    // A configured device that is absent keeps an entry with its identifier as the value, so the
    // choice stays visible while it is unplugged. With devices A and B present and C selected, the
    // list is "System Default", A, B, "Not connected".
    if (selected && std::ranges::none_of(devices, [&](const auto& device) { return device.uid == *selected; }))
        options.emplace_back(*selected, QStringLiteral("Not connected"));
    return options;
}

QString GeneralPageModel::portPlaceholder()
{
    return QString::number(AdminConfig::defaultPort);
}

bool GeneralPageModel::canCheckPortStatus() const
{
    // checkPortStatus() does not test this itself; the page applies it by disabling its button.
    return model_.isRunning() && !model_.portCheckInProgress();
}

void GeneralPageModel::checkPortStatus()
{
    model_.checkPortStatus();
}

void GeneralPageModel::exportDiagnostics()
{
    model_.exportDiagnostics();
}

}  // namespace rudodivo::ui
