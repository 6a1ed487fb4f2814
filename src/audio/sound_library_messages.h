#pragma once

// ALSA and the JACK client library print their own diagnostics to standard
// error: every device probe on a machine without a sound card, and every
// attempt to reach a JACK server that is not running, adds lines a console
// operator would read as faults. These handlers route those messages to the
// log at debug level (category "audio") instead, where a developer still
// finds them.

namespace rudodivo {

// Installs the handlers. Call before each PortAudio initialisation (the JACK
// host API installs a handler of its own once it has a server); any thread,
// under the PortAudio set-up lock.
void routeSoundLibraryMessagesToLog();

}  // namespace rudodivo
