/*
 * Sets PortAudio up and presents its devices together with JACK's as one list. A PortAudioLibrary
 * object holds the initialization for its lifetime, and the listing functions need one alive.
 * Devices are identified by a text made of host API and device name, which find() compares against
 * a freshly made list.
 */
#include "audio/port_audio_devices.h"

#include <portaudio.h>

#include "audio/jack_devices.h"
#include "audio/sound_library_messages.h"

namespace rudodivo {

std::recursive_mutex& portAudioSetupMutex()
{
    // Recursive, so a thread that already holds the mutex can still create or destroy a
    // PortAudioLibrary, which locks it again.
    static std::recursive_mutex mutex;
    return mutex;
}

PortAudioLibrary::PortAudioLibrary()
{
    const std::lock_guard guard(portAudioSetupMutex());
    routeSoundLibraryMessagesToLog();
    // Has to precede Pa_Initialize(), which is when the host APIs look for their servers and
    // devices.
    JackDevices::disablePortAudioJack();
    status_ = Pa_Initialize();
}

PortAudioLibrary::~PortAudioLibrary()
{
    const std::lock_guard guard(portAudioSetupMutex());
    // PortAudio counts initializations, so only a successful one may be matched by a terminate.
    if (status_ == paNoError) {
        Pa_Terminate();
    }
}

namespace PortAudioDevices {

namespace {

std::optional<PortAudioDevice> describe(PaDeviceIndex index)
{
    // A negative index is PortAudio's way of saying there is no such device, as the default-device
    // calls may do; it ends up as nullopt.
    const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
    const PaHostApiInfo* api = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    if (info == nullptr || api == nullptr) {
        return std::nullopt;
    }
    PortAudioDevice device;
    device.index = index;
    device.uid = uid(api->name != nullptr ? api->name : "", info->name != nullptr ? info->name : "");
    device.name = info->name != nullptr ? info->name : "";
    device.maxInputChannels = info->maxInputChannels;
    device.maxOutputChannels = info->maxOutputChannels;
    device.defaultSampleRate = info->defaultSampleRate;
    device.defaultLowInputLatency = info->defaultLowInputLatency;
    device.defaultLowOutputLatency = info->defaultLowOutputLatency;
    device.isJack = api->type == paJACK;
    return device;
}

}  // namespace

std::string uid(std::string_view hostApiName, std::string_view deviceName)
{
    // For example, JACK's client "system" becomes "JACK Audio Connection Kit:system".
    std::string text(hostApiName);
    text += ':';
    text += deviceName;
    return text;
}

std::vector<PortAudioDevice> all()
{
    std::vector<PortAudioDevice> devices;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // Pa_GetDeviceCount() returns a negative error code on failure; the loop then does not run and
    // only JACK devices are listed.
    for (PaDeviceIndex i = 0; i < count; ++i) {
        if (auto device = describe(i)) {
            devices.push_back(std::move(*device));
        }
    }
    for (PortAudioDevice& device : JackDevices::all()) {
        devices.push_back(std::move(device));
    }
    return devices;
}

std::optional<PortAudioDevice> find(std::string_view wanted)
{
    // The first match wins if two devices share a UID, and PortAudio's devices come before JACK's.
    for (PortAudioDevice& device : all()) {
        if (device.uid == wanted) {
            return std::move(device);
        }
    }
    return std::nullopt;
}

namespace {

// PortAudio's default device of the direction, else the first JACK device
// that has channels of it.
std::optional<PortAudioDevice> defaultOfDirection(bool input)
{
    if (auto device = describe(input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice())) {
        return device;
    }
    for (PortAudioDevice& device : JackDevices::all()) {
        // A JACK client may have ports of one direction only, so one without channels of the
        // wanted direction is passed over.
        if ((input ? device.maxInputChannels : device.maxOutputChannels) > 0) {
            return std::move(device);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<PortAudioDevice> defaultInput()
{
    return defaultOfDirection(true);
}

std::optional<PortAudioDevice> defaultOutput()
{
    return defaultOfDirection(false);
}

}  // namespace PortAudioDevices

}  // namespace rudodivo
