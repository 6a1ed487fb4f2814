/*
 * Turns one user-state packet into a list of actions for the caller to carry out. handleUserState
 * first finds the authenticated session, reads the fields and settles alert standby, which either
 * ends the handling or lets it go on. It then decides whether the packet's configuration epoch is
 * acceptable, and UserStateTranslation appends actions step by step to one shared list. The order
 * of those steps is the order of the actions, and a refused user command or password change stops
 * the steps that follow.
 */
#include "engine/media_dispatch_engine.h"

#include <algorithm>
#include <exception>

#include "base/utf8.h"
#include "engine/user_state_fields.h"

namespace rudodivo {
namespace {

namespace Tag = MediaDispatcher::TLVTag;
using namespace DispatchAction;

// Console slots per user state; trims and volumes come as one byte per slot.
constexpr size_t slotCount = 10;
// Trim bytes are half decibels plus 40, capped at 64 (+12 dB).
constexpr int trimByteCeiling = 64;
// Volume bytes are attenuations in half decibels, capped at 48 (-24 dB).
constexpr int volumeByteCeiling = 48;
// Private-talk duck depth in decibels.
constexpr int maxPrivateDuckDB = 24;
// Feed indexes at or above this unsubscribe (noFeedIndex among them).
constexpr uint16_t feedIndexLimit = 128;

// Gives the slot levels in half decibels. Trims win over volumes, and a field counts only with
// exactly slotCount bytes, so trims of a wrong size fall back to volumes. Trim byte 40 gives 0,
// byte 0 gives -40 (-20 dB) and byte 70 is capped to 64, giving +24.
std::optional<std::vector<int8_t>> slotTrims(const UserStateFields& fields)
{
    const auto trims = fields.value(Tag::slotTrims);
    if (trims && trims->size() == slotCount) {
        std::vector<int8_t> halfDB;
        for (uint8_t b : *trims)
            halfDB.push_back(static_cast<int8_t>(std::min<int>(b, trimByteCeiling) - 40));
        return halfDB;
    }
    // Volumes can only lower a slot: byte 0 gives 0, byte 12 gives -12 (-6 dB).
    const auto volumes = fields.value(Tag::slotVolumes);
    if (volumes && volumes->size() == slotCount) {
        std::vector<int8_t> halfDB;
        for (uint8_t b : *volumes)
            halfDB.push_back(static_cast<int8_t>(-std::min<int>(b, volumeByteCeiling)));
        return halfDB;
    }
    return std::nullopt;
}

bool hasEpochBoundCommand(const UserStateFields& fields)
{
    // Tests presence, not value, so a talk flag of 0 counts too. Trims and volumes count at any
    // size, even one that slotTrims later ignores, while the 16-bit fields count only when they
    // are 2 bytes long.
    return fields.byte(Tag::talk) || fields.u16(Tag::talkMask) || fields.u16(Tag::listenMask) ||
           fields.value(Tag::slotTrims) || fields.value(Tag::slotVolumes) || fields.u16(Tag::groupIndex);
}

// The commands of one user-state packet from an active session, appended in
// the order the console's state is meant to change. A step returns false
// when a refused admin command ends the packet.
class UserStateTranslation {
public:
    // Keeps references to everything except the epoch, so the session, fields, registry and action
    // list must outlive this object.
    UserStateTranslation(const Session& session, const UserStateFields& fields, std::optional<uint64_t> epoch,
                         const SessionRegistry& registry, MediaDispatchEngine::Actions& out)
        : session_(session), fields_(fields), epoch_(epoch), registry_(registry), out_(out)
    {
    }

    void talk()
    {
        if (!epoch_)
            return;
        // The slot mask takes precedence, and the plain flag is used only when no well-formed mask
        // is present. One packet therefore never yields both actions.
        if (const auto mask = fields_.u16(Tag::talkMask)) {
            out_.emplace_back(SetTalkSlots{user(), *mask, *epoch_});
        } else if (const auto flag = fields_.byte(Tag::talk)) {
            out_.emplace_back(SetTalk{user(), *flag != 0, *epoch_});
        }
    }

