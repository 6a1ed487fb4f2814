#pragma once

// The processors the engine's threads may run on: those of the calling
// thread's CPU affinity (taskset, a container's cpuset), else those online.
// The encode and inbound lanes are sized by it: lanes beyond these
// processors only add thread switches.

namespace rudodivo {

// At least 1.
int usableProcessors();

}  // namespace rudodivo
