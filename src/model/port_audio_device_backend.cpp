// The device catalog's backend on PortAudio: each query initialises the
// library for its own duration, so a device plugged in since the last query
// is seen (unless an open audio edge keeps the library initialised).

#include <mutex>

#include "audio/port_audio_devices.h"
#include "model/audio_device_catalog.h"

namespace rudodivo {

namespace {

class PortAudioDeviceBackend final : public AudioDeviceBackend {
public:
    std::optional<std::vector<AudioDeviceInfo>> devices() override
    {
        const std::lock_guard setup(portAudioSetupMutex());
        const PortAudioLibrary library;
        if (library.status() != 0)
            return std::nullopt;
        std::vector<AudioDeviceInfo> list;
        for (const PortAudioDevice& device : PortAudioDevices::all())
            list.push_back({device.uid, device.name, device.maxInputChannels, device.maxOutputChannels});
        return list;
    }

    std::optional<std::string> defaultDeviceUID(bool input) override
    {
        const std::lock_guard setup(portAudioSetupMutex());
        const PortAudioLibrary library;
        if (library.status() != 0)
            return std::nullopt;
        const auto device = input ? PortAudioDevices::defaultInput() : PortAudioDevices::defaultOutput();
        return device ? std::optional(device->uid) : std::nullopt;
    }

    int64_t channelCount(const std::string& uid, bool input) override
    {
        const std::lock_guard setup(portAudioSetupMutex());
        const PortAudioLibrary library;
        if (library.status() != 0)
            return 0;
        const auto device = PortAudioDevices::find(uid);
        if (!device)
            return 0;
        return input ? device->maxInputChannels : device->maxOutputChannels;
    }
};

}  // namespace

std::shared_ptr<AudioDeviceBackend> makePortAudioDeviceBackend()
{
    return std::make_shared<PortAudioDeviceBackend>();
}

AudioDeviceCatalog& systemAudioDeviceCatalog()
{
    static AudioDeviceCatalog catalog(makePortAudioDeviceBackend());
    return catalog;
}

}  // namespace rudodivo