    void echoBack()
    {
        // Not tied to the epoch, so it is obeyed even when the talk and listen commands of the
        // same packet are dropped.
        if (const auto flag = fields_.byte(Tag::echoBack))
            out_.emplace_back(SetEchoBack{user(), *flag != 0});
    }

    void listenTrimsAndGroup()
    {
        if (!epoch_)
            return;
        if (const auto mask = fields_.u16(Tag::listenMask))
            out_.emplace_back(SetListenSlots{user(), *mask, *epoch_});
        if (auto trims = slotTrims(fields_))
            out_.emplace_back(SetSlotTrims{user(), std::move(*trims), *epoch_});
        if (const auto index = fields_.u16(Tag::groupIndex))
            out_.emplace_back(SetGroup{user(), *index, *epoch_});
    }

    void privateTalk()
    {
        // An empty text becomes an action without a target, whereas an absent field leaves private
        // talk untouched.
        if (auto target = fields_.text(Tag::privateTalkTarget)) {
            out_.emplace_back(SetPrivateTalk{user(), target->empty() ? std::nullopt : std::move(target)});
        }
        if (const auto depth = fields_.byte(Tag::privateDuckDB)) {
            out_.emplace_back(SetPrivateDuck{user(), std::min<int>(*depth, maxPrivateDuckDB)});
        }
    }

    void feed()
    {
        const auto index = fields_.u16(Tag::feedIndex);
        if (!index)
            return;
        // Stays empty for indexes from 128 up, and the action is still sent so that the feed ends:
        // 127 subscribes, 128 does not.
        std::optional<int> subscribed;
        if (*index < feedIndexLimit)
            subscribed = *index;
        out_.emplace_back(SetFeed{user(), session_.sessionID, subscribed});
    }

    // A refused unlatch-all or alert-all does not end the packet.
    void adminCommand()
    {
        // Unknown command bytes are dropped before the permission check, so they cause no refusal.
        const auto command = fields_.byte(Tag::adminCommand);
        const auto known = command ? MediaDispatcher::adminCommandFromRaw(*command) : std::nullopt;
        if (!known)
            return;
        if (!authorised())
            return;
        // Every known command other than unlatchAll takes the alert branch, so a further command
        // needs a branch of its own here.
        if (*known == MediaDispatcher::AdminCommand::unlatchAll) {
            out_.emplace_back(AdminUnlatchAll{adminOrigin()});
        } else {
            out_.emplace_back(AdminAlertAll{adminOrigin()});
        }
    }

    // Byte 0 is the command, byte 1 its parameter and the rest the target user. False means
    // refused; a field that is absent, too short or unknown returns true, so the packet goes on.
    bool adminUserCommand()
    {
        const auto value = fields_.value(Tag::adminUserCommand);
        if (!value || value->size() < 2)
            return true;
        const auto command = MediaDispatcher::adminUserCommandFromRaw((*value)[0]);
        if (!command)
            return true;
        if (!authorised())
            return false;
        // The parameter is signed: byte 0xF6 is read as -10.
        const int param = static_cast<int8_t>((*value)[1]);
        std::string target = repairedUtf8(value->subspan(2));
        if (!target.empty())
            out_.emplace_back(AdminUserCommand{adminOrigin(), std::move(target), *command, param});
        return true;
    }

    bool adminUserPassword()
    {
        const auto value = fields_.value(Tag::adminUserPassword);
        if (!value || value->empty())
            return true;
        // Refused before anything else of the field is read.
        if (!authorised())
            return false;
        // The first byte is the length of the name in bytes, and whatever follows the name is the
        // password. With a length of 3 and 10 bytes after it, the name takes 3 and the password 7.
        const size_t nameBytes = (*value)[0];
        const std::span<const uint8_t> rest = value->subspan(1);
        // A name length running past the field drops this command only; without the check, first()
        // would be called beyond the end of the span.
        if (rest.size() < nameBytes)
            return true;
        std::string target = repairedUtf8(rest.first(nameBytes));
        if (target.empty())
            return true;
        out_.emplace_back(AdminSetPassword{adminOrigin(), std::move(target), repairedUtf8(rest.subspan(nameBytes))});
        return true;
    }

