#pragma once

// The PortAudio library and its device list as the audio edges see them.
//
// A device's UID is its host API's name, ":" and the device's name, for
// example "ALSA:USB Audio: - (hw:1,0)" or "JACK Audio Connection Kit:system":
// stable across restarts, unlike PortAudio's device index. The device
// catalog uses the same scheme.
//
// PortAudio reads its device list when it is first initialised in the
// process; a PortAudioLibrary held by every open PortAudio stream keeps it
// initialised. PortAudio is kept off JACK (see jack_devices.h): the JACK
// server's devices come from libjack, read afresh at every call, and are
// listed after PortAudio's.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rudodivo {

// PortAudio's set-up calls (initialising, terminating, reading the device
// list, opening and closing streams) are not safe against each other on
// several threads: the edges and the device catalog hold this lock around
// them. Recursive, so a holder may make a PortAudioLibrary.
std::recursive_mutex& portAudioSetupMutex();

// One reference to the initialised PortAudio library, for as long as the
// object lives. Create and destroy on threads that do not race with other
// PortAudio set-up calls (the edges' start and stop).
class PortAudioLibrary final {
public:
    PortAudioLibrary();
    ~PortAudioLibrary();
    PortAudioLibrary(const PortAudioLibrary&) = delete;
    PortAudioLibrary& operator=(const PortAudioLibrary&) = delete;

    // PortAudio's error code when initialising failed; 0 when it is ready.
    int status() const { return status_; }

private:
    int status_;
};

// A device of the list, with what the edges need of it.
struct PortAudioDevice {
    int index = -1;  // PortAudio device index
    std::string uid;
    std::string name;  // the device's own name, without the host API
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
    double defaultSampleRate = 0;
    double defaultLowInputLatency = 0;   // seconds
    double defaultLowOutputLatency = 0;  // seconds
    bool isJack = false;                 // on the JACK host API
};

namespace PortAudioDevices {

// "<host API name>:<device name>".
std::string uid(std::string_view hostApiName, std::string_view deviceName);

// Every device: PortAudio's in its order (these need the library), then the
// JACK server's.
std::vector<PortAudioDevice> all();
// The device with this UID; nothing when none has it. Needs the library.
std::optional<PortAudioDevice> find(std::string_view uid);
// The default input or output device: PortAudio's, else the first JACK
// device with channels of the direction; nothing when there is none.
std::optional<PortAudioDevice> defaultInput();
std::optional<PortAudioDevice> defaultOutput();

}  // namespace PortAudioDevices

}  // namespace rudodivo
