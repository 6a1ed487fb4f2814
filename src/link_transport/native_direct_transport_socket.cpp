// The socket of NativeDirectTransport: opening with its options and egress
// scope, closing, the address cache and the one-datagram send.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/endpoint_key_format.h"
#include "link_transport/native_direct_transport.h"

namespace rudodivo::link {

namespace {

// A send failure to one endpoint with one errno is told at most this often.
constexpr double sendFailureReportInterval = 2.0;
// Seconds between two reports for the same blocked endpoint; the check itself runs on each send.
constexpr double scopedNoRouteReportInterval = 5.0;
// A route probe answers for this long; a route that comes up is seen within
// a second without probing on every send.
constexpr double routeProbeValiditySeconds = 1.0;

void setSocketOption(int fd, int level, int name, int value)
{
    (void)setsockopt(fd, level, name, &value, sizeof value);
}

std::string errnoText(int error)
{
    return "errno " + std::to_string(error);
}

}  // namespace

// Opens, configures and binds the socket, starts its receiver and returns what there is to tell
// instead of reporting it. An already open socket gives an empty result, which counts as success.
// ensurePOSIXAudioSocket calls this with socketMutex_ held, so no callback is made from here.
NativeDirectTransport::SocketOpening NativeDirectTransport::openPOSIXUDPSocket(uint16_t listenPort)
{
    SocketOpening opening;
    if (socketFD_.load(std::memory_order_acquire) >= 0) {
        return opening;
    }
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        // errno is copied at once, since building the text may change it.
        const int error = errno;
        opening.failure.emplace(error, "Socket failed: " + errnoText(error));
        return opening;
    }
    // No SO_REUSEADDR or SO_REUSEPORT: a second transport on the same port
    // must fail to bind rather than share the port and take its datagrams.
    // Sends pass MSG_NOSIGNAL (Linux has no per-socket SIGPIPE switch).
    setSocketOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    setSocketOption(fd, SOL_SOCKET, SO_RCVBUF, socketBufferBytes);
    setSocketOption(fd, SOL_SOCKET, SO_SNDBUF, socketBufferBytes);
    // The scope is set before bind and before any datagram can leave. Failing to set it does not
    // stop the opening; the outcome is only kept as a line to report.
    if (options_.boundInterfaceName && !options_.boundInterfaceName->empty()) {
        opening.scopeLine = scopeEgress(fd, *options_.boundInterfaceName);
    }
    const std::string hostText = options_.bindHost.value_or("0.0.0.0");
    if (!bindPOSIXAudioSocket(fd, options_.bindHost, listenPort)) {
        // Saved before close, which may overwrite errno and hide why bind failed.
        const int error = errno;
        close(fd);
        opening.failure.emplace(error, "Socket cannot bind to specified port " + std::to_string(listenPort) + ", '" +
                                           hostText + "' (" + errnoText(error) + ")");
        return opening;
    }
    // Without O_NONBLOCK a full send buffer would stall the sending thread. With it the send fails
    // at once with EAGAIN and the packet is lost.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    // Published before the receiver starts, so code on that thread already finds an open socket.
    // From here on senders may use it too.
    socketFD_.store(fd, std::memory_order_release);
    if (const int error = startPOSIXReceiveSource(fd); error != 0) {
        // A socket that nothing drains would only fill: it is closed again.
        socketFD_.store(-1, std::memory_order_release);
        close(fd);
        opening.failure.emplace(error, "Socket receive thread failed to start: " + errnoText(error));
        return opening;
    }

