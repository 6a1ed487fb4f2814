// The receive thread of NativeDirectTransport: the worker on the socket,
// the drain into pooled buffers, sender resolution through a small cache,
// first sight of an endpoint and the receive byte counts.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/endpoint_key_format.h"
#include "link_transport/native_direct_transport.h"

namespace rudodivo::link {

// Runs the receive side: a worker thread drains the socket, turns each sender address into an
// endpoint key, records the sender and passes the datagram to classify. Recording comes before
// classification, so a datagram that is dropped later still counts and still makes its endpoint
// known. Starting again first stops the old worker. The result is 0 or the worker's start error,
// and after an error no worker is kept.
int NativeDirectTransport::startPOSIXReceiveSource(int fd)
{
    if (receiveWorker_) {
        receiveWorker_->stop();
        receiveWorker_.reset();
    }
    auto worker = std::make_unique<RealtimeWorkerThread>(receiveThreadName, receiveBackstopNs, receiveFrameCount, fd,
                                                         [this] { drainPOSIXUDPSocket(); });
    // The flag is cleared after the old worker has stopped and before the new one starts; left
    // set, it would end every drain pass at once.
    receiveStopRequested_.store(false, std::memory_order_release);
    if (!worker->start()) {
        return worker->startError();
    }
    receiveWorker_ = std::move(worker);
    return 0;
}

void NativeDirectTransport::drainPOSIXUDPSocket()
{
    // The descriptor stays open while this thread runs: closing it first
    // stops and joins this worker.
    const int fd = socketFD_.load(std::memory_order_acquire);
    if (fd < 0) {
        return;
    }
    // A pass ends when the socket is empty, or between two datagrams once
    // the socket is closing: a flood must not keep stop() waiting.
    while (!receiveStopRequested_.load(std::memory_order_acquire)) {
        // Each datagram needs a fresh lease, because classify may have given the previous buffer
        // away to an audio packet.
        RecvBufferPool::Lease buffer = receivePool_.take();
        sockaddr_storage sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t received = recvfrom(fd, buffer.data(), receivePool_.slotCapacity(), 0,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 1) {
            const int error = received < 0 ? errno : 0;
            // An empty socket or an interrupted call is normal and stays silent. Other errors are
            // reported, and the pass ends either way.
            if (received < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
                report("Native UDP receive failed: errno " + std::to_string(error));
            }
            return;
        }
        const EndpointKeyCacheEntry* resolved = resolveEndpoint(sender, senderLength);
        if (resolved == nullptr) {
            continue;
        }
        noteSender(*resolved, static_cast<size_t>(received));
        classify(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(received)), resolved->key,
                 HeldBytes{&buffer, nullptr});
    }
}

const NativeDirectTransport::EndpointKeyCacheEntry*
NativeDirectTransport::resolveEndpoint(const sockaddr_storage& storage, socklen_t length)
{
    // Compares raw address bytes, so a known sender costs no text formatting.
    for (const auto& entry : endpointKeyCache_) {
        if (entry.addrLen == length && std::memcmp(&entry.addr, &storage, length) == 0) {
            return &entry;
        }
    }
    const auto info = endpointInfo(storage, length);
    if (!info) {
        return nullptr;
    }
    // A full cache drops its oldest entry by insertion, not by last use. Erasing and appending can
    // move entries, so a returned pointer is good only until the next miss.
    if (endpointKeyCache_.size() >= endpointKeyCacheSize) {
        endpointKeyCache_.erase(endpointKeyCache_.begin());
    }
    EndpointKeyCacheEntry& entry = endpointKeyCache_.emplace_back();
    std::memcpy(&entry.addr, &storage, std::min<size_t>(length, sizeof storage));
    entry.addrLen = length;
    entry.host = std::string(info->host());
    entry.port = info->port;
    entry.key = EndpointKeyFormat::format(entry.host, entry.port);
    return &entry;
}

void NativeDirectTransport::noteSender(const EndpointKeyCacheEntry& sender, size_t byteCount)
{
    const EndpointKey& key = *sender.key;
    EndpointTable::Noted noted;
    {
        LockGuard guard(receiveStateLock_);
        counters_.addRx(key, byteCount);
        noted = endpoints_.noteDatagramFrom(key);
        // Noting one sender can push another endpoint out of the table; its counters and failure
        // count go under the same lock.
        if (noted.forgotten) {
            counters_.forgetEndpoint(*noted.forgotten);
            decryptFailureCounts_.erase(*noted.forgotten);
        }
    }
    if (noted.forgotten) {
        forgetCachedRoutes(*noted.forgotten);
    }
    // The steps below run only at first sight of an endpoint, and outside the lock.
    if (!noted.isNew) {
        return;
    }
    (void)posixEndpoint(key);
    if (onConnectionEndpoint) {
        onConnectionEndpoint(sender.host, sender.port);
    }
    updateRoute();
}

void NativeDirectTransport::forgetCachedRoutes(const EndpointKey& key)
{
    {
        // The two caches have separate locks, taken one after the other and never together.
        LockGuard guard(addressCacheLock_);
        posixAudioEndpoints_.erase(key);
    }
    LockGuard guard(routeProbeLock_);
    routeProbeCache_.erase(key);
}

}  // namespace rudodivo::link
