#pragma once

// A chunk of outbound datagrams grouped into sendmmsg entries. A run of
// consecutive datagrams to one destination whose lengths are equal (the
// last may be shorter) becomes one entry: one iovec per datagram and a
// SOL_UDP / UDP_SEGMENT control message carrying the length, which the
// kernel cuts back into the same datagrams, in order (UDP generic
// segmentation offload). The run pays for one trip through the socket
// layer, routing and the UDP header instead of one per datagram. Any other
// datagram is an entry of its own, and nothing is reordered.
//
// When the kernel refuses to segment an entry (a socket or device that
// cannot: see refusesSegmentation), it sent none of it; send() then sends
// that entry and the rest of the chunk as one datagram per entry, and
// tells the caller, who decides whether to keep coalescing.
//
// Thread: one thread at a time (a writer's scratch). The bytes and the
// destinations given to add() must stay where they are, unchanged, until
// send() returns.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

namespace rudodivo {

class SendEntryGrouping {
public:
    // Entries handed to the kernel in one sendmmsg call.
    static constexpr std::size_t entryLimit = 64;
    // Datagrams one entry carries, at most: the kernel cuts an entry into
    // at most 64 segments (UDP_MAX_SEGMENTS; later kernels allow more).
    static constexpr std::size_t segmentLimit = 64;
    // Bytes one entry carries, at most: the largest UDP payload over IPv4
    // (65,535 less the 20-byte IPv4 and 8-byte UDP headers), the smaller of
    // the two families'. The kernel refuses a longer one.
    static constexpr std::size_t entryByteLimit = 65'507;
    // Longest datagram coalesced: the kernel refuses a segment longer than
    // the route's MTU (where it would fragment a plain datagram), and this
    // fits the smallest IPv6 link (1,280 less the 40-byte IPv6 and 8-byte
    // UDP headers).
    static constexpr std::size_t segmentByteLimit = 1'232;
    // Datagrams of one chunk, at most: room for runs of a few datagrams
    // across a full chunk of entries.
    static constexpr std::size_t datagramLimit = 4 * entryLimit;

    // Failed datagrams by error number.
    using Failures = std::map<int, std::size_t>;
    // How entries reach the kernel: ::sendmmsg, or a stand-in in tests.
    using SendCall = int (*)(int fd, mmsghdr* entries, unsigned count, int flags);

    explicit SendEntryGrouping(SendCall send = &::sendmmsg) : send_(send) {}

    SendEntryGrouping(const SendEntryGrouping&) = delete;
    SendEntryGrouping& operator=(const SendEntryGrouping&) = delete;

    // Errors with which the kernel refuses to segment an entry, sending
    // none of it: no UDP GSO on this kernel or socket (ENOPROTOOPT,
    // EOPNOTSUPP), a socket without UDP checksums or a segment over the
    // MTU (EINVAL), a device path that cannot checksum it (EIO).
    static bool refusesSegmentation(int error);

    // Whether the kernel segments UDP on socket `fd`: it answers the
    // UDP_SEGMENT socket option. A kernel older than UDP GSO would not refuse
    // the control message but ignore it (a level it does not know) and send
    // a run as one long datagram, so a socket that fails this never
    // coalesces.
    static bool kernelSegments(int fd);

    // Whether add() coalesces runs (from the next datagram on); when not,
    // every datagram is an entry of its own.
    void setCoalescing(bool coalescing) { coalescing_ = coalescing; }

    // Appends a datagram for `destination`: false, and nothing appended,
    // when the chunk is full (send it, then add again).
    bool add(const sockaddr_in6& destination, std::span<const uint8_t> datagram);

    bool empty() const { return entryCount_ == 0; }
    std::size_t entryCount() const { return entryCount_; }
    std::size_t datagramCount() const { return vectorCount_; }
    // The datagrams of entry `entry` and, for a coalesced one, its segment
    // length (0 for a datagram alone).
    std::size_t datagramsOf(std::size_t entry) const { return entries_[entry].msg_hdr.msg_iovlen; }
    std::size_t segmentBytesOf(std::size_t entry) const;

    // Sends every entry on `fd` in order and empties the chunk. A datagram
    // the kernel refuses is counted in `failures` by its error (each
    // datagram of a failed entry) and the rest go on, except when
    // `stopRequested` is set by then: the rest are dropped uncounted.
    // True when the kernel refused to segment an entry (what it refused
    // went out one datagram at a time).
    bool send(int fd, const std::atomic<bool>& stopRequested, Failures& failures);

    // Empties the chunk without sending it.
    void clear();

private:
    struct alignas(cmsghdr) SegmentControl {
        unsigned char bytes[CMSG_SPACE(sizeof(uint16_t))];
    };

    bool joinsRun(const sockaddr_in6& destination, std::size_t bytes) const;
    void openEntry(const sockaddr_in6& destination, std::span<const uint8_t> datagram);
    void appendToRun(std::span<const uint8_t> datagram);
    void attachSegmentBytes(std::size_t entry);
    // Sends entries from `first` until one is refused segmentation; the
    // index of that one, or `count` when none was (or a stop cut it short).
    std::size_t sendUntilRefused(int fd, mmsghdr* entries, std::size_t count, const std::atomic<bool>& stopRequested,
                                 Failures& failures);
    // Sends entry `entry` one datagram per entry.
    void sendApart(int fd, std::size_t entry, const std::atomic<bool>& stopRequested, Failures& failures);

    const SendCall send_;
    bool coalescing_ = true;
    std::size_t entryCount_ = 0;
    std::size_t vectorCount_ = 0;
    // The last entry's run: its segment length and bytes so far, and
    // whether a shorter datagram ended it.
    std::size_t runSegmentBytes_ = 0;
    std::size_t runBytes_ = 0;
    bool runEnded_ = true;
    std::array<mmsghdr, entryLimit> entries_{};
    std::array<iovec, datagramLimit> vectors_{};
    std::array<SegmentControl, entryLimit> controls_{};
    // One entry's datagrams sent apart.
    std::array<mmsghdr, segmentLimit> apart_{};
};

}  // namespace rudodivo
