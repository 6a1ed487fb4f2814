#pragma once

// Read-only views of a routing matrix's state that only tests need: each
// user's keys, trims, ducks, talk tails and signature, each channel's IFB
// duck, and the derived talker and listener tables. Values are copies; a
// user or channel the matrix does not know reads as absent.
//
//     EXPECT_EQ(RoutingInspector(matrix).talkMask("anna"), 1);
//
// Holds a reference to the matrix, which must outlive it; same thread rules
// as the matrix.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "mix/routing_state.h"

namespace rudodivo {

class RoutingMatrix;

class RoutingInspector {
public:
    explicit RoutingInspector(const RoutingMatrix& matrix) : matrix_(matrix) {}

    std::optional<std::uint16_t> talkMask(const std::string& user) const;
    std::optional<std::uint16_t> listenMask(const std::string& user) const;
    std::optional<std::vector<std::int8_t>> slotTrims(const std::string& user) const;
    bool echoBack(const std::string& user) const;
    std::optional<float> duckGain(const std::string& user) const;
    std::optional<float> privateDuckGain(const std::string& user) const;
    std::optional<float> privateDuckTarget(const std::string& user) const;
    std::optional<std::uint64_t> mixSignature(const std::string& user) const;
    std::set<Uuid> lastTalkChannels(const std::string& user) const;
    std::optional<std::string> lastPrivateTarget(const std::string& user) const;
    std::set<Uuid> talkerChannels(const std::string& user) const;
    std::map<Uuid, float> channelGains(const std::string& user) const;

    std::optional<float> ifbDuckGain(const Uuid& channel) const;
    std::set<Uuid> ifbActiveChannels() const;
    std::set<Uuid> ifbCaptureChannels() const;
    std::map<Uuid, std::set<std::string>> channelTalkers() const;
    std::map<Uuid, std::set<std::string>> channelListeners() const;
    // Every table derived from the users' settings, as text: a line per user
    // in slot order (name, place in name order, group, talk and heard channel
    // numbers, gains) and a line per channel (its talkers in list order).
    // Equal texts mean equal tables.
    std::string derivedTables() const;

private:
    const RoutingState& state() const;
    const RoutingState::User* user(const std::string& name) const;

    const RoutingMatrix& matrix_;
};

}  // namespace rudodivo
