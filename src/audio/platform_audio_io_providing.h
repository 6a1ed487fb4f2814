#pragma once

// What every audio input/output object tells about itself.

#include "audio/audio_stream_format.h"

namespace rudodivo {

class PlatformAudioIOProviding {
public:
    virtual ~PlatformAudioIOProviding() = default;
    virtual AudioStreamFormat format() const = 0;
};

}  // namespace rudodivo
