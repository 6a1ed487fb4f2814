/*
 * Sets up the matrix's control and tick parts over one shared state, and offers a tick that takes
 * and returns maps keyed by name or channel. That tick first creates the slots it needs, then
 * fills the tick's input, mixes and copies the results out.
 */
#include "mix/routing_matrix.h"

#include <algorithm>

namespace rudodivo {

RoutingMatrix::RoutingMatrix(RoutingSnapshot snapshot, bool hostedSourcesExclusive)
    : state_(std::make_unique<RoutingState>(std::move(snapshot), hostedSourcesExclusive)),
      control_(*state_),
      tick_(*state_)
{
    // The constructor does not pass through updated(), so the tick is brought in step with the
    // initial state here.
    tick_.prepare();
}

RoutingMatrix::RoutingMatrix(RoutingMatrix&&) noexcept = default;
RoutingMatrix& RoutingMatrix::operator=(RoutingMatrix&&) noexcept = default;
RoutingMatrix::~RoutingMatrix() = default;

int RoutingMatrix::userSlot(const std::string& user)
{
    // The lookup may add a user, so prepare() must follow before the slot is used for tick input.
    const int slot = control_.userSlot(user);
    tick_.prepare();
    return slot;
}

const std::string& RoutingMatrix::userName(int slot) const
{
    // The slot is not range-checked, and the reference points into the users vector, so adding a
    // user can invalidate it.
    return state_->users[static_cast<std::size_t>(slot)].name;
}

std::map<std::string, std::vector<float>>
RoutingMatrix::mixTick(const FrameMap& frames, const std::optional<std::unordered_set<std::string>>& keyed,
                       const ChannelFrameMap& ifbFrames, const ChannelFrameMap& bridgeFrames)
{
    // Slots are created before any input is set, because userSlot() runs prepare(). It also means
    // findUserSlot() below finds every name and can be dereferenced unchecked.
    for (const auto& [name, frame] : frames) {
        userSlot(name);
    }
    if (keyed) {
        for (const std::string& name : *keyed) {
            userSlot(name);
        }
    }
    beginTickInput();
    for (const auto& [name, frame] : frames) {
        float* out = senderFrame(*findUserSlot(name));
        // Missing samples of a short frame are silence.
        const std::size_t n = std::min(frame.size(), static_cast<std::size_t>(RoutingState::frameSamples));
        // With 960 samples per frame, 1000 samples lose the last 40, and 500 are followed by 460
        // zeros.
        std::copy(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n), out);
        std::fill(out + n, out + RoutingState::frameSamples, 0.0f);
        if (!keyed) {
            setKeyed(*findUserSlot(name));
        }
    }
    // A name listed here is marked keyed even when it has no entry in frames.
    if (keyed) {
        for (const std::string& name : *keyed) {
            setKeyed(*findUserSlot(name));
        }
    }
    // The result is ignored, so a frame for an unknown channel is dropped without notice.
    for (const auto& [channel, frame] : ifbFrames) {
        setIFBFrame(channel, frame);
    }
    for (const auto& [channel, frame] : bridgeFrames) {
        setBridgeFrame(channel, frame);
    }
    mixTick();
    std::map<std::string, std::vector<float>> result;
    for (const ListenerMix& mix : listenerMixes()) {
        // The samples are copied because the mix points to storage whose contents are only
        // promised until the matrix next changes.
        result[userName(mix.userSlot)].assign(mix.samples, mix.samples + RoutingState::frameSamples);
    }
    return result;
}

}  // namespace rudodivo
