#pragma once

// A private JACK server for the audio-edge tests, and a JACK client of our
// own that plays a tone into ports and measures what arrives at its input.
//
// The server runs "jackd -d dummy" (no hardware) under a name unique to this
// process, set as JACK_DEFAULT_SERVER so PortAudio finds it; it is started
// and stopped by its pid. Start the server before PortAudio is first used.
//
// JACK keeps one registry of servers for the whole machine in /dev/shm with
// room for eight, and a killed server's entry is only reclaimed by a server
// of the same name. Where it may (root), the test process therefore moves
// into a mount namespace of its own with a private /dev/shm before it starts
// any thread, so killed test servers never fill the machine's registry.

#include <jack/jack.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "support/child_process.h"
#include "support/eventually.h"

namespace rudodivo::testing {

// Gives the calling thread, and every thread and process it starts later,
// a private /dev/shm. False (and nothing changed) without the privilege.
inline bool usePrivateSharedMemory()
{
    static const bool isolated = [] {
        if (::unshare(CLONE_NEWNS) != 0) {
            return false;
        }
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=1g,mode=1777") == 0;
    }();
    return isolated;
}

class JackTestServer {
public:
    // Period of 960 frames: one engine frame at 48 kHz. At most 32 ports
    // keep the server's shared memory small (tens of MB, not a hundred).
    // Servers of one rate in one process share a name: a server started
    // after a killed one is the same server come back.
    explicit JackTestServer(int sampleRate, int captureChannels = 2, int playbackChannels = 2)
        : name_("rudodivo-edges-" + std::to_string(::getpid()) + "-" + std::to_string(sampleRate))
    {
        usePrivateSharedMemory();
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const std::string jackd = findProgram("jackd");
        if (jackd.empty()) {
            return;
        }
        started_ = process_.spawn({jackd, "--no-realtime", "-p", "32", "-n", name_, "-d", "dummy", "-r",
                                   std::to_string(sampleRate), "-p", "960", "-C", std::to_string(captureChannels), "-P",
                                   std::to_string(playbackChannels)},
                                  {}, "/dev/null");
        ready_ = started_ &&
                 eventually([this] { return reachable(); }, std::chrono::seconds(10), std::chrono::milliseconds(20));
    }
    ~JackTestServer() { process_.terminate(); }

    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    // Kills the server at once (a lost sound server).
    void kill()
    {
        if (process_.running()) {
            ::kill(process_.pid(), SIGKILL);
            process_.wait(std::chrono::seconds(5));
        }
    }

private:
    bool reachable() const
    {
        jack_status_t status{};
        jack_client_t* client = jack_client_open(
            "rudodivo-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, name_.c_str());
        if (client == nullptr) {
            return false;
        }
        jack_client_close(client);
        return true;
    }

    std::string name_;
    ChildProcess process_;
    bool started_ = false;
    bool ready_ = false;
};

// Plays a sine on its port "out" and keeps the peak of what reaches its
// port "in" (after `settleFrames` frames, so start-up silence is skipped).
class JackToneClient {
public:
    JackToneClient(const std::string& serverName, float frequency, float amplitude)
        : frequency_(frequency), amplitude_(amplitude)
    {
        jack_status_t status{};
        client_ = jack_client_open("rdtone", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                   serverName.c_str());
        if (client_ == nullptr) {
            return;
        }
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        rate_ = static_cast<double>(jack_get_sample_rate(client_));
        jack_set_process_callback(client_, &JackToneClient::process, this);
        active_ = jack_activate(client_) == 0;
    }
    ~JackToneClient()
    {
        if (client_ != nullptr) {
            jack_client_close(client_);
        }
    }

    bool ready() const { return active_; }
    // Connects "rdtone:out" to `port` (for example "rudodivo-in:in_0").
    bool playInto(const std::string& port) { return jack_connect(client_, "rdtone:out", port.c_str()) == 0; }
    // Connects `port` (for example "rudodivo-out:out_0") to "rdtone:in".
    bool listenTo(const std::string& port) { return jack_connect(client_, port.c_str(), "rdtone:in") == 0; }
    // Forgets the peak measured so far and skips `frames` before measuring again.
    void restartMeasurement(int64_t frames) { restartSkip_.store(frames); }
    float inputPeak() const { return peak_.load(); }
    // Frames measured since the last restart, past its skip (the server's
    // time, which on a loaded machine falls behind the wall clock); none
    // while the restart waits for the next cycle.
    int64_t measuredFrames() const { return restartSkip_.load() >= 0 ? 0 : measured_.load(); }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto& client = *static_cast<JackToneClient*>(self);
        auto* out = static_cast<float*>(jack_port_get_buffer(client.out_, frames));
        const auto* in = static_cast<const float*>(jack_port_get_buffer(client.in_, frames));
        const double step = 2 * std::numbers::pi * client.frequency_ / client.rate_;
        float peak = client.peak_.load(std::memory_order_relaxed);
        int64_t skip = client.skip_.load(std::memory_order_relaxed);
        int64_t measured = client.measured_.load(std::memory_order_relaxed);
        if (client.restartSkip_.load() >= 0) {
            // Zero before the restart is taken, so that measuredFrames never
            // reads the count from before it.
            client.measured_.store(0);
            peak = 0;
            skip = client.restartSkip_.exchange(-1);
            measured = 0;
        }
        for (jack_nframes_t i = 0; i < frames; ++i) {
            out[i] = client.amplitude_ * static_cast<float>(std::sin(client.phase_));
            client.phase_ = std::fmod(client.phase_ + step, 2 * std::numbers::pi);
            if (skip > 0) {
                --skip;
            } else {
                peak = std::max(peak, std::fabs(in[i]));
                ++measured;
            }
        }
        client.skip_.store(skip, std::memory_order_relaxed);
        // The peak before the count: whoever sees the count sees this peak.
        client.peak_.store(peak, std::memory_order_relaxed);
        client.measured_.store(measured, std::memory_order_release);
        return 0;
    }

    float frequency_;
    float amplitude_;
    double rate_ = 48000;
    double phase_ = 0;
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    bool active_ = false;
    std::atomic<float> peak_{0};
    std::atomic<int64_t> skip_{0};
    std::atomic<int64_t> measured_{0};
    std::atomic<int64_t> restartSkip_{-1};  // posted by restartMeasurement, taken by the process callback
};

// A private server with our tone client on it, the client playing a 1 kHz
// sine of `amplitude` (0: a meter only).
struct JackServerWithTone {
    JackServerWithTone(int sampleRate, float amplitude) : server(sampleRate), tone(server.name(), 1000, amplitude) {}
    bool ready() const { return server.ready() && tone.ready(); }

    JackTestServer server;
    JackToneClient tone;
};

// For a test file's __tsan_default_suppressions: the tone client reads and
// writes JACK port buffers that JACK orders between clients without any
// synchronisation ThreadSanitizer can see; libjack's own threads (the edges'
// process callbacks) are ordered with ours by libjack's semaphores, which it
// cannot see either; and both edges' watch threads log the lost server at once, where libsystemd
// opens its journal socket once behind an atomic of its own.
inline constexpr const char* jackPortBufferSuppressions = "race:rudodivo::testing::JackToneClient::process\n"
                                                          "thread:libjack.so\n"
                                                          "race:sd_journal_sendv\n";

// PortAudio's name for the JACK server's own device.
inline constexpr const char* jackSystemDevice = "JACK Audio Connection Kit:system";

}  // namespace rudodivo::testing
