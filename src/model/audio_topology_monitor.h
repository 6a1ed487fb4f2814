#pragma once

// Follows the machine's audio devices: udev's "sound" events (a card or
// its devices added, removed or changed) and the JACK server coming and
// going (its socket files appearing in or leaving its folder). Tells the
// main executor once per burst of such events.
//
// Threads: made and destroyed on the main thread; its own thread
// ("app.korvel.rudodivo.audiotopology") receives the events; `onChange`
// runs on the main executor. Destroying it stops the thread.

#include <systemd/sd-device.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "model/change_watch_loop.h"
#include "platform/executor.h"

namespace rudodivo {

class AudioTopologyMonitor {
public:
    static constexpr const char* threadLabel = "app.korvel.rudodivo.audiotopology";
    // Where a JACK server keeps its sockets on Linux.
    static constexpr const char* jackSocketFolder = "/dev/shm";

    struct Sources {
        bool udevSound = true;
        // None: the JACK server is not followed.
        std::filesystem::path jackFolder = jackSocketFolder;
    };

    // Starts watching what it can: a source that cannot be opened (no udev
    // in a container, no such folder) is left out. Never throws for those.
    AudioTopologyMonitor(MainExecutor& main, std::function<void()> onChange, Sources sources);
    ~AudioTopologyMonitor();

    AudioTopologyMonitor(const AudioTopologyMonitor&) = delete;
    AudioTopologyMonitor& operator=(const AudioTopologyMonitor&) = delete;

    // Whether udev events are followed.
    bool followsUdev() const { return deviceMonitor_ != nullptr; }
    bool followsJack() const { return inotify_ >= 0; }

private:
    static int onDevice(sd_device_monitor* monitor, sd_device* device, void* userdata);

    std::unique_ptr<ChangeWatchLoop> loop_;
    sd_device_monitor* deviceMonitor_ = nullptr;
    int inotify_ = -1;
};

}  // namespace rudodivo
