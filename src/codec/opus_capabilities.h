#pragma once

#include <opus/opus.h>

// libopus releases with deep redundancy (DRED) define its control request;
// older ones (such as 1.3) have neither the request nor the DRED functions.
#if defined(OPUS_SET_DRED_DURATION_REQUEST)
#define RUDODIVO_OPUS_HAS_DRED 1
#else
#define RUDODIVO_OPUS_HAS_DRED 0
#endif

namespace rudodivo {

// Whether the libopus this was built against offers the deep-redundancy API.
// Without it the deep-redundancy objects cannot be created and the encoder's
// duration setter fails with OPUS_UNIMPLEMENTED.
inline constexpr bool opusHasDeepRedundancy = RUDODIVO_OPUS_HAS_DRED != 0;

}  // namespace rudodivo
