// The password checks of logins: the dispatcher queues each check under the
// network lock and asks for one run on the login queue, and for a known
// console's one more on the known consoles' queue; a run takes the check
// the dispatcher's queue serves next to it, derives with no engine lock
// held, then takes the network lock again to finish the login and performs
// its actions as the intake would.

#include <mutex>
#include <optional>

#include "server/udp_media_server.h"

namespace rudodivo {

void UDPMediaServer::installPasswordCheckRunner()
{
    const std::weak_ptr<UDPMediaServer> weak = weak_from_this();
    LockGuard guard(netLock_);
    // The verifier reads nothing of the registry, so its copy may run on the
    // queue's thread without the lock.
    dispatcher_.setPasswordCheckRunner(
        [weak, any = loginVerifyQueue_, known = knownLoginVerifyQueue_,
         verifier = dispatcher_.registry().passwordVerifier()](LoginCheckQueue::Lane lane) {
            using Serving = LoginCheckQueue::Serving;
            any->async([weak, verifier] { checkNextPassword(weak, verifier, Serving::knownFirst); });
            if (lane == LoginCheckQueue::Lane::known)
                known->async([weak, verifier] { checkNextPassword(weak, verifier, Serving::knownOnly); });
        });
}

void UDPMediaServer::checkNextPassword(const std::weak_ptr<UDPMediaServer>& weak,
                                       const SessionRegistry::PasswordVerifier& verifier,
                                       LoginCheckQueue::Serving serving)
{
    std::optional<PendingLogin> login;
    {
        // A check still queued when stop() began is not worth its work.
        const auto self = weak.lock();
        if (!self || !self->eventsOpen_.load(std::memory_order_acquire))
            return;
        LockGuard guard(self->netLock_);
        login = self->dispatcher_.takeLoginCheck(serving);
    }
    // None left: a login that gave its place to another had asked for this
    // run too, or the other queue took the known console's check this run
    // was asked for.
    if (!login)
        return;
    // The engine is not held while deriving: an owner letting it go meanwhile
    // is not kept waiting on this check.
    const bool verified = verifier(login->check.secret, login->check.stored);
    if (const auto self = weak.lock())
        self->finishLogin(*login, verified);
}

void UDPMediaServer::finishLogin(const PendingLogin& login, bool verified)
{
    MediaDispatchEngine::Actions actions;
    {
        LockGuard guard(netLock_);
        if (!eventsOpen_.load(std::memory_order_acquire))
            return;
        actions = dispatcher_.finishLogin(login, verified, engineSeconds());
    }
    // The dispatcher puts the reply last, after a displaced session of the
    // same address is told and after the media path is set up.
    for (const auto& action : actions)
        perform(action);
}

}  // namespace rudodivo
