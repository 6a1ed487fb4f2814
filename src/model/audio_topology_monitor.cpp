#include "model/audio_topology_monitor.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "audio/jack_devices.h"
#include "platform/log.h"

namespace rudodivo {

namespace {

// A JACK server's files in its folder begin with this.
constexpr std::string_view jackFilePrefix = "jack";
// Each JACK client has a semaphore file "jack_sem.<user>_<server>_<client>"
// while it is open.
constexpr std::string_view jackClientFilePrefix = "jack_sem.";

// Whether the file belongs to one of this program's own JACK clients (the
// edges and the device list's), whose coming and going changes no device:
// followed, they would report a change at every device listing.
bool isOwnJackClientFile(std::string_view name)
{
    const size_t lastSeparator = name.rfind('_');
    return name.substr(0, jackClientFilePrefix.size()) == jackClientFilePrefix &&
           lastSeparator != std::string_view::npos &&
           name.substr(lastSeparator + 1).starts_with(JackDevices::ownClientPrefix);
}

// Reads the folder's events; true when a JACK file came or went.
bool drainJackFolder(int fd)
{
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length <= 0) {
            return changed;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                (event->len > 0 && std::string_view(event->name).substr(0, jackFilePrefix.size()) == jackFilePrefix &&
                 !isOwnJackClientFile(event->name))) {
                changed = true;
            }
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace

AudioTopologyMonitor::AudioTopologyMonitor(MainExecutor& main, std::function<void()> onChange, Sources sources)
    : loop_(std::make_unique<ChangeWatchLoop>(main, std::move(onChange), threadLabel))
{
    if (sources.udevSound) {
        if (sd_device_monitor_new(&deviceMonitor_) < 0 ||
            sd_device_monitor_filter_add_match_subsystem_devtype(deviceMonitor_, "sound", nullptr) < 0 ||
            sd_device_monitor_attach_event(deviceMonitor_, loop_->event()) < 0 ||
            sd_device_monitor_start(deviceMonitor_, &AudioTopologyMonitor::onDevice, loop_.get()) < 0) {
            logLine(LogLevel::notice, "audio", "udev sound events are not available; device changes are not followed");
            deviceMonitor_ = sd_device_monitor_unref(deviceMonitor_);
        }
    }
    if (!sources.jackFolder.empty()) {
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ >= 0 && ::inotify_add_watch(inotify_, sources.jackFolder.c_str(),
                                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
            ::close(inotify_);
            inotify_ = -1;
        }
        if (inotify_ >= 0) {
            loop_->watch(inotify_, drainJackFolder);
        }
    }
    loop_->start();
}

AudioTopologyMonitor::~AudioTopologyMonitor()
{
    loop_.reset();
    sd_device_monitor_unref(deviceMonitor_);
    if (inotify_ >= 0) {
        ::close(inotify_);
    }
}

int AudioTopologyMonitor::onDevice(sd_device_monitor*, sd_device*, void* userdata)
{
    static_cast<ChangeWatchLoop*>(userdata)->noteChange();
    return 0;
}

}  // namespace rudodivo
