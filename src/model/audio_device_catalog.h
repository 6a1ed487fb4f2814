#pragma once

// The machine's audio devices as the admin side sees them: the device lists
// of the settings pickers, each device's input and output channel counts,
// and the display name of a configured device. A device's UID is the one
// the audio edges open ("<host API>:<device name>").
//
// The lists are read afresh at every call; channel counts are cached by
// direction and UID ("in:<uid>", "out:<uid>", "in:<default>" …) until
// invalidateChannelCountCache(), which the model calls when the device
// topology changes. Failures are never thrown: an unreadable list is empty,
// a count that cannot be read is 0 and cached like any other.
//
// Threads: any. The cache has its own lock, held only for the lookup and
// the store; the backend's queries of a miss run outside it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/lock.h"

namespace rudodivo {

struct AudioDeviceInfo {
    std::string uid;
    std::string name;
    int64_t inputChannels = 0;
    int64_t outputChannels = 0;

    friend bool operator==(const AudioDeviceInfo&, const AudioDeviceInfo&) = default;
};

// Where the catalog reads the devices (PortAudio in the application, a fake
// in tests). Called from any thread, outside the catalog's lock.
class AudioDeviceBackend {
public:
    virtual ~AudioDeviceBackend() = default;
    // Every device in the system's order; none when the list cannot be read.
    virtual std::optional<std::vector<AudioDeviceInfo>> devices() = 0;
    // The UID of the default input (or output) device; none when there is none.
    virtual std::optional<std::string> defaultDeviceUID(bool input) = 0;
    // The device's input (or output) channels; 0 when they cannot be read.
    virtual int64_t channelCount(const std::string& uid, bool input) = 0;
};

class AudioDeviceCatalog {
public:
    // The key of the default device of a direction.
    static constexpr const char* defaultDeviceKey = "<default>";

    explicit AudioDeviceCatalog(std::shared_ptr<AudioDeviceBackend> backend);

    // Every device in the system's order, with both channel counts.
    std::vector<AudioDeviceInfo> devices() const;
    // Of those, the devices with input (or output) channels, in that order.
    std::vector<AudioDeviceInfo> inputDevices() const;
    std::vector<AudioDeviceInfo> outputDevices() const;

    // The channels of the device with this UID; without a UID, or for a UID
    // that names no present device, those of the default device of the
    // direction (0 without one).
    int64_t inputChannelCount(const std::optional<std::string>& uid);
    int64_t outputChannelCount(const std::optional<std::string>& uid);
    void invalidateChannelCountCache();

    // "System default" without a UID; the name of the first input (or
    // output) device with the UID; "not connected" when none has it.
    std::string deviceName(const std::optional<std::string>& uid, bool input) const;

private:
    int64_t channelCount(const std::optional<std::string>& uid, bool input);

    std::shared_ptr<AudioDeviceBackend> backend_;
    Lock cacheLock_;
    std::map<std::string, int64_t> channelCountCache_;  // (cacheLock_)
};

// The devices PortAudio lists (ALSA and JACK). PortAudio reads its list when
// the library is initialised: each query initialises it afresh, unless an
// audio edge holds it open, in which case the list of that moment serves.
std::shared_ptr<AudioDeviceBackend> makePortAudioDeviceBackend();
// The process-wide catalog on PortAudio, made on first use.
AudioDeviceCatalog& systemAudioDeviceCatalog();

}  // namespace rudodivo
