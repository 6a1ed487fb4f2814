#pragma once

// DNS-SD error codes (DNSServiceErrorType) as the advertisement reports them,
// and their mapping from Avahi's errors.

#include <cstdint>

namespace rudodivo {

namespace DNSServiceError {
inline constexpr int32_t noError = 0;
inline constexpr int32_t unknown = -65537;
inline constexpr int32_t noSuchName = -65538;
inline constexpr int32_t noMemory = -65539;
inline constexpr int32_t badParam = -65540;
inline constexpr int32_t badReference = -65541;
inline constexpr int32_t badState = -65542;
inline constexpr int32_t badFlags = -65543;
inline constexpr int32_t unsupported = -65544;
inline constexpr int32_t notInitialized = -65545;
inline constexpr int32_t alreadyRegistered = -65547;
inline constexpr int32_t nameConflict = -65548;
inline constexpr int32_t invalid = -65549;
inline constexpr int32_t incompatible = -65551;
inline constexpr int32_t badInterfaceIndex = -65552;
inline constexpr int32_t refused = -65553;
inline constexpr int32_t noRouter = -65566;
inline constexpr int32_t serviceNotRunning = -65563;
inline constexpr int32_t timeout = -65568;
}  // namespace DNSServiceError

// The DNS-SD code for an Avahi error (AVAHI_OK gives 0; an error without a
// closer match gives unknown).
int32_t dnsServiceErrorFromAvahi(int avahiError);

}  // namespace rudodivo
