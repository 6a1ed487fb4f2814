/*
 * Answers questions about a routing matrix's current state by user name or channel id, and changes
 * nothing in it. A query goes through state() to the matrix's own RoutingState, finds the user or
 * channel there, and turns internal indexes and bit sets back into names and ids. Nothing is
 * cached, so a result shows the state at the moment of the call. No lock is taken here: the caller
 * must keep the state from changing while a query runs.
 */
#include "mix/routing_inspector.h"

#include <sstream>

#include "mix/routing_matrix.h"

namespace rudodivo {

namespace {

// Empty has two meanings here: the user is unknown, or is known but has no value in that field.
// Callers can't tell the two apart.
template <class T>
std::optional<T> fieldOf(const RoutingState::User* user, std::optional<T> RoutingState::User::*field)
{
    return user ? user->*field : std::nullopt;
}

}  // namespace

const RoutingState& RoutingInspector::state() const
{
    return *matrix_.state_;
}

const RoutingState::User* RoutingInspector::user(const std::string& name) const
{
    return state().findUser(name);
}

std::optional<std::uint16_t> RoutingInspector::talkMask(const std::string& name) const
{
    return fieldOf(user(name), &RoutingState::User::talkMask);
}

std::optional<std::uint16_t> RoutingInspector::listenMask(const std::string& name) const
{
    return fieldOf(user(name), &RoutingState::User::listenMask);
}

std::optional<std::vector<std::int8_t>> RoutingInspector::slotTrims(const std::string& name) const
{
    return fieldOf(user(name), &RoutingState::User::slotTrims);
}

// An unknown user reads as false, the same as one with echo back off.
bool RoutingInspector::echoBack(const std::string& name) const
{
    const RoutingState::User* found = user(name);
    return found != nullptr && found->echoBack;
}

std::optional<float> RoutingInspector::duckGain(const std::string& name) const
{
    return fieldOf(user(name), &RoutingState::User::duckGain);
}

std::optional<float> RoutingInspector::privateDuckGain(const std::string& name) const
{
    return fieldOf(user(name), &RoutingState::User::privateDuckGain);
}

std::optional<float> RoutingInspector::privateDuckTarget(const std::string& name) const
{
    return fieldOf(user(name), &RoutingState::User::privateDuckTarget);
}

std::optional<std::uint64_t> RoutingInspector::mixSignature(const std::string& name) const
{
    return fieldOf(user(name), &RoutingState::User::signature);
}

std::set<Uuid> RoutingInspector::lastTalkChannels(const std::string& name) const
{
    const RoutingState::User* found = user(name);
    return found ? state().channelSet(found->lastTalk) : std::set<Uuid>{};
}

std::optional<std::string> RoutingInspector::lastPrivateTarget(const std::string& name) const
{
    const RoutingState::User* found = user(name);
    // A negative index means no private target. It must be ruled out before the cast below, which
    // would turn -1 into a huge index.
    if (found == nullptr || found->lastPrivateTarget < 0) {
        return std::nullopt;
    }
    return state().users[static_cast<std::size_t>(found->lastPrivateTarget)].name;
}

std::set<Uuid> RoutingInspector::talkerChannels(const std::string& name) const
{
    const RoutingState::User* found = user(name);
    return found ? state().channelSet(found->talker) : std::set<Uuid>{};
}

std::map<Uuid, float> RoutingInspector::channelGains(const std::string& name) const
{
    std::map<Uuid, float> result;
    if (const RoutingState::User* found = user(name)) {
        // Gains are stored as pairs of channel index and gain; the index is swapped for the
        // channel's id, as indexes mean nothing outside the state.
        for (const auto& [c, gain] : found->gains) {
            result[state().channels[static_cast<std::size_t>(c)].id] = gain;
        }
    }
    return result;
}

// Empty for an unknown channel as well as for a known one that holds no duck gain.
std::optional<float> RoutingInspector::ifbDuckGain(const Uuid& channel) const
{
    const int c = state().channelIndex(channel);
    return c < 0 ? std::nullopt : state().channels[static_cast<std::size_t>(c)].ifbDuckGain;
}

std::set<Uuid> RoutingInspector::ifbActiveChannels() const
{
    return state().channelsFlagged(&RoutingState::Channel::ifbActive);
}

std::set<Uuid> RoutingInspector::ifbCaptureChannels() const
{
    return state().channelsFlagged(&RoutingState::Channel::ifbCapture);
}

std::map<Uuid, std::set<std::string>> RoutingInspector::channelTalkers() const
{
    return state().channelTalkers();
}

// Writes one line per user in slot order, then one per channel, so that two states can be compared
// as text. A user line may read "anna rank 0 group 1 talks 0 2 hears 1 gains 1=0.5", with channels
// given by index. Gains print with the stream's default six significant digits, so smaller
// differences don't show.
std::string RoutingInspector::derivedTables() const
{
    // Each number brings its own leading space, so an empty set leaves just the label.
    const auto channelNumbers = [this](const RoutingState::Bits& bits) {
        std::string text;
        for (std::size_t c = 0; c < state().channels.size(); ++c) {
            if (routingbits::testBit(bits, static_cast<int>(c))) {
                text += " " + std::to_string(c);
            }
        }
        return text;
    };
    std::ostringstream out;
    for (const RoutingState::User& u : state().users) {
        out << u.name << " rank " << u.nameRank << " group " << u.group << " talks" << channelNumbers(u.talker)
            << " hears" << channelNumbers(u.heard) << " gains";
        for (const auto& [c, gain] : u.gains) {
            out << " " << c << "=" << gain;
        }
        out << "\n";
    }
    for (std::size_t c = 0; c < state().channels.size(); ++c) {
        out << "channel " << c << " talkers";
        // Printed in stored order, not sorted, so lists with the same talkers in a different order
        // give different text.
        for (const int t : state().channels[c].talkers) {
            out << " " << state().users[static_cast<std::size_t>(t)].name;
        }
        out << "\n";
    }
    return out.str();
}

// Turns the users' heard bits round into listeners per channel. A channel gets its entry with its
// first listener, so channels nobody hears are absent.
std::map<Uuid, std::set<std::string>> RoutingInspector::channelListeners() const
{
    std::map<Uuid, std::set<std::string>> result;
    for (const RoutingState::User& listener : state().users) {
        for (std::size_t c = 0; c < state().channels.size(); ++c) {
            if (routingbits::testBit(listener.heard, static_cast<int>(c))) {
                result[state().channels[c].id].insert(listener.name);
            }
        }
    }
    return result;
}

}  // namespace rudodivo
