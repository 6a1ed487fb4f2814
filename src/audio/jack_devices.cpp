/*
 * Lists the running JACK server's clients as audio devices. all() opens a short-lived client,
 * walks the server's audio ports once and groups them by the client name before the colon,
 * counting channels by port direction. disablePortAudioJack() hands PortAudio a client name that
 * libjack refuses, which leaves this listing as the source of JACK devices.
 */
#include "audio/jack_devices.h"

#include <jack/jack.h>
#include <pa_jack.h>

#include <memory>

#include "audio/jack_port_list.h"

namespace rudodivo {

namespace JackDevices {

namespace {

// libjack refuses client names of 64 bytes or more before it reaches a
// server, and PortAudio accepts names up to 64: its host API then finds no
// server and stays out of the device list.
const std::string& jackRefusedClientName()
{
    static const std::string name(64, 'x');
    return name;
}

struct JackClientCloser {
    void operator()(jack_client_t* client) const { jack_client_close(client); }
};
using JackClientHandle = std::unique_ptr<jack_client_t, JackClientCloser>;

PortAudioDevice& deviceFor(std::vector<PortAudioDevice>& devices, const std::string& clientName, double rate,
                           double latency)
{
    // Devices keep the order in which their first port appears. The returned reference is valid
    // only until the next push_back, so the caller uses it within one pass of its loop.
    for (PortAudioDevice& device : devices) {
        if (device.name == clientName) {
            return device;
        }
    }
    PortAudioDevice device;
    device.uid = PortAudioDevices::uid(hostApiName, clientName);
    device.name = clientName;
    device.defaultSampleRate = rate;
    device.defaultLowInputLatency = latency;
    device.defaultLowOutputLatency = latency;
    device.isJack = true;
    devices.push_back(std::move(device));
    return devices.back();
}

}  // namespace

std::vector<PortAudioDevice> all()
{
    jack_status_t status{};
    const std::string clientName = std::string(ownClientPrefix) + "devices";
    const JackClientHandle client(
        jack_client_open(clientName.c_str(), static_cast<jack_options_t>(JackNoStartServer), &status));
    // JackNoStartServer keeps a mere listing from launching a server; without a running one the
    // open fails and the list is empty.
    if (!client) {
        return {};
    }
    const double rate = jack_get_sample_rate(client.get());
    // One buffer period in seconds: 256 frames at 48000 Hz give about 0.0053.
    const double latency = rate > 0 ? jack_get_buffer_size(client.get()) / rate : 0;
    const JackPortList ports(jack_get_ports(client.get(), nullptr, JACK_DEFAULT_AUDIO_TYPE, 0));
    std::vector<PortAudioDevice> devices;
    for (const char** port = ports.get(); port != nullptr && *port != nullptr; ++port) {
        const std::string_view full(*port);
        const size_t colon = full.find(':');
        const jack_port_t* handle = jack_port_by_name(client.get(), *port);
        // The lookup yields null when a port has vanished since the list was taken.
        if (colon == std::string_view::npos || handle == nullptr ||
            full.substr(0, ownClientPrefix.size()) == ownClientPrefix) {
            continue;
        }
        PortAudioDevice& device = deviceFor(devices, std::string(full.substr(0, colon)), rate, latency);
        const int flags = jack_port_flags(handle);
        // Directions are seen from the port's owner: "system:capture_1" is an output of "system"
        // and so counts as an input channel of that device.
        if ((flags & JackPortIsOutput) != 0) {
            ++device.maxInputChannels;
        } else if ((flags & JackPortIsInput) != 0) {
            ++device.maxOutputChannels;
        }
    }
    return devices;
}

void disablePortAudioJack()
{
    PaJack_SetClientName(jackRefusedClientName().c_str());
}

}  // namespace JackDevices

}  // namespace rudodivo
