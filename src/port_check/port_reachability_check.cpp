/*
 * Asks a web service about one port and turns its JSON reply into a pair of results or an error.
 * run() builds the URL, posts to it without a body and hands the status and body to decode(); the
 * first step that fails ends the run with its own error. Nothing is kept between calls, so
 * requestURL() and decode() can also be used alone, without a network.
 */
#include "port_check/port_reachability_check.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "port_check/curl_post.h"

namespace rudodivo {
namespace {

// Frees the URL handle on every return path of requestURL().
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Text handed out by curl_url_get() belongs to the caller and must be released with curl_free(),
// not delete.
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

PortCheckError badURL(std::string detail)
{
    return {PortCheckError::Kind::badURL, std::move(detail)};
}

PortCheckError invalidJSON(std::string detail)
{
    return {PortCheckError::Kind::invalidJSON, std::move(detail)};
}

// The "ok" of one protocol's object; nothing when the key is absent or null.
std::variant<std::optional<bool>, PortCheckError> protocolOK(const nlohmann::json& reply, const char* key)
{
    const auto found = reply.find(key);
    // The empty result is not an error yet: decode() turns it into incompleteResponse. A key that
    // is there with the wrong type is invalidJSON instead, so "udp": null and "udp": 1 end
    // differently.
    if (found == reply.end() || found->is_null())
        return std::optional<bool>{};
    if (!found->is_object())
        return invalidJSON(std::string("\"") + key + "\" is not an object");
    const auto ok = found->find("ok");
    if (ok == found->end() || !ok->is_boolean())
        return invalidJSON(std::string("\"") + key + "\" has no boolean \"ok\"");
    return std::optional<bool>(ok->get<bool>());
}

}  // namespace

std::string PortReachabilityCheck::Result::message(uint16_t port) const
{
    // Each text begins with its own colon, because the port number is put in front: port 7000
    // gives "Port 7000: TCP ...".
    const char* outcome = nullptr;
    if (tcp && udp)
        outcome = ": TCP and UDP port forwarding checks passed.";
    else if (tcp)
        outcome = ": TCP port forwarding check passed. UDP check failed. Check UDP forwarding and firewall settings.";
    else if (udp)
        outcome = ": UDP port forwarding check passed. TCP check failed. Check TCP forwarding and firewall settings.";
    else
        outcome = ": TCP and UDP port forwarding checks failed. Check your router and firewall settings.";
    return "Port " + std::to_string(port) + outcome;
}

std::variant<std::string, PortCheckError> PortReachabilityCheck::requestURL(uint16_t port,
                                                                            const PortCheckSettings& settings)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return badURL("out of memory");
    if (curl_url_set(url.get(), CURLUPART_URL, settings.serviceBaseURL.c_str(), 0) != CURLUE_OK)
        return badURL(settings.serviceBaseURL);
    char* schemeText = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &schemeText, 0) != CURLUE_OK)
        return badURL(settings.serviceBaseURL);
    // The temporary unique_ptr lives until the end of this statement, so the text is copied before
    // it is freed.
    const std::string scheme(std::unique_ptr<char, CurlTextDeleter>(schemeText).get());
    if (scheme != "https" && !(scheme == "http" && settings.allowPlainHTTP))
        return badURL(settings.serviceBaseURL);
    const std::string query = "port=" + std::to_string(port) + "&protocol=tcp,udp";
    char* text = nullptr;
    if (curl_url_set(url.get(), CURLUPART_PATH, "/test", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_QUERY, query.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
        return badURL(settings.serviceBaseURL);
    }
    return std::string(std::unique_ptr<char, CurlTextDeleter>(text).get());
}

PortReachabilityCheck::Outcome PortReachabilityCheck::decode(long status, std::string_view body)
{
    if (status < 200 || status > 299)
        return PortCheckError{PortCheckError::Kind::badServerResponse, "HTTP status " + std::to_string(status)};
    // The transfer keeps one byte past the limit to make this test work: 65,536 bytes pass, 65,537
    // are refused rather than parsed as a cut-off reply.
    if (body.size() > maxBodyBytes)
        return PortCheckError{PortCheckError::Kind::dataLengthExceedsMaximum, ""};
    // The last argument turns exceptions off; malformed text gives a discarded value, tested next.
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    if (reply.is_discarded())
        return invalidJSON("not JSON");
    if (!reply.is_object())
        return invalidJSON("not a JSON object");
    const auto ok = reply.find("ok");
    if (ok == reply.end())
        return invalidJSON("no \"ok\"");
    if (!ok->is_boolean())
        return invalidJSON("\"ok\" is not a boolean");
    const auto tcp = protocolOK(reply, "tcp");
    const auto udp = protocolOK(reply, "udp");
    // Must come before the std::get calls below, which would throw on a variant that holds an
    // error. When both objects are malformed, the error names "tcp".
    for (const auto* protocol : {&tcp, &udp}) {
        if (const auto* error = std::get_if<PortCheckError>(protocol))
            return *error;
    }
    const std::optional<bool> tcpOK = std::get<std::optional<bool>>(tcp);
    const std::optional<bool> udpOK = std::get<std::optional<bool>>(udp);
    // "ok" must agree with its parts: with tcp true and udp false, "ok": true is
    // incompleteResponse, while "ok": false gives Result{true, false}. A failed port check is thus
    // a normal result, not an error.
    if (!tcpOK || !udpOK || ok->get<bool>() != (*tcpOK && *udpOK))
        return PortCheckError{PortCheckError::Kind::incompleteResponse, ""};
    return Result{*tcpOK, *udpOK};
}

PortReachabilityCheck::Outcome PortReachabilityCheck::run(uint16_t port, const PortCheckSettings& settings,
                                                          PortCheckCancellation* cancellation)
{
    const auto url = requestURL(port, settings);
    if (const auto* error = std::get_if<PortCheckError>(&url))
        return *error;
    const auto reply = postWithoutBody(std::get<std::string>(url), settings, maxBodyBytes, cancellation);
    if (const auto* error = std::get_if<PortCheckError>(&reply))
        return *error;
    // A reply that came in after the caller cancelled is not read.
    if (cancellation != nullptr && cancellation->isCancelled())
        return PortCheckError{PortCheckError::Kind::cancelled, ""};
    const CurlReply& http = std::get<CurlReply>(reply);
    return decode(http.status, http.body);
}

}  // namespace rudodivo
