#pragma once

// Reads a presence stream as a console does: the response head of GET
// /v1/presence, then every "data: <Base64>" event opened with the session
// of the request that asked for the stream, in order, as PresenceMessage
// values. It does no input or output: received bytes go in as they come.
//
// A plain value for one thread at a time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console_kit/control_plane_peer.h"
#include "control_messages/presence_message.h"

namespace rudodivo {

class PresenceEventReader {
public:
    explicit PresenceEventReader(SealedControlRequest request) : request_(std::move(request)) {}

    // The messages that `bytes` completes, in order. Once an event does not
    // open or decode, or the head is not a 200 event stream, the reader has
    // failed and gives nothing more.
    std::vector<PresenceMessage> feed(std::string_view bytes);

    // The head's status once it has come (200 for a stream).
    std::optional<int> status() const { return status_; }
    bool failed() const { return failed_; }
    // The text that made the reader fail, for a test's message.
    const std::string& failure() const { return failure_; }

private:
    std::optional<PresenceMessage> openEvent(std::string_view block);
    void fail(std::string why);

    SealedControlRequest request_;
    std::string buffer_;
    std::optional<int> status_;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace rudodivo
