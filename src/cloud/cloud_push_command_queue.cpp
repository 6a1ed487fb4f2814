/*
 * Turns engine events into pending intents and moves the oldest into a single active slot, where
 * it stays until a final reply, expiry or lost authority. enqueue() checks and stamps an intent,
 * next() releases and sends it, and receive() ends the attempt or schedules a retry. The revision
 * is bound and the JSON encoded only at release, so a retry resends the same bytes under the same
 * id. Expiry is noticed only inside next(), so the owner has to keep calling it.
 */
#include "cloud/cloud_push_command_queue.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "cloud/cloud_command_rules.h"

namespace rudodivo {
namespace {

namespace Rules = CloudCommandRules;

// A registration has no target, so the authority check gets an empty optional for it.
std::optional<std::string> pushOfflineTarget(const CloudPushCommandQueue::Value& value)
{
    if (const auto* alert = std::get_if<CloudPushCommandQueue::Alert>(&value))
        return alert->target;
    return std::nullopt;
}

CloudCommandFinished pushFinished(const char* message)
{
    return {message};
}

// One past the last issue time, or `at` when that is later; the largest time
// stays the largest.
int64_t pushIssueTime(int64_t at, int64_t lastIssuedAt)
{
    return std::max(at, Rules::later(lastIssuedAt, 1));
}

}  // namespace

CloudPushCommandQueue::CloudPushCommandQueue(std::string productionID, std::string boxID)
    : productionID_(std::move(productionID)), boxID_(std::move(boxID))
{
}

bool CloudPushCommandQueue::takes(const MediaServerEvent& event)
{
    return std::holds_alternative<ServerEvent::PushTokenRegistered>(event) ||
           std::holds_alternative<ServerEvent::AlertOfflineUser>(event);
}

bool CloudPushCommandQueue::enqueue(const MediaServerEvent& event, int64_t now)
{
    // Accepting the largest time would store it in lastIssuedAt_, and issue times could then never
    // rise again.
    if (now < 0 || now == std::numeric_limits<int64_t>::max())
        return false;
    // With lastIssuedAt_ at 1000, a clock reading of 990 gives issue time 1001, and a reading of
    // 1500 gives 1500.
    std::optional<Intent> intent = intentFor(event, pushIssueTime(now, lastIssuedAt_));
    if (!intent)
        return false;
    const int64_t issuedAt = intent->issuedAt;
    // Merging comes before the capacity test because it adds no entry: a full queue still takes a
    // repeated registration. The replacement brings its own id and issue time, so its lifetime
    // starts afresh.
    if (mergesWithNewest(*intent)) {
        pending_.back() = std::move(*intent);
    } else if (count() >= maxCommands) {
        return false;
    } else {
        pending_.push_back(std::move(*intent));
    }
    // Stored only on success, so a refused event uses up no issue time.
    lastIssuedAt_ = issuedAt;
    return true;
}

std::optional<CloudPushCommandQueue::Intent> CloudPushCommandQueue::intentFor(const MediaServerEvent& event,
                                                                              int64_t issuedAt) const
{
    if (const auto* alert = std::get_if<ServerEvent::AlertOfflineUser>(&event)) {
        if (alert->target.empty() || alert->target == alert->origin.username)
            return std::nullopt;
        return Intent{Rules::newCommandID(), alert->origin, Alert{alert->target}, issuedAt, alertLifetimeMs};
    }
    if (const auto* registered = std::get_if<ServerEvent::PushTokenRegistered>(&event)) {
        if (registered->token.empty() || registered->token.size() > maxTokenBytes)
            return std::nullopt;
        return Intent{Rules::newCommandID(), registered->origin, Registration{registered->platform, registered->token},
                      issuedAt, registrationLifetimeMs};
    }
    return std::nullopt;
}

// A console re-registering replaces its registration still waiting; the
// active attempt is never merged with.
bool CloudPushCommandQueue::mergesWithNewest(const Intent& intent) const
{
    // Only the newest entry is compared, which keeps arrival order: a registration, an alert and a
    // second registration of the same session stay three intents.
    return std::holds_alternative<Registration>(intent.value) && !pending_.empty() &&
           std::holds_alternative<Registration>(pending_.back().value) && pending_.back().origin == intent.origin;
}

std::optional<CloudPushCommandQueue::Action>
CloudPushCommandQueue::next(int64_t now, std::optional<int64_t> appliedRevision, const Authorized& authorized)
{
    if (!active_) {
        if (pending_.empty())
            return std::nullopt;
        if (std::optional<Action> action = releaseHead(now, appliedRevision, authorized))
            return action;
        // An empty result from releaseHead() has two meanings: the head still waits for a
        // revision, or it has just become active. Only the latter goes on to be sent in this call.
        if (!active_)
            return std::nullopt;
    }
    return advanceActive(now, authorized);
}

std::optional<CloudPushCommandQueue::Action>
CloudPushCommandQueue::releaseHead(int64_t now, std::optional<int64_t> appliedRevision, const Authorized& authorized)
{
    const Intent& head = pending_.front();
    // Tested before the revision, so a stale head leaves the queue even while no revision is
    // known.
    if (!Rules::isValid(head.issuedAt, head.lifetime, now) || !authorized(head.origin, pushOfflineTarget(head.value))) {
        pending_.pop_front();
        return pushFinished("unsent push command expired or authority changed");
    }
    if (!appliedRevision)
        return std::nullopt;
    if (!Rules::isUsableRevision(*appliedRevision)) {
        pending_.pop_front();
        return pushFinished("invalid applied push revision");
    }
    // Moved out before the pop, which destroys the element that head refers to; head must not be
    // used after it.
    Intent intent = std::move(pending_.front());
    pending_.pop_front();
    // Encoding has to precede the construction of the attempt, which moves the id and origin out
    // of the intent.
    std::optional<std::string> body = encode(intent, *appliedRevision);
    if (!body)
        return pushFinished("push command encoding refused");
    std::optional<std::string> target = pushOfflineTarget(intent.value);
    active_ = Attempt{CloudPushRequest{std::move(intent.id), std::move(*body), std::move(intent.origin),
                                       std::move(target), intent.issuedAt, intent.lifetime},
                      false, 0};
    return std::nullopt;
}

std::optional<CloudPushCommandQueue::Action> CloudPushCommandQueue::advanceActive(int64_t now,
                                                                                  const Authorized& authorized)
{
    Attempt& attempt = *active_;
    // Checked even while a reply is awaited, so an unanswered command cannot block the queue
    // beyond its lifetime. A reply arriving after that no longer matches and is ignored.
    if (!Rules::isValid(attempt.request.issuedAt, attempt.request.lifetime, now)) {
        active_.reset();
        return pushFinished("push command expired");
    }
    if (!authorized(attempt.request.origin, attempt.request.offlineTarget)) {
        active_.reset();
        return pushFinished("push command authority changed");
    }
    if (attempt.inFlight || now < attempt.retryAt)
        return std::nullopt;
    // Blocks further sends until receive() clears it. The request is returned as a copy, since the
    // active attempt needs its own for a retry.
    attempt.inFlight = true;
    return attempt.request;
}

void CloudPushCommandQueue::receive(const std::string& id, Reply reply, int64_t now)
{
    if (!active_ || active_->request.id != id || !active_->inFlight)
        return;
    if (reply == Reply::retry) {
        active_->inFlight = false;
        // A retry does not extend the lifetime: an alert issued at 1000 and told to retry at 10500
        // may go out from 11500, but expires at 11000 first.
        active_->retryAt = Rules::later(now, Rules::retryDelayMs);
        return;
    }
    // Any reply other than retry frees the slot, a refusal included, and the next call to next()
    // can release another intent.
    active_.reset();
}

// {"id","productionID","boxID","expectedRevision","actor","sessionID",
// "issuedAt","command", then "platform","token" or "target"} in this order.
std::optional<std::string> CloudPushCommandQueue::encode(const Intent& intent, int64_t expectedRevision) const
{
    nlohmann::ordered_json payload = Rules::commandHeader(intent.id, productionID_, boxID_, expectedRevision,
                                                          intent.origin.username, intent.origin.sessionID);
    payload["issuedAt"] = intent.issuedAt;
    if (const auto* registration = std::get_if<Registration>(&intent.value)) {
        payload["command"] = "register";
        payload["platform"] = MediaDispatcher::rawValue(registration->platform);
        payload["token"] = registration->token;
    } else {
        payload["command"] = "alert";
        payload["target"] = std::get<Alert>(intent.value).target;
    }
    return Rules::encodeBody(payload);
}

}  // namespace rudodivo