    // Asks the kernel for the port because listenPort 0 lets the system choose one, and candidates
    // must name the real one. The field is in network byte order, hence ntohs. If the query fails,
    // the requested port is used.
    sockaddr_in6 local{};
    socklen_t localLength = sizeof local;
    const uint16_t port =
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 ? ntohs(local.sin6_port) : listenPort;
    std::string joinedHosts;
    // Candidates are filled only after the receiver runs, so a failed opening never advertises an
    // address.
    for (const auto& host : candidateHostsOf(options_)) {
        opening.candidates.push_back(DirectCandidate{DirectCandidate::udpType, host, port});
        joinedHosts += (joinedHosts.empty() ? "" : ", ") + host;
    }
    // Read back because the kernel may grant another size than requested: Linux caps the request
    // and returns the doubled value. 0 in the line means the size could not be read.
    int receiveBuffer = 0;
    socklen_t optionLength = sizeof receiveBuffer;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &optionLength) != 0) {
        receiveBuffer = 0;
    }
    opening.openLine = "Socket is open and listening on UDP port " + std::to_string(port) + " at address '" + hostText +
                       "', interface '" + options_.interfaceName + "', candidates '" + joinedHosts + "', rcvbuf " +
                       std::to_string(receiveBuffer) + " bytes";
    return opening;
}

// Delivers the result of an opening once the socket mutex is released, so a callback may call into
// the transport again. The scope line comes first and is told even if the opening failed
// afterwards. The failure is thrown last, after everything else has been told.
void NativeDirectTransport::tellSocketOpening(const SocketOpening& opening)
{
    if (opening.scopeLine) {
        report(*opening.scopeLine);
    }
    if (onLocalCandidate) {
        for (const auto& candidate : opening.candidates) {
            onLocalCandidate(candidate);
        }
    }
    if (!opening.openLine.empty()) {
        report(opening.openLine);
    }
    if (opening.failure) {
        throw *opening.failure;
    }
}

// Tries to tie the socket to one interface and describes the outcome. The index serves only as a
// check that the interface exists and for the text; SO_BINDTODEVICE itself takes the name.
std::string NativeDirectTransport::scopeEgress(int fd, const std::string& interfaceName)
{
    const unsigned index = if_nametoindex(interfaceName.c_str());
    if (index == 0) {
        return "Interface '" + interfaceName + "' has no live index — egress left to OS route";
    }
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                   static_cast<socklen_t>(interfaceName.size())) == 0) {
        return "Scoped socket egress to interface '" + interfaceName + "' (index " + std::to_string(index) + ")";
    }
    return "Could not scope egress to '" + interfaceName + "': " + errnoText(errno);
}

// Opens the socket on first use and returns whether one is available. The check without a lock
// keeps the usual case cheap. Two threads that both see it closed are settled by the mutex: the
// second finds the descriptor set inside openPOSIXUDPSocket and gets an empty, successful result.
bool NativeDirectTransport::ensurePOSIXAudioSocket()
{
    if (socketFD_.load(std::memory_order_acquire) >= 0) {
        return true;
    }
    // A stopped transport stays closed: reopening here would bring back the
    // receive thread and its callbacks after the client stopped it.
    SocketOpening opening;
    bool started = false;
    {
        LockGuard guard(socketMutex_);
        // Read under the same mutex as the opening, so both belong to one locked step.
        started = started_;
        if (started) {
            opening = openPOSIXUDPSocket(options_.listenPort.value_or(0));
        }
    }
    if (!started) {
        report("POSIX UDP socket unavailable: transport is not started");
        return false;
    }
    try {
        tellSocketOpening(opening);
        return true;
    } catch (const TransportSocketError& error) {
        report(std::string("POSIX UDP socket failed: ") + error.what());
        return false;
    }
}

// Stops the receiver first and closes the descriptor last, so the receive thread never reads from
// a closed descriptor. Calling it again is harmless: the worker is gone and the descriptor is
// already -1.
void NativeDirectTransport::closePOSIXAudioSocket()
{
    // The receive thread is joined without the socket mutex held: it may
    // be waiting for that mutex itself.
    std::unique_ptr<RealtimeWorkerThread> worker;
    {
        LockGuard guard(socketMutex_);
        worker = std::move(receiveWorker_);
    }
    if (worker) {
        // Set before the join, so that the thread sees the request while stop waits for it.
        receiveStopRequested_.store(true, std::memory_order_release);
        worker->stop();
    }
    endpointKeyCache_.clear();
    // Senders hold this lock shared during their system call, so taking it exclusively waits for
    // them. Otherwise the number could be closed and reused by another file between a sender's
    // load and its sendto.
    std::unique_lock<std::shared_mutex> exclusive(fdLock_);
    const int fd = socketFD_.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) {
        close(fd);
    }
}

