#pragma once

// The General page apart from its widgets: the bindings of the server-wide
// settings it edits, the option lists of its pickers, the network
// interfaces and audio devices those options are made from, and its two
// actions (the port check, the diagnostics export). It keeps no copy of
// the configuration: every read goes to the model, and every write is one
// PageModel::update.
//
// The interface and device lists are the page's own: read when the page
// comes on screen, and again while it is on screen when the model's network
// (device) epoch has moved since they were read.
//
// Main thread. The model outlives this object, and this object every
// binding it hands out.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/binding.h"
#include "ui/page_model.h"

namespace rudodivo::ui {

// A picker's choices: the value it writes and the title it shows.
template <class T>
using PickerOptions = std::vector<std::pair<T, QString>>;
// Choices of an optional name (an interface, a device UID): none is the
// system's choice.
using NameOptions = PickerOptions<std::optional<std::string>>;

class GeneralPageModel {
public:
    // The system's index of a network interface by name, 0 when it knows
    // none of that name.
    using InterfaceIndex = std::function<unsigned(const std::string&)>;

    // `interfaceIndex` defaults to the kernel's (if_nametoindex). Asks the
    // model for the computer's name once, here.
    explicit GeneralPageModel(PageModel& model, InterfaceIndex interfaceIndex = {});

    PageModel& model() const { return model_; }
    const AdminConfig& config() const { return model_.config(); }

    // --- Interfaces and devices ----------------------------------------------
    const std::vector<NetworkInterfaceInfo>& interfaces() const { return interfaces_; }
    const std::vector<AudioDeviceInfo>& inputDevices() const { return inputDevices_; }
    const std::vector<AudioDeviceInfo>& outputDevices() const { return outputDevices_; }
    // The page came on screen: the interfaces scanned and the devices read
    // again; both epochs count as seen.
    void appear();
    // The model changed while the page is on screen: the devices read
    // again when the device epoch moved, the interfaces when the network
    // epoch moved.
    void followEpochs();

    // --- Bindings ----------------------------------------------------------------
    // A setting as it stands; a write stores the value as given (picking
    // the value already stored changes and saves nothing).
    template <class T>
    Binding<T> binding(T AdminConfig::*field)
    {
        return {[this, field] { return model_.config().*field; },
                [this, field](const T& value) { model_.update([field, value](AdminConfig& c) { c.*field = value; }); }};
    }
    // The name as stored; a write stores its first 32 characters, spaces
    // and all.
    Binding<QString> serverNameBinding();
    // The port in decimal, "" without one; a write keeps the first five
    // characters that are numbers and stores their value (see portDigits).
    Binding<QString> portBinding();
    // Off while unset; a write stores true or false, never unset.
    Binding<bool> lowLatencyBinding();

    // --- Picker options ------------------------------------------------------------
    // None, then 5 … 60 s in steps of 5.
    static const PickerOptions<std::int64_t>& delayOptions();
    // "Any (all interfaces)", every scanned interface, and the configured
    // interface while the system knows it but it has no IPv4 address.
    NameOptions interfaceOptions() const;
    // "System Default", every device, and "Not connected" for a selected
    // device that is not present.
    static NameOptions deviceOptions(const std::vector<AudioDeviceInfo>& devices,
                                     const std::optional<std::string>& selected);

    // --- Texts and actions -----------------------------------------------------------
    // The name field's placeholder: the name the server goes by while its
    // own is empty.
    const QString& namePlaceholder() const { return namePlaceholder_; }
    // The port field's placeholder: the default port.
    static QString portPlaceholder();
    // While the engine runs and no check is under way.
    bool canCheckPortStatus() const;
    void checkPortStatus();
    void exportDiagnostics();

private:
    void readDevices();
    void scanInterfaces();

    PageModel& model_;
    InterfaceIndex interfaceIndex_;
    QString namePlaceholder_;
    std::vector<NetworkInterfaceInfo> interfaces_;
    std::vector<AudioDeviceInfo> inputDevices_;
    std::vector<AudioDeviceInfo> outputDevices_;
    std::uint64_t seenCoreAudioEpoch_ = 0;
    std::uint64_t seenNetworkEpoch_ = 0;
};

// The characters of a typed port that are numbers in any script (not only
// the ASCII digits), in order, at most five. A port of other numerals then
// fails to parse, so the stored port stays.
QString portDigits(const QString& typed);
// "<label> (<name>) · <address>", the label being the first present of
// the service, hardware and type names, else the interface's name.
QString interfaceTitle(const NetworkInterfaceInfo& info);

}  // namespace rudodivo::ui
