#pragma once

// The JACK server's devices, read straight from libjack.
//
// PortAudio's own JACK host API cannot outlive its server: once the server
// is gone, stopping or closing its streams waits ten minutes for a process
// callback that never comes, and terminating the library fails an assertion
// (the process aborts). The edges therefore reach JACK through clients of
// their own, which close at once even after the server died, and PortAudio
// is kept off JACK altogether (disablePortAudioJack).
//
// Each JACK client that has audio ports is one device, named after the
// client: its output ports are the device's inputs, its input ports the
// device's outputs, in the server's port order. This program's own clients
// (named with ownClientPrefix) are not devices.
//
// Threads: any, under portAudioSetupMutex() after a PortAudioLibrary was
// made (which routes libjack's messages to the log); every listing opens a
// short-lived client of its own.

#include <string>
#include <string_view>
#include <vector>

#include "audio/port_audio_devices.h"

namespace rudodivo {

namespace JackDevices {

// The host API part of a JACK device's UID (the name PortAudio gives JACK).
inline constexpr std::string_view hostApiName = "JACK Audio Connection Kit";
// This program's own clients are named with this prefix: the edges'
// ("<prefix>in", "<prefix>out") and the device list's.
inline constexpr std::string_view ownClientPrefix = "rudodivo-";

// Every device of the running server; none without a server.
std::vector<PortAudioDevice> all();

// Makes PortAudio's JACK host API find no server. Call before every
// Pa_Initialize, under portAudioSetupMutex().
void disablePortAudioJack();

}  // namespace JackDevices

}  // namespace rudodivo
