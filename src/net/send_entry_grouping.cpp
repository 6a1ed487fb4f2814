/*
 * Packs datagrams into sendmmsg headers and sends them, falling back to single datagrams when a
 * coalesced entry is refused. add() either lengthens the last entry's run or opens a new entry,
 * and both take the next iovec, so an entry's iovecs lie side by side in vectors_. Headers point
 * at the caller's bytes and addresses; no payload is copied. Unless stopped, send() sends apart
 * whatever remains from the first refused entry on, then empties the chunk for reuse.
 */
#include "net/send_entry_grouping.h"

#include <netinet/udp.h>

#include <cerrno>
#include <cstring>

namespace rudodivo {

bool SendEntryGrouping::refusesSegmentation(int error)
{
    return error == EINVAL || error == EIO || error == ENOPROTOOPT || error == EOPNOTSUPP;
}

bool SendEntryGrouping::kernelSegments(int fd)
{
    int segmentBytes = 0;
    socklen_t length = sizeof segmentBytes;
    return ::getsockopt(fd, SOL_UDP, UDP_SEGMENT, &segmentBytes, &length) == 0;
}

std::size_t SendEntryGrouping::segmentBytesOf(std::size_t entry) const
{
    const msghdr& header = entries_[entry].msg_hdr;
    if (header.msg_controllen == 0) {
        return 0;
    }
    uint16_t bytes = 0;
    std::memcpy(&bytes, CMSG_DATA(CMSG_FIRSTHDR(&header)), sizeof bytes);
    return bytes;
}

bool SendEntryGrouping::add(const sockaddr_in6& destination, std::span<const uint8_t> datagram)
{
    if (vectorCount_ == datagramLimit) {
        return false;
    }
    // Joining is tried before the entry limit, so with all 64 entries open the last run can still
    // grow.
    if (joinsRun(destination, datagram.size())) {
        appendToRun(datagram);
        return true;
    }
    if (entryCount_ == entryLimit) {
        return false;
    }
    openEntry(destination, datagram);
    return true;
}

// A run is open only after openEntry(), so testing runEnded_ first also keeps entryCount_ - 1 from
// wrapping on an empty chunk. With 1,200-byte datagrams the byte limit bites before the segment
// limit: 54 make 64,800 bytes, and a 55th would make 66,000, over 65,507.
bool SendEntryGrouping::joinsRun(const sockaddr_in6& destination, std::size_t bytes) const
{
    if (!coalescing_ || runEnded_ || bytes == 0 || bytes > runSegmentBytes_) {
        return false;
    }
    const msghdr& last = entries_[entryCount_ - 1].msg_hdr;
    return last.msg_iovlen < segmentLimit && runBytes_ + bytes <= entryByteLimit &&
           std::memcmp(last.msg_name, &destination, sizeof destination) == 0;
}

void SendEntryGrouping::openEntry(const sockaddr_in6& destination, std::span<const uint8_t> datagram)
{
    iovec& vector = vectors_[vectorCount_];
    vector.iov_base = const_cast<uint8_t*>(datagram.data());
    vector.iov_len = datagram.size();
    msghdr& header = entries_[entryCount_].msg_hdr;
    // Wipes what an earlier chunk left here; a stale control length would make this datagram pass
    // for a coalesced one.
    header = msghdr{};
    header.msg_name = const_cast<sockaddr_in6*>(&destination);
    header.msg_namelen = sizeof destination;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    ++entryCount_;
    ++vectorCount_;
    runSegmentBytes_ = datagram.size();
    runBytes_ = datagram.size();
    // An empty datagram, or one too long for any link as a segment, stays alone.
    runEnded_ = datagram.empty() || datagram.size() > segmentByteLimit;
}

void SendEntryGrouping::appendToRun(std::span<const uint8_t> datagram)
{
    iovec& vector = vectors_[vectorCount_++];
    vector.iov_base = const_cast<uint8_t*>(datagram.data());
    vector.iov_len = datagram.size();
    const std::size_t entry = entryCount_ - 1;
    msghdr& header = entries_[entry].msg_hdr;
    ++header.msg_iovlen;
    runBytes_ += datagram.size();
    // Only the last segment may be shorter.
    runEnded_ = datagram.size() < runSegmentBytes_;
    // The first datagram fixes the length, so attaching it once is enough: 1,200, 1,200 and 300
    // bytes go as one entry with segment length 1,200, and the 300 ends the run.
    if (header.msg_iovlen == 2) {
        attachSegmentBytes(entry);
    }
}

void SendEntryGrouping::attachSegmentBytes(std::size_t entry)
{
    msghdr& header = entries_[entry].msg_hdr;
    header.msg_control = controls_[entry].bytes;
    header.msg_controllen = sizeof controls_[entry].bytes;
    cmsghdr* control = CMSG_FIRSTHDR(&header);
    control->cmsg_level = SOL_UDP;
    control->cmsg_type = UDP_SEGMENT;
    control->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto segmentBytes = static_cast<uint16_t>(runSegmentBytes_);
    std::memcpy(CMSG_DATA(control), &segmentBytes, sizeof segmentBytes);
}

bool SendEntryGrouping::send(int fd, const std::atomic<bool>& stopRequested, Failures& failures)
{
    const std::size_t refused = sendUntilRefused(fd, entries_.data(), entryCount_, stopRequested, failures);
    const bool segmentationRefused = refused < entryCount_;
    // The kernel keeps refusing on this socket: the rest go apart without
    // being offered whole first.
    for (std::size_t entry = refused; entry < entryCount_; ++entry) {
        if (stopRequested.load(std::memory_order_acquire)) {
            break;
        }
        sendApart(fd, entry, stopRequested, failures);
    }
    clear();
    return segmentationRefused;
}

std::size_t SendEntryGrouping::sendUntilRefused(int fd, mmsghdr* entries, std::size_t count,
                                                const std::atomic<bool>& stopRequested, Failures& failures)
{
    std::size_t next = 0;
    while (next < count) {
        const int sent = send_(fd, entries + next, static_cast<unsigned>(count - next), MSG_NOSIGNAL);
        // A short count is normal: sendmmsg stops at a failing entry, and its error shows only
        // when that entry comes first in the next call.
        if (sent > 0) {
            next += static_cast<std::size_t>(sent);
            continue;
        }
        // errno is set only on -1, so a return of 0 gets a fixed error.
        const int error = sent < 0 ? errno : EIO;
        if (error == EINTR) {
            continue;
        }
        // A stop or rebind shut the socket down under this chunk: its
        // failures are the stop's, not the network's.
        if (stopRequested.load(std::memory_order_acquire)) {
            // Returning the full count reads as no refusal, so send() skips the fallback.
            return count;
        }
        const msghdr& failed = entries[next].msg_hdr;
        if (failed.msg_controllen != 0 && refusesSegmentation(error)) {
            return next;
        }
        // The entry at `next` failed, each of its datagrams: count them and
        // go on with the rest.
        failures[error] += failed.msg_iovlen;
        ++next;
    }
    return count;
}

void SendEntryGrouping::sendApart(int fd, std::size_t entry, const std::atomic<bool>& stopRequested, Failures& failures)
{
    const msghdr& whole = entries_[entry].msg_hdr;
    for (std::size_t i = 0; i < whole.msg_iovlen; ++i) {
        msghdr& header = apart_[i].msg_hdr;
        header = msghdr{};
        header.msg_name = whole.msg_name;
        header.msg_namelen = whole.msg_namelen;
        header.msg_iov = whole.msg_iov + i;
        header.msg_iovlen = 1;
    }
    // These headers carry no control data, so none can come back as refused segmentation and the
    // result needs no check.
    sendUntilRefused(fd, apart_.data(), whole.msg_iovlen, stopRequested, failures);
}

void SendEntryGrouping::clear()
{
    entryCount_ = 0;
    vectorCount_ = 0;
    // Stops the next add() from joining an entry that no longer counts.
    runEnded_ = true;
}

}  // namespace rudodivo
