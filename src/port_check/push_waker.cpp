/*
 * Posts one JSON wake request to the configured endpoint and sorts the answer into accepted, gone
 * or failed. wake() checks the settings, reads the credential, posts, and passes the reply to
 * decodeReply(); errors of the shared HTTP code are mapped to this service's own type on the way.
 * A missing endpoint or an unreadable credential ends the wake before any request is made.
 */
#include "port_check/push_waker.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "port_check/curl_post.h"

namespace rudodivo {
namespace {

// HTTP's "gone": the service will never deliver to this device again.
constexpr long pushStatusGone = 410;

// These phrases have no full stop, so the detail is simply appended in brackets.
std::string pushWithDetail(std::string sentence, const std::string& detail)
{
    return detail.empty() ? sentence : sentence + " (" + detail + ")";
}

// The credential with surrounding whitespace (a file's last line feed)
// removed; none when the file cannot be read.
std::optional<std::string> readPushCredential(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* whitespace = " \t\r\n";
    const std::size_t first = text.find_first_not_of(whitespace);
    if (first == std::string::npos) {
        return std::string();
    }
    // The early return above guarantees a character to find here. For " abc\n", first is 1 and the
    // last match 3, so 3 characters are kept.
    return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

// Every kind but a time-out becomes `transport` and keeps its detail; that includes a bad URL and
// a cancellation.
PushWakeError pushTransportError(const PortCheckError& error)
{
    switch (error.kind) {
    case PortCheckError::Kind::timedOut:
        return {PushWakeError::Kind::timedOut, 0, ""};
    default:
        return {PushWakeError::Kind::transport, 0, error.detail};
    }
}

}  // namespace

std::string PushWakeError::description() const
{
    switch (kind) {
    case Kind::notConfigured:
        return "no offline wake service is configured";
    case Kind::credentialUnreadable:
        return "the offline wake service's credential could not be read";
    case Kind::transport:
        return pushWithDetail("the offline wake service could not be reached", detail);
    case Kind::timedOut:
        return "the offline wake service did not answer in time";
    case Kind::refused:
        return "the offline wake service answered with status " + std::to_string(status);
    }
    return "the offline wake failed";
}

std::string PushWaker::requestBody(std::uint8_t platform, std::string_view token, std::string_view callerName)
{
    // Each inner pair starts with a string, so the library builds an object, not an array. The
    // std::uint8_t is written as a number, not as a character.
    const nlohmann::json body{
        {"platform", platform}, {"token", std::string(token)}, {"callerName", std::string(callerName)}};
    // Replace, not throw, on text that is not UTF-8: a caller's name comes
    // from the configuration.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PushWakeOutcome PushWaker::decodeReply(long status, std::string_view body)
{
    if (status >= 200 && status <= 299) {
        return PushWakeAccepted{};
    }
    // Redirects are not followed, so a 302 ends here too, as refused with status 302.
    if (status != pushStatusGone) {
        return PushWakeError{PushWakeError::Kind::refused, status, ""};
    }
    PushDeviceGone gone;
    // The status alone decides that the device is gone. A body that is empty, cut short or not
    // JSON gives a discarded value, which is not an object, and the reason stays unset.
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (answer.is_object()) {
        const auto reason = answer.find("reason");
        // The type test must come first, as get<std::string>() throws on any other JSON type.
        if (reason != answer.end() && reason->is_string() && !reason->get<std::string>().empty()) {
            gone.reason = reason->get<std::string>();
        }
    }
    return gone;
}

PushWakeOutcome PushWaker::wake(const PushWakerSettings& settings, std::uint8_t platform, std::string_view token,
                                std::string_view callerName, PortCheckCancellation* cancellation)
{
    if (!settings.endpointURL || settings.endpointURL->empty()) {
        return PushWakeError{PushWakeError::Kind::notConfigured, 0, ""};
    }
    CurlPost post{*settings.endpointURL,
                  requestBody(platform, token, callerName),
                  {"Content-Type: application/json", "Accept: application/json"}};
    if (settings.credentialFile) {
        const std::optional<std::string> credential = readPushCredential(*settings.credentialFile);
        // Ends the wake rather than sending the request without its credential.
        if (!credential) {
            return PushWakeError{PushWakeError::Kind::credentialUnreadable, 0, ""};
        }
        post.headers.push_back("Authorization: Bearer " + *credential);
    }
    // Filled by position, so the order must match CurlTransport's fields; the two time-outs share
    // a type, and swapping them would still compile.
    const CurlTransport transport{settings.allowPlainHTTP, settings.certificateAuthorityFile, settings.requestTimeout,
                                  settings.totalTimeout};
    const auto reply = postRequest(post, transport, maxReplyBytes, cancellation);
    if (const auto* error = std::get_if<PortCheckError>(&reply)) {
        return pushTransportError(*error);
    }
    const CurlReply& answer = std::get<CurlReply>(reply);
    return decodeReply(answer.status, answer.body);
}

}  // namespace rudodivo
