// The route table of the control plane: one parsed request in, one answer
// out (or, for an admitted presence request, a stream). Runs on the control
// queue. Every refusal is a bare status; nothing here is logged, since the
// bodies carry passwords and tickets.

#include <chrono>
#include <exception>
#include <string_view>
#include <variant>

#include "base/base64.h"
#include "control/control_plane.h"
#include "control/control_plane_server.h"
#include "control/probe_ticket.h"
#include "control_messages/control_ping.h"
#include "control_messages/control_request_body.h"
#include "crypto/crypto_error.h"
#include "net/host_key.h"

namespace rudodivo {

namespace {

// Apart from the ping path these strings do double duty: respond() matches requests against them,
// and the sealed routes pass them to SealedBodyOpener::aad when opening a request and sealing its
// answer. A body sealed for one path therefore does not open under another, and changing a path
// changes the sealing too.
constexpr std::string_view pingPath = "/v1/ping";
constexpr std::string_view bootstrapPath = "/v1/bootstrap";
constexpr std::string_view probePath = "/v1/probe";
// Same text as presenceStreamPath in control_plane_presence.cpp, which the stream's events are
// sealed with.
constexpr std::string_view presencePath = "/v1/presence";
// The header of GET /v1/presence that carries the sealed credentials.
constexpr std::string_view presenceAuthHeader = "x-auth";

// A view, not a copy: the text must outlive the span. A temporary string written inside a call's
// arguments does, since it lives until that call has returned.
std::span<const uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Runs the first route whose method and path both match. A known path with the wrong method is not
// told apart from an unknown one: POST /v1/ping gets 404.
void ControlPlaneServer::respond(const HttpRequest& request, const std::shared_ptr<ControlConnection>& connection)
{
    // Methods and paths compare exactly: a lower-case method or a query
    // string matches no route.
    try {
        if (request.method == "GET" && request.path == pingPath) {
            respondToPing(connection);
        } else if (request.method == "POST" && request.path == probePath) {
            respondToProbe(request, connection);
        } else if (request.method == "POST" && request.path == bootstrapPath) {
            respondToBootstrap(request, connection);
        } else if (request.method == "GET" && request.path == presencePath) {
            respondToPresence(request, connection);
        } else {
            refuse(404, connection);
        }
    } catch (const std::exception&) {
        // No randomness for a key, or no memory: the request fails alone.
        refuse(500, connection);
    }
}

// Answers in the clear, as no sealed session exists yet. What vouches for the reply is the
// engine's signature over the control key, the protocol version and the server name. The rate
// check comes before minting and signing, so a refused ping costs neither.
void ControlPlaneServer::respondToPing(const std::shared_ptr<ControlConnection>& connection)
{
    const auto now = clock_();
    const std::string host = hostKeyText(connection->remoteHost());
    if (!pingRate_.admits(host, now)) {
        counters_.countPingRateDrop();
        refuse(429, connection);
        return;
    }
    // Copied once under the lock, because update() may replace the name. The same copy is signed
    // and sent, so the signature matches the reply even when the name changes in between.
    const std::string serverName = lock_.withLock([&] { return serverName_; });
    // A host consoles bootstrapped from before keeps its keys apart from
    // strangers', whose pings cannot push them out.
    const auto standing =
        knownHosts_->contains(host) ? ControlKeyRing::Standing::known : ControlKeyRing::Standing::stranger;
    const auto controlKey = keyRing_.mint(now, host, standing).get()->publicKey();
    const auto signature =
        engineIdentity_.signControlKey(controlKey, BootstrapPayload::currentProtocolVersion, serverName);
    if (!signature) {
        refuse(500, connection);
        return;
    }
    const std::string reply =
        encodeControlPing(ControlPing{BootstrapPayload::currentProtocolVersion, serverName, base64Encode(controlKey),
                                      engineIdentity_.publicKeyBase64(), base64Encode(*signature)});
    ControlRequestReader::sendClose(
        HttpResponse{200, std::vector<uint8_t>(reply.begin(), reply.end()), HttpResponse::ContentType::json},
        connection);
}

// On false the 429 has already been sent; the caller must return without answering again.
bool ControlPlaneServer::withinAttemptWindow(const std::shared_ptr<ControlConnection>& connection)
{
    // Bootstraps and probes share one window per host. It is checked before
    // the body is opened: a refused attempt spends no client key and is not
    // counted.
    if (bootstrapAttempts_.exceeded(hostKeyText(connection->remoteHost()), clock_())) {
        counters_.countAttemptWindowDrop();
        refuse(429, connection);
        return false;
    }
    return true;
}

// Opens the request's body with the path as associated data. The result carries both the plaintext
// and the session that the answer must be sealed with. On failure the 400 is already sent and the
// result is empty, so the caller only returns.
std::optional<OpenedBody> ControlPlaneServer::openSealedPost(const HttpRequest& request,
                                                             const std::shared_ptr<ControlConnection>& connection,
                                                             std::string_view path)
{
    auto opened = opener_.openSealed(request, request.body, SealedBodyOpener::aad(path));
    if (!opened) {
        refuse(400, connection);
    }
    return opened;
}

// Refuses in order of cost: room, attempt window, opening, decoding. Only then is the state copied
// and the password or ticket check handed to runCredentialCheck, whose result comes back to
// answerBootstrap.
void ControlPlaneServer::respondToBootstrap(const HttpRequest& request,
                                            const std::shared_ptr<ControlConnection>& connection)
{
    // Room first: it counts nothing, so that a console refused for want of
    // room does not use up its own attempt window on refusals it could not
    // avoid.
    if (!credentialCheckHasRoom(connection) || !withinAttemptWindow(connection)) {
        return;
    }
    auto opened = openSealedPost(request, connection, bootstrapPath);
    if (!opened) {
        return;
    }
    const auto body = decodeBootstrapRequestBody(opened->plaintext);
    if (!body) {
        refuse(400, connection);
        return;
    }
    BootstrapRequest bootstrap;
    bootstrap.username = body->username;
    bootstrap.secret = body->secret;
    // A body without a version counts as the current one. Any other value is passed on unchanged,
    // and ControlPlane::bootstrap turns an unsupported one into the error answered with 426.
    bootstrap.protocolVersion = body->protocolVersion.value_or(BootstrapPayload::currentProtocolVersion);
    // The request's two caller-chosen key fields stay unset here, so the configuration's own
    // cloudTicketPublicKeys are preferred to these.
    bootstrap.deploymentTicketKeys = cloudTicketKeys_.publicKeysBase64;
    // Taken now, so time spent waiting for a lane does not shift the moment a ticket is judged by.
    bootstrap.now = clock_();
    // One consistent copy under the lock; the (slow) check runs on a check
    // lane without it.
    auto config = lock_.withLock([&] {
        // Read in the same hold as the configuration, because update() replaces them together. An
        // epoch read later could label an old configuration's payload with a newer number.
        bootstrap.serverName = serverName_;
        bootstrap.mediaPort = mediaPort_;
        bootstrap.configEpoch = configEpoch_;
        // No production becomes the empty string, which turns tickets off in the check.
        bootstrap.productionID = config_.productionID.value_or("");
        return std::make_shared<const AdminConfig>(config_);
    });
    // The check and its answer run after this function has returned and `opened` is gone, so the
    // session moves to shared storage that both closures keep alive.
    auto session = std::make_shared<ControlSeal::ServerSession>(std::move(opened->session));
    runCredentialCheck(connection, [config, bootstrap, check = passwordCheck_, session, connection] {
        // Runs on a check lane and works on the copies only. The closure returned below runs later
        // on the control queue.
        BootstrapResult result = ControlPlane::bootstrap(*config, bootstrap, check);
        const bool granted = std::holds_alternative<BootstrapPayload>(result);
        return CheckedAnswer{granted, [result = std::move(result), session, connection](ControlPlaneServer&) {
                                 answerBootstrap(result, *session, connection);
                             }};
    });
}

// Only an unsupported version is told apart, with 426. Every other error is 401, so the status
// does not reveal whether the name, the account or the password was at fault.
void ControlPlaneServer::answerBootstrap(const BootstrapResult& result, ControlSeal::ServerSession& session,
                                         const std::shared_ptr<ControlConnection>& connection)
{
    if (const auto* error = std::get_if<BootstrapError>(&result)) {
        refuse(*error == BootstrapError::unsupportedVersion ? 426 : 401, connection);
        return;
    }
    sendSealed(bytesOf(encodeBootstrapPayload(std::get<BootstrapPayload>(result))), session, bootstrapPath, connection);
}

CredentialCheckAdmission::Origin ControlPlaneServer::checkOriginOf(const ControlConnection& connection) const
{
    std::string host = hostKeyText(connection.remoteHost());
    // Looked up before the next line moves the text out of `host`.
    const bool known = knownHosts_->contains(host);
    return {std::move(host), networkKeyText(connection.remoteHost()), known};
}

// Only asks. The place itself is taken by admit() in runCredentialCheck, after the request has
// been opened and decoded, so a request that fails in between has no place to give back.
bool ControlPlaneServer::credentialCheckHasRoom(const std::shared_ptr<ControlConnection>& connection)
{
    const auto verdict = checkAdmission_.verdict(checkOriginOf(*connection), clock_());
    if (verdict == CredentialCheckAdmission::Verdict::admitted) {
        return true;
    }
    refuseCredentialCheck(verdict, connection);
    return false;
}

// Expects a verdict other than admitted: whatever is not hostBusy counts as a budget drop. The
// console sees 429 either way; only the counters differ.
void ControlPlaneServer::refuseCredentialCheck(CredentialCheckAdmission::Verdict verdict,
                                               const std::shared_ptr<ControlConnection>& connection)
{
    if (verdict == CredentialCheckAdmission::Verdict::hostBusy) {
        counters_.countCredentialCheckHostDrop();
    } else {
        counters_.countCredentialCheckBudgetDrop();
    }
    refuse(429, connection);
}

// Takes a place, runs `check` on a lane, then returns to the control queue to give the place back
// and answer. `check` runs off the queue and must not touch the server's state; the answer it
// returns is handed the server for that. The closures hold the connection, so it lives until it is
// answered.
void ControlPlaneServer::runCredentialCheck(const std::shared_ptr<ControlConnection>& connection,
                                            std::function<CheckedAnswer()> check)
{
    CredentialCheckAdmission::Origin origin = checkOriginOf(*connection);
    // A place taken here is given back by finished() with the same origin. A refusal takes none
    // and drops the check unrun.
    if (const auto verdict = checkAdmission_.admit(origin); verdict != CredentialCheckAdmission::Verdict::admitted) {
        refuseCredentialCheck(verdict, connection);
        return;
    }
    // Held weakly so that a slow check does not keep the server alive; the queue is held strongly
    // so the result can still be posted.
    std::weak_ptr<ControlPlaneServer> weak = weak_from_this();
    const bool known = origin.known;
    checkLanes_.run(known, [weak, queue = queue_, origin = std::move(origin), connection, check = std::move(check)] {
        CheckedAnswer checked = check();
        queue->async([weak, origin, connection, checked = std::move(checked)] {
            const auto self = weak.lock();
            if (!self) {
                // With the server gone nobody else would answer this connection, so it is closed.
                connection->cancel();
                return;
            }
            // Done on the control queue, where admit() and verdict() run too, so the admission's
            // bookkeeping stays on one thread at a time.
            self->checkAdmission_.finished(origin);
            // Only credentials that held make a host known. Its later pings then mint keys under
            // the known standing, and its later checks carry the known flag.
            if (checked.granted) {
                self->knownHosts_->note(origin.host);
            }
            checked.answer(*self);
        });
    });
}

// Verifies the ticket right here on the control queue, without a lane, so it needs no room for a
// credential check. It does spend from the attempt window that bootstraps use.
void ControlPlaneServer::respondToProbe(const HttpRequest& request,
                                        const std::shared_ptr<ControlConnection>& connection)
{
    if (!withinAttemptWindow(connection)) {
        return;
    }
    auto opened = openSealedPost(request, connection, probePath);
    if (!opened) {
        return;
    }
    const auto body = decodeProbeRequestBody(opened->plaintext);
    if (!body) {
        refuse(400, connection);
        return;
    }
    const auto authorization = lock_.withLock([&] { return ProbeTicket::authorization(config_, cloudTicketKeys_); });
    // A probe key equal to the engine's own signing key would let anything
    // the engine signs pass as a ticket: refused whatever the ticket.
    if (!authorization || authorization->publicKeyBase64 == engineIdentity_.publicKeyBase64()) {
        refuse(401, connection);
        return;
    }
    const auto claims = ProbeTicket::verify(body->ticket, *authorization, clock_());
    if (!claims) {
        refuse(401, connection);
        return;
    }
    sendSealed(bytesOf(encodeProbeTicketClaims(*claims)), opened->session, probePath, connection);
}

// The sealed credentials arrive in a header instead of a body. When they hold, the connection is
// not answered and closed but handed to openPresenceStream.
void ControlPlaneServer::respondToPresence(const HttpRequest& request,
                                           const std::shared_ptr<ControlConnection>& connection)
{
    // Room before the window, as for a bootstrap; both before the header.
    if (!credentialCheckHasRoom(connection)) {
        return;
    }
    // A window of its own: presence attempts do not use up a host's bootstraps and probes, though
    // drops from both go to the same counter.
    if (presenceAttempts_.exceeded(hostKeyText(connection->remoteHost()), clock_())) {
        counters_.countAttemptWindowDrop();
        refuse(429, connection);
        return;
    }
    // The check is made against this copy. openPresenceStream later compares it with the
    // configuration then in force, since update() may run meanwhile.
    auto config = lock_.withLock([&] { return std::make_shared<const AdminConfig>(config_); });
    // Every failure of the header is 401, never 400.
    const auto header = request.header(presenceAuthHeader);
    // Each step runs only if the one before gave a value, so a missing header, bad base64, a
    // failed opening and undecodable credentials all end as empty credentials and one 401.
    const auto sealed = header ? base64Decode(*header) : std::nullopt;
    auto opened = sealed ? opener_.openSealed(request, *sealed, SealedBodyOpener::aad(presencePath)) : std::nullopt;
    const auto credentials = opened ? decodePresenceCredentials(opened->plaintext) : std::nullopt;
    if (!credentials) {
        refuse(401, connection);
        return;
    }
    auto session = std::make_shared<ControlSeal::ServerSession>(std::move(opened->session));
    runCredentialCheck(connection, [config, credentials = *credentials, keys = cloudTicketKeys_.publicKeysBase64,
                                    now = clock_(), check = passwordCheck_, session, connection] {
        const bool hold = presenceCredentialsHold(*config, credentials, keys, now, check);
        return CheckedAnswer{hold, [hold, config, credentials, session, connection](ControlPlaneServer& self) {
                                 if (!hold) {
                                     refuse(401, connection);
                                     return;
                                 }
                                 // The session moves into the stream, which seals its events with
                                 // it. `*config` goes along as the configuration the credentials
                                 // were checked against.
                                 self.openPresenceStream(connection, std::move(*session), credentials, *config);
                             }};
    });
}

// Seals an answer with the request's own session and path. A failed seal sends a bare 500, never
// the plaintext.
void ControlPlaneServer::sendSealed(std::span<const uint8_t> plaintext, ControlSeal::ServerSession& session,
                                    std::string_view path, const std::shared_ptr<ControlConnection>& connection)
{
    std::vector<uint8_t> sealed;
    try {
        sealed = session.seal(plaintext, SealedBodyOpener::aad(path));
    } catch (const CryptoError&) {
        refuse(500, connection);
        return;
    }
    // The sealed bytes travel as base64 text even though the content type is binary: 30 sealed
    // bytes become a body of 40 characters.
    const std::string text = base64Encode(sealed);
    ControlRequestReader::sendClose(
        HttpResponse{200, std::vector<uint8_t>(text.begin(), text.end()), HttpResponse::ContentType::binary},
        connection);
}

void ControlPlaneServer::refuse(int status, const std::shared_ptr<ControlConnection>& connection)
{
    ControlRequestReader::sendClose(HttpResponse::empty(status), connection);
}

}  // namespace rudodivo
