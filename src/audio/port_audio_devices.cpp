#include "audio/port_audio_devices.h"

#include <portaudio.h>

#include "audio/sound_library_messages.h"

namespace rudodivo {

std::recursive_mutex& portAudioSetupMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

PortAudioLibrary::PortAudioLibrary()
{
    const std::lock_guard guard(portAudioSetupMutex());
    routeSoundLibraryMessagesToLog();
    status_ = Pa_Initialize();
}

PortAudioLibrary::~PortAudioLibrary()
{
    const std::lock_guard guard(portAudioSetupMutex());
    if (status_ == paNoError) {
        Pa_Terminate();
    }
}

namespace PortAudioDevices {

namespace {

std::optional<PortAudioDevice> describe(PaDeviceIndex index)
{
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
    std::string text(hostApiName);
    text += ':';
    text += deviceName;
    return text;
}

std::vector<PortAudioDevice> all()
{
    std::vector<PortAudioDevice> devices;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        if (auto device = describe(i)) {
            devices.push_back(std::move(*device));
        }
    }
    return devices;
}

std::optional<PortAudioDevice> find(std::string_view wanted)
{
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        auto device = describe(i);
        if (device && device->uid == wanted) {
            return device;
        }
    }
    return std::nullopt;
}

std::optional<PortAudioDevice> defaultInput()
{
    return describe(Pa_GetDefaultInputDevice());
}

std::optional<PortAudioDevice> defaultOutput()
{
    return describe(Pa_GetDefaultOutputDevice());
}

}  // namespace PortAudioDevices

}  // namespace rudodivo
