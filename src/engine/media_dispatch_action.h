#pragma once

// What the media dispatcher asks its owner to do: one value per thing to
// send, to hand to a session's inbound lane, to change in the mix, or to
// report. The dispatcher returns lists of these and does nothing itself; the
// owner's action executor carries them out, in order, after the dispatcher
// has returned (with the network lock released).
//
// Addresses are peer address texts of the wire (net/peer_address.h); times
// are seconds of the engine clock.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accounts/session.h"
#include "base/push_platform.h"
#include "packet/media_dispatcher.h"

namespace rudodivo::DispatchAction {

// The user name a media action carries, shared with the dispatcher's record
// of the session: copying it, once per received frame, allocates nothing
// however long the name. Compares and prints as its text.
class SharedUserName {
public:
    SharedUserName() = default;
    SharedUserName(std::string name) : text_(std::make_shared<const std::string>(std::move(name))) {}
    SharedUserName(const char* name) : SharedUserName(std::string(name)) {}

    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    operator std::string_view() const { return view(); }
    friend bool operator==(const SharedUserName& a, const SharedUserName& b) { return a.view() == b.view(); }

private:
    std::shared_ptr<const std::string> text_;
};

// Send the datagram to the address through the wire.
struct Send {
    std::vector<uint8_t> datagram;
    std::string to;
    friend bool operator==(const Send&, const Send&) = default;
};
// Hand a console's FEC parity payload to the session's inbound lane.
struct FecUplinkParity {
    SharedUserName user;
    uint64_t sessionID = 0;
    std::vector<uint8_t> payload;
    double arrivalSeconds = 0;
    friend bool operator==(const FecUplinkParity&, const FecUplinkParity&) = default;
};
// Hand one Opus frame to the session's inbound lane; `position` is the
// frame's first sample at 48 kHz.
struct EnqueueAudio {
    SharedUserName user;
    uint64_t sessionID = 0;
    std::vector<uint8_t> opus;
    int64_t position = 0;
    double arrivalSeconds = 0;
    bool keyed = false;
    friend bool operator==(const EnqueueAudio&, const EnqueueAudio&) = default;
};
// A session has started: set up its media state and report it.
struct SessionStarted {
    std::string user;
    uint64_t sessionID = 0;
    friend bool operator==(const SessionStarted&, const SessionStarted&) = default;
};
// A session has ended: take its media state down.
struct SessionEnded {
    std::string user;
    uint64_t sessionID = 0;
    friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
};
struct SessionEnteredAlertStandby {
    std::string user;
    uint64_t sessionID = 0;
    friend bool operator==(const SessionEnteredAlertStandby&, const SessionEnteredAlertStandby&) = default;
};
struct AlertStandbyEnded {
    std::string user;
    uint64_t sessionID = 0;
    friend bool operator==(const AlertStandbyEnded&, const AlertStandbyEnded&) = default;
};
struct SetTalk {
    std::string user;
    bool enabled = false;
    uint64_t configEpoch = 0;
    friend bool operator==(const SetTalk&, const SetTalk&) = default;
};
struct SetEchoBack {
    std::string user;
    bool enabled = false;
    friend bool operator==(const SetEchoBack&, const SetEchoBack&) = default;
};
// The console slots the user talks to, one bit per slot.
struct SetTalkSlots {
    std::string user;
    uint16_t mask = 0;
    uint64_t configEpoch = 0;
    friend bool operator==(const SetTalkSlots&, const SetTalkSlots&) = default;
};
struct SetListenSlots {
    std::string user;
    uint16_t mask = 0;
    uint64_t configEpoch = 0;
    friend bool operator==(const SetListenSlots&, const SetListenSlots&) = default;
};
// One trim per console slot, in half decibels.
struct SetSlotTrims {
    std::string user;
    std::vector<int8_t> halfDB;
    uint64_t configEpoch = 0;
    friend bool operator==(const SetSlotTrims&, const SetSlotTrims&) = default;
};
// The group (console layout) the user works in, by index.
struct SetGroup {
    std::string user;
    int index = 0;
    uint64_t configEpoch = 0;
    friend bool operator==(const SetGroup&, const SetGroup&) = default;
};
// Private talk to a user, or none.
struct SetPrivateTalk {
    std::string user;
    std::optional<std::string> target;
    friend bool operator==(const SetPrivateTalk&, const SetPrivateTalk&) = default;
};
// The depth of the duck under private talk, 0 to 24 dB.
struct SetPrivateDuck {
    std::string user;
    int depthDB = 0;
    friend bool operator==(const SetPrivateDuck&, const SetPrivateDuck&) = default;
};
// Subscribe to program feed `index`, or to none.
struct SetFeed {
    std::string user;
    uint64_t sessionID = 0;
    std::optional<int> index;
    friend bool operator==(const SetFeed&, const SetFeed&) = default;
};
struct AdminUnlatchAll {
    AdminCommandOrigin origin;
    friend bool operator==(const AdminUnlatchAll&, const AdminUnlatchAll&) = default;
};
struct AdminAlertAll {
    AdminCommandOrigin origin;
    friend bool operator==(const AdminAlertAll&, const AdminAlertAll&) = default;
};
// An admin's command to one user; `param` is the command's signed byte.
struct AdminUserCommand {
    AdminCommandOrigin origin;
    std::string target;
    MediaDispatcher::AdminUserCommand command = MediaDispatcher::AdminUserCommand::unlatchUser;
    int param = 0;
    friend bool operator==(const AdminUserCommand&, const AdminUserCommand&) = default;
};
// An admin sets a user's password. Carries a secret: every text form of this
// action shows "<redacted>" in its place.
struct AdminSetPassword {
    AdminCommandOrigin origin;
    std::string target;
    std::string password;
    friend bool operator==(const AdminSetPassword&, const AdminSetPassword&) = default;
};
// A console registers its push token; the executor checks the right.
struct RegisterPushToken {
    SessionCommandOrigin origin;
    MediaDispatcher::PushPlatform platform = MediaDispatcher::PushPlatform::apnsIOSProduction;
    std::string token;
    friend bool operator==(const RegisterPushToken&, const RegisterPushToken&) = default;
};
// Alert one other user.
struct AlertUser {
    SessionCommandOrigin origin;
    std::string target;
    friend bool operator==(const AlertUser&, const AlertUser&) = default;
};
// An admin command came from a session without admin rights.
struct AdminCommandRefused {
    std::string user;
    friend bool operator==(const AdminCommandRefused&, const AdminCommandRefused&) = default;
};
// Raise the login-rejected event.
struct LoginRejected {
    std::string username;
    std::string reason;
    friend bool operator==(const LoginRejected&, const LoginRejected&) = default;
};

}  // namespace rudodivo::DispatchAction