// The shared lock keeps the descriptor open during the query. None means the socket is closed or
// the query failed.
std::optional<uint16_t> NativeDirectTransport::boundPort()
{
    std::shared_lock<std::shared_mutex> shared(fdLock_);
    const int fd = socketFD_.load(std::memory_order_acquire);
    sockaddr_in6 local{};
    socklen_t length = sizeof local;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::nullopt;
    }
    return ntohs(local.sin6_port);
}

// Turns an endpoint key into a socket address and remembers it, so parsing is paid once per key.
// The lock is released while resolving; two threads missing together both resolve and the later
// one overwrites the entry. Only successes are cached.
std::optional<PosixUDPEndpoint> NativeDirectTransport::posixEndpoint(const EndpointKey& key)
{
    {
        LockGuard guard(addressCacheLock_);
        const auto cached = posixAudioEndpoints_.find(key);
        if (cached != posixAudioEndpoints_.end()) {
            return cached->second;
        }
    }
    const auto parsed = EndpointKeyFormat::parse(key);
    std::optional<PosixUDPEndpoint> endpoint;
    if (parsed) {
        // Numeric only, so a send never waits for a name lookup.
        endpoint = PosixUDPEndpoint::resolve(parsed->first, parsed->second, true);
    }
    if (!endpoint) {
        report("POSIX UDP audio endpoint parse failed for " + key);
        return std::nullopt;
    }
    LockGuard guard(addressCacheLock_);
    posixAudioEndpoints_.insert_or_assign(key, *endpoint);
    return endpoint;
}

// Makes one send attempt without reporting or counting, which is left to the callers. A short send
// returns false with error 0, so error alone does not tell success.
bool NativeDirectTransport::sendOnSocket(const PosixUDPEndpoint& endpoint, std::span<const uint8_t> datagram,
                                         int& error)
{
    std::shared_lock<std::shared_mutex> shared(fdLock_);
    const int fd = socketFD_.load(std::memory_order_acquire);
    if (fd < 0) {
        error = EBADF;
        return false;
    }
    const ssize_t sent = sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&endpoint.storage), endpoint.length);
    error = sent < 0 ? errno : 0;
    return sent == static_cast<ssize_t>(datagram.size());
}

bool NativeDirectTransport::sendDataPOSIX(std::span<const uint8_t> datagram, const EndpointKey& endpointKey)
{
    if (!ensurePOSIXAudioSocket()) {
        return false;
    }
    const auto endpoint = posixEndpoint(endpointKey);
    if (!endpoint) {
        return false;
    }
    int error = 0;
    // The throttle key holds endpoint and errno, so a new kind of failure is told at once even
    // while an older one is held back.
    if (!sendOnSocket(*endpoint, datagram, error)) {
        reportStatusThrottled("Native UDP send failed to " + endpointKey + ": " + errnoText(error),
                              "send-failed:" + endpointKey + ":" + std::to_string(error), sendFailureReportInterval);
        return false;
    }
    LockGuard guard(receiveStateLock_);
    counters_.addTx(endpointKey, datagram.size());
    return true;
}

