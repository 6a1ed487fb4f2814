/*
 * Runs one JACK client on behalf of an audio edge. open() registers the ports and callbacks,
 * start() activates the client and wires its ports to the device's, and from then on process()
 * hands each block to the owner's callback. The shutdown notice only sets serverLost_, which
 * running() reads; closeLocked() does the teardown and returns the object to its unopened state.
 * Opening, starting and closing share lock_, which the process thread does not take.
 */
#include "audio/jack_edge_client.h"

#include <jack/jack.h>

#include <string_view>

#include "audio/jack_devices.h"
#include "audio/jack_port_list.h"

namespace rudodivo {

JackEdgeClient::~JackEdgeClient()
{
    close();
}

bool JackEdgeClient::open(AudioEdgeRole role, const std::string& deviceName, int channels, BlockCallback callback,
                          void* context)
{
    const std::lock_guard guard(lock_);
    closeLocked();
    const bool input = role == AudioEdgeRole::input;
    const std::string clientName = std::string(JackDevices::ownClientPrefix) + (input ? "in" : "out");
    jack_status_t status{};
    client_ = jack_client_open(clientName.c_str(), static_cast<jack_options_t>(JackNoStartServer), &status);
    // Also reached with a valid client when channels is zero or negative, hence the closeLocked()
    // before returning.
    if (client_ == nullptr || channels <= 0) {
        closeLocked();
        return false;
    }
    role_ = role;
    deviceName_ = deviceName;
    callback_ = callback;
    context_ = context;
    sampleRate_ = jack_get_sample_rate(client_);
    for (int i = 0; i < channels; ++i) {
        const std::string portName = (input ? "in_" : "out_") + std::to_string(i);
        jack_port_t* port = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               input ? JackPortIsInput : JackPortIsOutput, 0);
        if (port == nullptr) {
            closeLocked();
            return false;
        }
        ports_.push_back(port);
    }
    // Sized here so that process() only overwrites entries and does not allocate on the real-time
    // thread.
    buffers_.assign(ports_.size(), nullptr);
    // JACK wants its callbacks set before activation, so this belongs here and not after
    // jack_activate() in start().
    jack_set_process_callback(client_, &JackEdgeClient::process, this);
    jack_on_shutdown(client_, &JackEdgeClient::shutdown, this);
    return true;
}

bool JackEdgeClient::start()
{
    const std::lock_guard guard(lock_);
    if (client_ == nullptr || jack_activate(client_) != 0) {
        return false;
    }
    // Set before the ports are connected, so that a close after a failed connection still
    // deactivates the client. A false return from here on leaves the client open until close().
    started_.store(true, std::memory_order_release);
    const bool input = role_ == AudioEdgeRole::input;
    // The device's ports that feed an input edge are outputs, and the reverse.
    const JackPortList devicePorts(
        jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, input ? JackPortIsOutput : JackPortIsInput));
    // The colon keeps device "system" from matching the ports of a client named "system2".
    const std::string prefix = deviceName_ + ":";
    size_t next = 0;
    for (const char** port = devicePorts.get(); port != nullptr && *port != nullptr && next < ports_.size(); ++port) {
        if (std::string_view(*port).substr(0, prefix.size()) != prefix) {
            continue;
        }
        const char* ours = jack_port_name(ports_[next++]);
        // jack_connect() takes the source first: for an input edge the device's port feeds ours,
        // so "system:capture_1" goes to in_0; for an output edge the order turns round.
        if ((input ? jack_connect(client_, *port, ours) : jack_connect(client_, ours, *port)) != 0) {
            return false;
        }
    }
    // False when the device offers fewer ports than were opened, for example 2 matches for 4 of
    // ours.
    return next == ports_.size();
}

bool JackEdgeClient::isOpen() const
{
    const std::lock_guard guard(lock_);
    return client_ != nullptr;
}

void JackEdgeClient::close()
{
    const std::lock_guard guard(lock_);
    closeLocked();
}

void JackEdgeClient::closeLocked()
{
    if (client_ != nullptr) {
        // Both return at once, with an error, when the server is gone.
        if (started_.load(std::memory_order_acquire)) {
            jack_deactivate(client_);
        }
        jack_client_close(client_);
        client_ = nullptr;
    }
    // The process callback uses these vectors and the callback pointer, so they are cleared only
    // after the client is closed.
    ports_.clear();
    buffers_.clear();
    callback_ = nullptr;
    context_ = nullptr;
    sampleRate_ = 0;
    started_.store(false, std::memory_order_release);
    serverLost_.store(false, std::memory_order_release);
}

int JackEdgeClient::process(unsigned frames, void* self)
{
    auto& client = *static_cast<JackEdgeClient*>(self);
    for (size_t i = 0; i < client.ports_.size(); ++i) {
        // Buffers are fetched anew for each block, because JACK does not promise the same address
        // from one cycle to the next.
        client.buffers_[i] = static_cast<float*>(jack_port_get_buffer(client.ports_[i], frames));
    }
    client.callback_(client.context_, client.buffers_.data(), static_cast<int>(client.buffers_.size()), frames);
    return 0;
}

void JackEdgeClient::shutdown(void* self)
{
    static_cast<JackEdgeClient*>(self)->serverLost_.store(true, std::memory_order_release);
}

}  // namespace rudodivo
