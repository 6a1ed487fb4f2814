/*
 * Keeps injected frames and submitted mixes in memory, handing the frames out once and the mixes
 * as often as asked.
 */
#include "audio/null_audio_io.h"

#include <utility>

namespace rudodivo {

void NullAudioIO::injectCapture(std::string userID, std::vector<float> samples, bool isSilent)
{
    pendingInputs_.emplace_back(std::move(userID), std::move(samples), isSilent);
}

std::vector<MixInput> NullAudioIO::drainCapturedInputs()
{
    std::vector<MixInput> drained;
    // The swap leaves the queue empty, so a second drain without new injections returns nothing.
    drained.swap(pendingInputs_);
    return drained;
}

void NullAudioIO::submitRender(std::map<std::string, std::vector<float>> mixes)
{
    // A user missing from the newest map has no mix any more, even if an earlier one held it.
    renderedMixes_ = std::move(mixes);
}

std::optional<std::vector<float>> NullAudioIO::renderedMix(const std::string& userID) const
{
    const auto found = renderedMixes_.find(userID);
    if (found == renderedMixes_.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace rudodivo
