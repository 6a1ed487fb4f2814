/*
 * Carries admin commands from engine events to an outcome, with one active attempt at a time.
 * enqueue() turns an event into a pending intent, next() moves the oldest intent into active_ with
 * its JSON body fixed and hands out the request, and receive() records the reply on that attempt.
 * Later next() calls retry, wait for the committed revision or finish the command. Nothing here
 * runs by itself, so expiry and retries take effect only when the owner calls next() again.
 */
#include "cloud/cloud_admin_command_queue.h"

#include <nlohmann/json.hpp>

#include "cloud/cloud_command_rules.h"

namespace rudodivo {
namespace {

namespace Rules = CloudCommandRules;

// The command name of a user-setting command the cloud takes; none for the
// others (unlatch and kick act on live sessions only).
std::optional<std::string> adminCommandName(MediaDispatcher::AdminUserCommand command)
{
    using Command = MediaDispatcher::AdminUserCommand;
    switch (command) {
    case Command::setMicTrim:
        return "setMicTrim";
    case Command::setSettingsLock:
        return "setSettingsLock";
    case Command::setChannelsLock:
        return "setChannelsLock";
    case Command::setDisabled:
        return "setDisabled";
    case Command::unlatchUser:
    case Command::kickUser:
        break;
    }
    return std::nullopt;
}

// UTF-16 code units of UTF-8 text: two for each four-byte sequence, one for
// every other sequence (continuation bytes add nothing).
std::size_t utf16Units(const std::string& text)
{
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The mask keeps the top two bits, which are 10 in a continuation byte, so C3 A9 counts
        // once.
        if ((byte & 0xC0) == 0x80)
            continue;
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool sameAdminSubject(const CloudAdminCommandQueue::Intent& a, const CloudAdminCommandQueue::Intent& b)
{
    return a.origin == b.origin && a.target == b.target && a.command == b.command;
}

std::optional<CloudAdminCommandQueue::Intent> adminIntent(const MediaServerEvent& event, int64_t now)
{
    if (const auto* config = std::get_if<ServerEvent::AdminUserConfig>(&event)) {
        std::optional<std::string> name = adminCommandName(config->command);
        if (!name)
            return std::nullopt;
        return CloudAdminCommandQueue::Intent{Rules::newCommandID(), config->target,         std::move(*name),
                                              config->origin,        int64_t{config->param}, now};
    }
    if (const auto* password = std::get_if<ServerEvent::AdminUserPassword>(&event)) {
        // Measured in UTF-16 units, not bytes: 32 four-byte characters are 128 bytes but exactly
        // 64 units and pass, while a 33rd makes 66 units and is refused.
        if (password->password.empty() || utf16Units(password->password) > CloudAdminCommandQueue::maxPasswordUnits)
            return std::nullopt;
        return CloudAdminCommandQueue::Intent{Rules::newCommandID(), password->target,   "setPassword",
                                              password->origin,      password->password, now};
    }
    return std::nullopt;
}

CloudCommandFinished adminFinished(const char* message)
{
    return {message};
}

}  // namespace

CloudAdminCommandQueue::CloudAdminCommandQueue(std::string productionID, std::string boxID)
    : productionID_(std::move(productionID)), boxID_(std::move(boxID))
{
}

bool CloudAdminCommandQueue::takes(const MediaServerEvent& event)
{
    if (const auto* config = std::get_if<ServerEvent::AdminUserConfig>(&event))
        return adminCommandName(config->command).has_value();
    // An empty or overlong password still passes here and is refused by enqueue(), which lets the
    // driver log the refusal.
    return std::holds_alternative<ServerEvent::AdminUserPassword>(event);
}

bool CloudAdminCommandQueue::enqueue(const MediaServerEvent& event, int64_t now)
{
    std::optional<Intent> intent = adminIntent(event, now);
    if (!intent)
        return false;
    // A newer value of the same setting from the same session replaces the
    // one still waiting; password changes are each kept.
    if (!pending_.empty() && intent->command != "setPassword" && sameAdminSubject(pending_.back(), *intent)) {
        // The replacement brings its own id and issue time, so the lifetime starts over. It
        // precedes the limit check because it leaves the count unchanged and so works on a full
        // queue too.
        pending_.back() = std::move(*intent);
        return true;
    }
    // The active attempt counts as well: with 63 pending and one active, the next command is
    // refused.
    if (count() >= maxCommands)
        return false;
    pending_.push_back(std::move(*intent));
    return true;
}

std::optional<CloudAdminCommandQueue::Action>
CloudAdminCommandQueue::next(int64_t now, std::optional<int64_t> appliedRevision, const Authorized& authorized)
{
    if (!active_) {
        if (pending_.empty())
            return std::nullopt;
        // An empty result means either that the head became active or that it has to wait; active_
        // tells the two apart. A newly active command is sent within this same call.
        if (std::optional<Action> action = releaseHead(now, appliedRevision, authorized))
            return action;
        if (!active_)
            return std::nullopt;
    }
    return advanceActive(now, appliedRevision, authorized);
}

std::optional<CloudAdminCommandQueue::Action>
CloudAdminCommandQueue::releaseHead(int64_t now, std::optional<int64_t> appliedRevision, const Authorized& authorized)
{
    const Intent& head = pending_.front();
    // Checked before the revision, so a head command still expires while no revision is known or a
    // conflict holds the queue.
    if (!Rules::isValid(head.issuedAt, lifetimeMs, now) || !authorized(head.origin)) {
        pending_.pop_front();
        return adminFinished("unsent command expired or origin revoked");
    }
    if (!appliedRevision || conflictHolds(now, *appliedRevision))
        return std::nullopt;
    if (!Rules::isUsableRevision(*appliedRevision)) {
        pending_.pop_front();
        return adminFinished("invalid applied command revision");
    }
    // Moved out before pop_front(), which destroys the element head refers to. Popping ahead of
    // encode() means a command that cannot be encoded does not block those behind it.
    Intent intent = std::move(pending_.front());
    pending_.pop_front();
    std::optional<std::string> body = encode(intent, *appliedRevision);
    if (!body)
        return adminFinished("command encoding refused");
    // Body and request carry the same revision and stay unchanged across retries, even if the
    // applied revision moves on. The issue time is kept, so release does not extend the lifetime.
    active_ = Attempt{CloudAdminRequest{std::move(intent.id), std::move(*body), std::move(intent.origin),
                                        *appliedRevision, intent.issuedAt},
                      false, 0, std::nullopt};
    return std::nullopt;
}

bool CloudAdminCommandQueue::conflictHolds(int64_t now, int64_t appliedRevision)
{
    if (!conflictBarrier_)
        return false;
    // With revision 7 and until 31000, an applied 7 at 30999 still holds; an applied 8, or the
    // time 31000, clears the barrier.
    if (now < conflictBarrier_->until && appliedRevision <= conflictBarrier_->revision)
        return true;
    conflictBarrier_.reset();
    return false;
}

std::optional<CloudAdminCommandQueue::Action>
CloudAdminCommandQueue::advanceActive(int64_t now, std::optional<int64_t> appliedRevision, const Authorized& authorized)
{
    Attempt& attempt = *active_;
    // Tested ahead of expiry, so an applied commit counts even on a call after the deadline. For a
    // commit of 8, an applied 8 is exact and 9 means superseded.
    if (attempt.committed && appliedRevision && *appliedRevision >= *attempt.committed) {
        const bool exact = *appliedRevision == *attempt.committed;
        active_.reset();
        return adminFinished(exact ? "committed configuration applied" : "committed configuration superseded");
    }
    // This ends an attempt in flight too; its late reply then finds no active attempt with its id.
    if (!Rules::isValid(attempt.request.issuedAt, lifetimeMs, now)) {
        active_.reset();
        return adminFinished("command or application wait expired");
    }
    // After the commit nothing is resent and the origin is no longer checked; only the applied
    // revision or the deadline ends the wait.
    if (attempt.committed)
        return std::nullopt;
    if (!authorized(attempt.request.origin)) {
        active_.reset();
        return adminFinished("origin revoked; no further command retry");
    }
    if (attempt.inFlight || now < attempt.retryAt)
        return std::nullopt;
    // Later calls send nothing until receive() clears this flag. The return copies the request,
    // keeping the original for a retry.
    attempt.inFlight = true;
    return attempt.request;
}

void CloudAdminCommandQueue::receive(const std::string& id, const Reply& reply, int64_t now)
{
    if (!active_ || active_->request.id != id || !active_->inFlight)
        return;
    Attempt& attempt = *active_;
    switch (reply.kind) {
    case Reply::Kind::committed:
        // Only the direct successor is accepted: a request written against 7 must be committed as
        // 8, and another number drops the attempt.
        if (reply.revision == Rules::later(attempt.request.expectedRevision, 1)) {
            attempt.committed = reply.revision;
            attempt.inFlight = false;
        } else {
            active_.reset();
        }
        return;
    case Reply::Kind::retry:
        attempt.inFlight = false;
        attempt.retryAt = Rules::later(now, Rules::retryDelayMs);
        return;
    case Reply::Kind::conflict:
        // Built before the reset because attempt refers into active_. The conflicting command
        // itself is dropped, not retried.
        conflictBarrier_ =
            ConflictBarrier{attempt.request.expectedRevision, Rules::later(attempt.request.issuedAt, conflictHoldMs)};
        active_.reset();
        return;
    case Reply::Kind::refused:
        active_.reset();
        return;
    }
}

// {"id","productionID","boxID","expectedRevision","actor","sessionID",
// "target","issuedAt","command","value"} in this order.
std::optional<std::string> CloudAdminCommandQueue::encode(const Intent& intent, int64_t expectedRevision) const
{
    // ordered_json keeps insertion order, so the order of the assignments below is the order of
    // the fields in the body.
    nlohmann::ordered_json payload = Rules::commandHeader(intent.id, productionID_, boxID_, expectedRevision,
                                                          intent.origin.username, intent.origin.sessionID);
    payload["target"] = intent.target;
    payload["issuedAt"] = intent.issuedAt;
    payload["command"] = intent.command;
    std::visit([&payload](const auto& value) { payload["value"] = value; }, intent.value);
    return Rules::encodeBody(payload);
}

}  // namespace rudodivo
