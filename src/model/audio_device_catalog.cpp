/*
 * Answers questions about audio devices from the backend's list and counts. Both public count
 * methods meet in channelCount, which alone fills the cache; lists and names bypass it, so they
 * can show a topology change while the counts are still the cached ones.
 */
#include "model/audio_device_catalog.h"

#include <algorithm>
#include <mutex>

namespace rudodivo {

AudioDeviceCatalog::AudioDeviceCatalog(std::shared_ptr<AudioDeviceBackend> backend) : backend_(std::move(backend)) {}

std::vector<AudioDeviceInfo> AudioDeviceCatalog::devices() const
{
    return backend_->devices().value_or(std::vector<AudioDeviceInfo>{});
}

std::vector<AudioDeviceInfo> AudioDeviceCatalog::inputDevices() const
{
    std::vector<AudioDeviceInfo> list = devices();
    std::erase_if(list, [](const AudioDeviceInfo& device) { return device.inputChannels <= 0; });
    return list;
}

std::vector<AudioDeviceInfo> AudioDeviceCatalog::outputDevices() const
{
    std::vector<AudioDeviceInfo> list = devices();
    std::erase_if(list, [](const AudioDeviceInfo& device) { return device.outputChannels <= 0; });
    return list;
}

int64_t AudioDeviceCatalog::inputChannelCount(const std::optional<std::string>& uid)
{
    return channelCount(uid, true);
}

int64_t AudioDeviceCatalog::outputChannelCount(const std::optional<std::string>& uid)
{
    return channelCount(uid, false);
}

void AudioDeviceCatalog::invalidateChannelCountCache()
{
    std::lock_guard guard(cacheLock_);
    channelCountCache_.clear();
}

int64_t AudioDeviceCatalog::channelCount(const std::optional<std::string>& uid, bool input)
{
    // The key holds the UID asked for, not the device finally used: the default's count, taken for
    // an absent device, stays under the absent one's UID even after it returns, until the cache is
    // cleared.
    const std::string key = std::string(input ? "in:" : "out:") + (uid ? *uid : defaultDeviceKey);
    {
        // The block releases the lock before the backend is queried. Two threads missing the same
        // key may therefore both query, and the later store wins.
        std::lock_guard guard(cacheLock_);
        if (const auto found = channelCountCache_.find(key); found != channelCountCache_.end())
            return found->second;
    }
    std::optional<std::string> device;
    if (uid) {
        // An unreadable list also leaves the device unset, so the default is used.
        const auto list = backend_->devices();
        if (list && std::any_of(list->begin(), list->end(), [&](const AudioDeviceInfo& d) { return d.uid == *uid; }))
            device = uid;
    }
    if (!device)
        device = backend_->defaultDeviceUID(input);
    const int64_t count = device ? backend_->channelCount(*device, input) : 0;
    std::lock_guard guard(cacheLock_);
    channelCountCache_[key] = count;
    return count;
}

std::string AudioDeviceCatalog::deviceName(const std::optional<std::string>& uid, bool input) const
{
    if (!uid)
        return "System default";
    // Searches one direction only: an output-only device asked for as input is "not connected".
    for (const AudioDeviceInfo& device : input ? inputDevices() : outputDevices()) {
        if (device.uid == *uid)
            return device.name;
    }
    return "not connected";
}

}  // namespace rudodivo
