#pragma once

// An audio input/output object without hardware: captured frames are
// injected by hand and rendered mixes are kept for inspection, so mixing code
// can be exercised in tests. Used from one thread at a time.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_stream_format.h"
#include "audio/platform_audio_io_providing.h"
#include "mix/mix_input.h"

namespace rudodivo {

class NullAudioIO final : public PlatformAudioIOProviding {
public:
    explicit NullAudioIO(AudioStreamFormat format) : format_(format) {}

    AudioStreamFormat format() const override { return format_; }

    // Queues one captured frame of `userID`.
    void injectCapture(std::string userID, std::vector<float> samples, bool isSilent);

    // Everything injected since the last drain, in injection order.
    std::vector<MixInput> drainCapturedInputs();

    // Replaces all rendered mixes with `mixes` (user name to samples).
    void submitRender(std::map<std::string, std::vector<float>> mixes);

    // The last submitted mix of `userID`, if any.
    std::optional<std::vector<float>> renderedMix(const std::string& userID) const;

private:
    AudioStreamFormat format_;
    std::vector<MixInput> pendingInputs_;
    std::map<std::string, std::vector<float>> renderedMixes_;
};

}  // namespace rudodivo
