#pragma once

namespace rudodivo::link {

// Whether this processor has AES instructions (x86-64: the AES-NI CPUID
// bit; arm64: the AES hardware capability). Worked out once per process,
// on first use, under one-time initialisation; any thread.
bool hardwareAESAvailable() noexcept;

}  // namespace rudodivo::link