namespace rudodivo {

// The 24 actions, in this order.
using MediaDispatchAction =
    std::variant<DispatchAction::Send, DispatchAction::FecUplinkParity, DispatchAction::EnqueueAudio,
                 DispatchAction::SessionStarted, DispatchAction::SessionEnded,
                 DispatchAction::SessionEnteredAlertStandby, DispatchAction::AlertStandbyEnded, DispatchAction::SetTalk,
                 DispatchAction::SetEchoBack, DispatchAction::SetTalkSlots, DispatchAction::SetListenSlots,
                 DispatchAction::SetSlotTrims, DispatchAction::SetGroup, DispatchAction::SetPrivateTalk,
                 DispatchAction::SetPrivateDuck, DispatchAction::SetFeed, DispatchAction::AdminUnlatchAll,
                 DispatchAction::AdminAlertAll, DispatchAction::AdminUserCommand, DispatchAction::AdminSetPassword,
                 DispatchAction::RegisterPushToken, DispatchAction::AlertUser, DispatchAction::AdminCommandRefused,
                 DispatchAction::LoginRejected>;

// A one-line text form for logs, tests and tools, e.g.
// `sessionStarted(user: "anna", sessionID: 1)`. A datagram shows its length
// only; a password shows as "<redacted>".
std::string describe(const MediaDispatchAction& action);

}  // namespace rudodivo

namespace rudodivo::DispatchAction {
// Found by argument lookup for the variant: printers (GoogleTest among them)
// get the redacted text form.
inline void PrintTo(const MediaDispatchAction& action, std::ostream* out)
{
    *out << describe(action);
}
}  // namespace rudodivo::DispatchAction
