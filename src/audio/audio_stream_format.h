#pragma once

// The two figures that describe a stream of audio frames.

#include <cstdint>

namespace rudodivo {

struct AudioStreamFormat {
    double sampleRate = 0;  // frames per second
    int32_t channelCount = 0;

    AudioStreamFormat() = default;
    AudioStreamFormat(double sampleRate_, int32_t channelCount_) : sampleRate(sampleRate_), channelCount(channelCount_)
    {
    }

    friend bool operator==(const AudioStreamFormat&, const AudioStreamFormat&) = default;
};

}  // namespace rudodivo
