/*
 * Turns received bytes, cut at whatever points, into decoded presence messages. The bytes collect
 * in one buffer; feed first takes the response head off it, then cuts out one event after another
 * at each blank line, and openEvent opens and decodes it. The first failure is final: fail sets a
 * flag that feed tests before it touches the buffer, so later bytes are dropped.
 */
#include "console_kit/presence_event_reader.h"

namespace rudodivo {
namespace {

constexpr std::string_view presenceHeadEnd = "\r\n\r\n";
constexpr std::string_view presenceEventEnd = "\n\n";
constexpr std::string_view presenceDataField = "data: ";

}  // namespace

std::vector<PresenceMessage> PresenceEventReader::feed(std::string_view bytes)
{
    std::vector<PresenceMessage> messages;
    if (failed_)
        return messages;
    buffer_.append(bytes);
    if (!status_) {
        const auto end = buffer_.find(presenceHeadEnd);
        if (end == std::string::npos)
            return messages;
        const auto head = ControlAnswer::parse(std::string_view(buffer_).substr(0, end + presenceHeadEnd.size()));
        if (!head) {
            fail("no HTTP/1.1 head");
            return messages;
        }
        // Set before the checks below, so status() also reports a refusal such as 401, although
        // the reader then fails.
        status_ = head->status;
        if (head->status != 200 || !head->headers.contains("content-type") ||
            head->headers.at("content-type") != "text/event-stream") {
            fail("not an event stream");
            return messages;
        }
        // Only the head goes: one read may bring the head and the first events together.
        buffer_.erase(0, end + presenceHeadEnd.size());
    }
    for (auto end = buffer_.find(presenceEventEnd); end != std::string::npos; end = buffer_.find(presenceEventEnd)) {
        // A copy, since the erase below would pull the text from under a view into the buffer.
        const std::string block = buffer_.substr(0, end);
        buffer_.erase(0, end + presenceEventEnd.size());
        auto message = openEvent(block);
        // Messages opened earlier in this call are still returned; only the bad event and what
        // follows it are lost.
        if (!message)
            return messages;
        messages.push_back(std::move(*message));
    }
    return messages;
}

std::optional<PresenceMessage> PresenceEventReader::openEvent(std::string_view block)
{
    if (!block.starts_with(presenceDataField) || block.find('\n') != std::string_view::npos) {
        fail("an event that is not one data line: " + std::string(block.substr(0, 80)));
        return std::nullopt;
    }
    const auto plaintext = request_.openReply(block.substr(presenceDataField.size()));
    if (!plaintext) {
        fail("an event that does not open");
        return std::nullopt;
    }
    try {
        return decodePresenceMessage(
            std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
    } catch (const std::exception& error) {
        fail(std::string("an event that does not decode: ") + error.what());
        return std::nullopt;
    }
}

void PresenceEventReader::fail(std::string why)
{
    failed_ = true;
    failure_ = std::move(why);
}

}  // namespace rudodivo