    void pushToken()
    {
        const auto value = fields_.value(Tag::pushToken);
        if (!value || value->size() < 2)
            return;
        const auto platform = MediaDispatcher::pushPlatformFromRaw((*value)[0]);
        if (!platform)
            return;
        // The size limit applies to the repaired text, since that is what the action carries and
        // repair can change the length.
        std::string token = repairedUtf8(value->subspan(1));
        if (token.empty() || token.size() > MediaDispatcher::maxPushTokenBytes)
            return;
        out_.emplace_back(RegisterPushToken{sessionOrigin(), *platform, std::move(token)});
    }

    void alertUser()
    {
        auto target = fields_.text(Tag::alertUser);
        // An alert addressed to the sender's own username is dropped.
        if (!target || target->empty() || *target == session_.username)
            return;
        out_.emplace_back(AlertUser{sessionOrigin(), std::move(*target)});
    }

private:
    std::string user() const { return session_.username; }
    AdminCommandOrigin adminOrigin() const { return {session_.username, session_.sessionID}; }
    SessionCommandOrigin sessionOrigin() const { return {session_.username, session_.sessionID}; }
    // Appends adminCommandRefused when the session may not give admin commands.
    bool authorised()
    {
        // Asked anew for each command, so a packet with both a refused alert-all and a refused
        // user command yields two refusals.
        if (registry_.authorizesAdminCommand(adminOrigin()))
            return true;
        out_.emplace_back(AdminCommandRefused{user()});
        return false;
    }

    const Session& session_;
    const UserStateFields& fields_;
    std::optional<uint64_t> epoch_;  // set when epoch-bound commands may be obeyed
    const SessionRegistry& registry_;
    MediaDispatchEngine::Actions& out_;
};

}  // namespace

MediaDispatchEngine::Actions MediaDispatchEngine::handleUserState(std::span<const uint8_t> payload,
                                                                  const PacketHeader& header, std::string_view from,
                                                                  double arrivalSeconds)
{
    // Held by value, so the name and ID stay usable while the session containers change below.
    const std::optional<Session> session = authenticatedSession(header.sessionID, from, arrivalSeconds);
    if (!session)
        return {};
    std::optional<UserStateFields> fields;
    try {
        fields.emplace(UserStateFields::read(payload));
    } catch (const std::exception&) {
        ++stats_.parseDrops;
        return {};
    }
    const std::optional<bool> standby = fields->exactFlag(Tag::alertStandby);
    // An alert-standby session takes one command only: leaving standby.
    if (isInAlertStandby(session->sessionID)) {
        // Comparing the optional with false holds only for a flag that is present and 0; an absent
        // or malformed flag matches neither this test nor the one for true.
        if (standby == false)
            return logout(session->sessionID);
        return {};
    }
    // Entering standby comes before the commands, so everything else in the packet is ignored. The
    // session's flag, the active set with its version and the registry must all change together.
    if (standby == true) {
        sessions_.at(session->sessionID).alertStandby = true;
        activeSessions_.erase(session->sessionID);
        ++activeSessionsVersion_;
        registry_.enterAlertStandby(session->sessionID);
        Actions actions;
        actions.emplace_back(SessionEnteredAlertStandby{session->username, session->sessionID});
        return actions;
    }

    std::optional<uint64_t> epoch;
    if (hasEpochBoundCommand(*fields)) {
        // A missing, malformed or unaccepted epoch adds one drop per packet, however many bound
        // commands it holds. The other commands still run.
        const std::optional<uint64_t> named = fields->u64(Tag::configEpoch);
        if (named && acceptsConfigEpoch(*named)) {
            epoch = named;
        } else {
            ++stats_.configEpochDrops;
        }
    }
    Actions actions;
    UserStateTranslation step(*session, *fields, epoch, registry_, actions);
    step.talk();
    step.echoBack();
    step.listenTrimsAndGroup();
    step.privateTalk();
    step.feed();
    step.adminCommand();
    // The password is not looked at once the user command is refused. The actions gathered so far,
    // the refusal included, are still returned.
    if (!step.adminUserCommand() || !step.adminUserPassword())
        return actions;
    step.pushToken();
    step.alertUser();
    return actions;
}

}  // namespace rudodivo
