#pragma once

// What one presence stream still has to send. A console that stops reading
// must not make the server hold its events without end, so a stream's
// messages wait here as plain JSON (sealed only when they are written, so a
// message dropped here leaves no gap in the stream's sealing sequence) while
// the writes under way hold `writeLimit` bytes:
// - a snapshot replaces everything still waiting, since it carries the whole
//   roster the messages before it would have built up;
// - deltas and heartbeats wait in order behind it;
// - once the bytes held (waiting and under way) pass `byteLimit`, the stream
//   has fallen too far behind and is to be closed.
//
// A plain value without locking: the control plane keeps it, with the stream,
// under its lock.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace rudodivo {

class PresenceOutbox {
public:
    // A console that reads keeps nothing here: its writes finish as soon as
    // the socket takes them. A megabyte is some thousands of deltas behind,
    // far past any console that will catch up.
    static constexpr std::size_t byteLimit = std::size_t{1} << 20;
    // Bytes handed to the connection and not yet taken by the socket, before
    // further messages wait here instead (where snapshots still coalesce).
    static constexpr std::size_t writeLimit = std::size_t{64} << 10;

    enum class Kind {
        snapshot,
        update,  // a delta or a heartbeat
    };

    // Queues one message's JSON. False when the stream now holds more than
    // `byteLimit` bytes: it is to be closed, and keeps refusing from then on.
    bool push(Kind kind, std::string json);

    // The next message to seal and write, when the writes under way leave
    // room; taken out.
    std::optional<std::string> nextToWrite();

    // A write of `bytes` was handed to the connection, or has finished.
    void writeStarted(std::size_t bytes) { writingBytes_ += bytes; }
    void writeFinished(std::size_t bytes);

    // Waiting and under way.
    std::size_t heldBytes() const { return waitingBytes_ + writingBytes_; }
    std::size_t waitingCount() const { return waiting_.size(); }
    bool overflowed() const { return overflowed_; }

private:
    std::deque<std::string> waiting_;
    std::size_t waitingBytes_ = 0;
    std::size_t writingBytes_ = 0;
    bool overflowed_ = false;
};

}  // namespace rudodivo
