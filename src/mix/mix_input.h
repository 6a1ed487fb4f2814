#pragma once

// One talker's frame as handed to a mix-minus: who it is, its 960 samples,
// and whether it is silent (left out of the sum).

#include <string>
#include <utility>
#include <vector>

namespace rudodivo {

struct MixInput {
    std::string userID;
    std::vector<float> samples;
    bool isSilent = false;

    MixInput() = default;
    MixInput(std::string userID_, std::vector<float> samples_, bool isSilent_)
        : userID(std::move(userID_)), samples(std::move(samples_)), isSilent(isSilent_)
    {
    }

    friend bool operator==(const MixInput&, const MixInput&) = default;
};

}  // namespace rudodivo