// Returns the bytes sent including the marker, or -1. The caller compares this with the box size
// plus one.
ssize_t NativeDirectTransport::sendEncryptedPreparedAudioPOSIX(std::span<const uint8_t> combined,
                                                               const PosixUDPEndpoint& endpoint)
{
    // The marker and the sealed box leave as one datagram from two pieces,
    // so the box is never copied behind the marker.
    uint8_t marker = NativeSecureFrame::packetMarker;
    iovec pieces[2];
    pieces[0].iov_base = &marker;
    pieces[0].iov_len = 1;
    // sendmsg takes non-const pointers but only reads through them, so the casts here and on the
    // address change nothing.
    pieces[1].iov_base = const_cast<uint8_t*>(combined.data());
    pieces[1].iov_len = combined.size();
    msghdr message{};
    message.msg_name = const_cast<sockaddr_storage*>(&endpoint.storage);
    message.msg_namelen = endpoint.length;
    message.msg_iov = pieces;
    message.msg_iovlen = 2;
    std::shared_lock<std::shared_mutex> shared(fdLock_);
    const int fd = socketFD_.load(std::memory_order_acquire);
    if (fd < 0) {
        return -1;
    }
    return sendmsg(fd, &message, MSG_NOSIGNAL);
}

// Adds only to the audio count; the total was already counted by sendDataPOSIX.
void NativeDirectTransport::recordAudioTxBytes(size_t bytes, const EndpointKey& key)
{
    LockGuard guard(receiveStateLock_);
    counters_.addAudioTx(key, bytes);
}

// Tells whether a send must be held back because the chosen interface has no route to the peer. It
// blocks only on a definite noRoute; with no interface set, a confirmed handshake or an interface
// without an index, the send goes ahead.
bool NativeDirectTransport::scopedEgressBlocked(const EndpointKey& key, const PosixUDPEndpoint& endpoint)
{
    std::string interfaceName;
    {
        LockGuard guard(routeProbeLock_);
        interfaceName = boundInterfaceName_;
    }
    if (interfaceName.empty()) {
        return false;
    }
    {
        LockGuard guard(receiveStateLock_);
        // A confirmed handshake shows the path works, so the probe is skipped for such peers.
        if (endpoints_.state(key) == EndpointState::handshakeConfirmed) {
            return false;
        }
    }
    const unsigned index = if_nametoindex(interfaceName.c_str());
    if (index == 0) {
        return false;
    }
    const double now = nowSeconds();
    std::optional<RouteReadiness> readiness;
    {
        LockGuard guard(routeProbeLock_);
        const auto cached = routeProbeCache_.find(key);
        // An answer stored at 10.0 still serves at 10.9, but at 11.0 the difference is no longer
        // below 1 and the route is probed again.
        if (cached != routeProbeCache_.end() && now - cached->second.at < routeProbeValiditySeconds) {
            readiness = cached->second.readiness;
        }
    }
    if (!readiness) {
        // Probed without the lock, so other senders are not held up. Two threads may probe the
        // same key at once; the later result stays.
        readiness = LocalInterfaces::probeScopedRoute(endpoint, index);
        LockGuard guard(routeProbeLock_);
        routeProbeCache_.insert_or_assign(key, RouteProbe{*readiness, now});
    }
    if (*readiness != RouteReadiness::noRoute) {
        return false;
    }
    reportScopedNoRoute(key, interfaceName);
    return true;
}

// Chooses the advice by cause: another interface on the same IPv4 subnet, or otherwise a missing
// route. The throttle key names only the endpoint, so a change of cause within the interval is not
// told separately.
void NativeDirectTransport::reportScopedNoRoute(const EndpointKey& key, const std::string& interfaceName)
{
    const auto other = LocalInterfaces::interfaceSharingSubnet(interfaceName, LocalInterfaces::ipv4Interfaces());
    const std::string detail =
        other ? "'" + interfaceName + "' shares an IPv4 subnet with '" + *other +
                    "', so the system will not keep a scoped route to it. Give Korvel's interface its own subnet, "
                    "or turn off '" +
                    *other + "'."
              : "'" + interfaceName + "' has no route to the peer — check that interface's cable and subnet.";
    reportStatusThrottled("No route to " + key + " via '" + interfaceName + "': " + detail +
                              " Korvel will connect automatically once the route is up and will not send out a "
                              "different interface.",
                          "scoped-no-route:" + key, scopedNoRouteReportInterval);
}

}  // namespace rudodivo::link
