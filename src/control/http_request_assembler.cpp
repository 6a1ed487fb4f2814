/*
 * Gathers a request in two phases over one buffer: until the head is parsed append() searches the
 * buffer for its end, and from then on it compares the buffer's size with the announced body
 * length. One piece may pass through both phases. finished_ closes either way out, after which
 * pieces only add to received_.
 */
#include "control/http_request_assembler.h"

#include <string_view>
#include <utility>

namespace rudodivo {

std::optional<HttpRequest> HttpRequestAssembler::append(std::span<const uint8_t> piece)
{
    received_ += piece.size();
    if (finished_) {
        return std::nullopt;
    }
    bytes_.insert(bytes_.end(), piece.begin(), piece.end());
    if (!head_) {
        const auto headEnd = findHeadEnd();
        if (!headEnd) {
            return std::nullopt;
        }
        takeHead(*headEnd);
        if (finished_) {
            return std::nullopt;
        }
    }
    // Without a body the length is 0, so the request is given in the same call that completes the
    // head.
    if (bytes_.size() < head_->bodyLength) {
        return std::nullopt;
    }
    HttpRequest request = std::move(head_->request);
    request.body.assign(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_->bodyLength));
    finished_ = true;
    bytes_ = {};
    return request;
}

std::optional<std::size_t> HttpRequestAssembler::findHeadEnd()
{
    const std::string_view held(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    // After 10 bytes without a terminator the next search starts at 7, so one more byte adds 4
    // here.
    scanned_ += held.size() - scanFrom_;
    const std::size_t at = held.find(HttpRequest::headTerminator, scanFrom_);
    if (at == std::string_view::npos) {
        // The last three bytes may begin the terminator.
        scanFrom_ = held.size() >= HttpRequest::headTerminator.size()
                        ? held.size() - (HttpRequest::headTerminator.size() - 1)
                        : 0;
        return std::nullopt;
    }
    return at;
}

void HttpRequestAssembler::takeHead(std::size_t headEnd)
{
    head_ = HttpRequest::parseHead(std::span<const uint8_t>(bytes_).first(headEnd));
    if (!head_) {
        finished_ = true;  // no later byte changes the head
        bytes_ = {};
        return;
    }
    // Drops the terminator too, so that bytes_ starts at the body's first byte.
    bytes_.erase(bytes_.begin(),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(headEnd + HttpRequest::headTerminator.size()));
}

}  // namespace rudodivo
