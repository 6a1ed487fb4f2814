/*
 * Sends one HTTP POST through libcurl and returns either the status and body or a classified
 * error. Each request builds its own easy and multi handle, and a loop drives them on the calling
 * thread, so the call blocks until the transfer ends. The libcurl callbacks run inside that loop
 * and share one progress record with it: one fills the body up to a limit, the other timestamps
 * the last byte movement, from which the loop derives the idle time-out. A cancellation object can
 * interrupt the loop's wait.
 */
#include "port_check/curl_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace rudodivo {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest single wait: the loop looks at the idle time-out this often.
constexpr std::chrono::milliseconds longestPollWait{250};

struct TransferProgress {
    std::size_t bodyLimit = 0;
    std::string body;
    bool bodyTooLong = false;
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    // Idle time counts from construction, so a server that never answers also runs into the idle
    // time-out.
    SteadyClock::time_point lastActivity = SteadyClock::now();
};

size_t collectBody(char* data, size_t size, size_t count, void* context)
{
    auto& progress = *static_cast<TransferProgress*>(context);
    const size_t bytes = size * count;
    // Room for one byte past the limit, which tells a full body from an overlong one. With a limit
    // of 10 and 8 bytes held, room is 3: a chunk of 2 fits exactly, a chunk of 5 is cut to 3 and
    // leaves 11 bytes, which stops the transfer.
    const size_t room = progress.bodyLimit + 1 - progress.body.size();
    progress.body.append(data, std::min(bytes, room));
    if (bytes > room || progress.body.size() > progress.bodyLimit) {
        progress.bodyTooLong = true;
        return 0;  // stops the transfer
    }
    return bytes;
}

int noteActivity(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto& progress = *static_cast<TransferProgress*>(context);
    // libcurl also calls this when nothing has moved, so only a changed counter counts as
    // activity.
    if (downloaded != progress.downloaded || uploaded != progress.uploaded) {
        progress.downloaded = downloaded;
        progress.uploaded = uploaded;
        progress.lastActivity = SteadyClock::now();
    }
    return 0;
}

void initializeCurlOnce()
{
    // Concurrent first requests wait here until the one initialization has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void configureEasy(CURL* easy, const CurlPost& post, const CurlTransport& settings, curl_slist* headers,
                   TransferProgress& progress, char* errorText)
{
    curl_easy_setopt(easy, CURLOPT_URL, post.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, settings.allowPlainHTTP ? "http,https" : "https");
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and the header list without copying them, so both must outlive
    // the transfer.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post.body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(post.body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // Keeps libcurl from using signals for its time-outs, which would affect the whole
    // multithreaded process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Together with the next option, gives every request a connection of its own that is closed
    // afterwards.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.certificateAuthorityFile)
        curl_easy_setopt(easy, CURLOPT_CAINFO, settings.certificateAuthorityFile->c_str());
    // The same setting bounds both the connection phase here and the idle time in perform(); the
    // total time-out caps the whole transfer.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.requestTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.totalTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &progress);
    // The progress callback is called only while this option is off.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, noteActivity);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
}

PortCheckError transportError(CURLcode code, const char* errorText)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return {PortCheckError::Kind::timedOut, ""};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return {PortCheckError::Kind::badURL, curl_easy_strerror(code)};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
        return {PortCheckError::Kind::badServerResponse, curl_easy_strerror(code)};
    default:
        // libcurl may leave the buffer empty, in which case the generic text for the code is used.
        return {PortCheckError::Kind::transport, errorText[0] != '\0' ? errorText : curl_easy_strerror(code)};
    }
}

// Runs the transfer until it ends, the request idles past its time-out or
// the caller cancels; the transfer's code, or the error that stopped it.
std::variant<CURLcode, PortCheckError> perform(CURLM* multi, const CurlTransport& settings,
                                               const TransferProgress& progress, PortCheckCancellation* cancellation)
{
    for (;;) {
        // Checked before any work, so a request cancelled beforehand sends nothing.
        if (cancellation != nullptr && cancellation->isCancelled())
            return PortCheckError{PortCheckError::Kind::cancelled, ""};
        int running = 0;
        curl_multi_perform(multi, &running);
        if (running == 0)
            break;
        const auto idleDeadline = progress.lastActivity + settings.requestTimeout;
        const auto now = SteadyClock::now();
        if (now >= idleDeadline)
            return PortCheckError{PortCheckError::Kind::timedOut, ""};
        // The cast drops fractions of a millisecond: with 0.4 ms left it gives 0, and the added 1
        // avoids spinning on zero-length polls. With 10 s left the wait is 250 ms.
        const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(idleDeadline - now) +
                                       std::chrono::milliseconds(1),
                                   longestPollWait);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    int left = 0;
    // The multi handle carries a single transfer, so the first finished message holds its result.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE)
            return message->data.result;
    }
    return PortCheckError{PortCheckError::Kind::transport, "the transfer ended without a result"};
}

}  // namespace

// A header name with nothing after the colon makes libcurl leave out the form content type it adds
// to a POST by default.
std::variant<CurlReply, PortCheckError> postWithoutBody(const std::string& url, const PortCheckSettings& settings,
                                                        std::size_t bodyLimit, PortCheckCancellation* cancellation)
{
    // No body, so no content type of the program's own.
    const CurlPost post{url, "", {"Content-Type:"}};
    const CurlTransport transport{settings.allowPlainHTTP, settings.certificateAuthorityFile, settings.requestTimeout,
                                  settings.totalTimeout};
    return postRequest(post, transport, bodyLimit, cancellation);
}

std::variant<CurlReply, PortCheckError> postRequest(const CurlPost& post, const CurlTransport& transport,
                                                    std::size_t bodyLimit, PortCheckCancellation* cancellation)
{
    initializeCurlOnce();
    // Declared before the handles, which use them until they are cleaned up.
    TransferProgress progress;
    progress.bodyLimit = bodyLimit;
    char errorText[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    for (const std::string& line : post.headers) {
        curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
        // On failure the old list is untouched and still owned by headers, which frees it on
        // return.
        if (longer == nullptr)
            return PortCheckError{PortCheckError::Kind::transport, "libcurl could not start a transfer"};
        (void)headers.release();
        // Appending to a non-empty list returns the same head, so ownership is released first; a
        // plain reset would free the list just extended.
        headers.reset(longer);
    }
    if (!easy || !multi)
        return PortCheckError{PortCheckError::Kind::transport, "libcurl could not start a transfer"};
    configureEasy(easy.get(), post, transport, headers.get(), progress, errorText);
    curl_multi_add_handle(multi.get(), easy.get());
    // curl_multi_wakeup may be called from another thread and ends a running curl_multi_poll, so
    // the loop sees the cancellation without waiting out its poll.
    if (cancellation != nullptr)
        cancellation->attach([handle = multi.get()] { curl_multi_wakeup(handle); });
    const auto outcome = perform(multi.get(), transport, progress, cancellation);
    // The callback holds the raw multi handle, so it is detached before that handle is destroyed
    // on return.
    if (cancellation != nullptr)
        cancellation->detach();
    curl_multi_remove_handle(multi.get(), easy.get());

    if (const auto* error = std::get_if<PortCheckError>(&outcome))
        return *error;
    const CURLcode code = std::get<CURLcode>(outcome);
    // A body cut off at the limit still counts as a reply: it arrives with bodyLimit + 1 bytes, so
    // the caller can recognize it by its size.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && progress.bodyTooLong))
        return transportError(code, errorText);
    CurlReply reply;
    // HTTP error statuses are not transport errors here: a 404 comes back as a reply with that
    // status.
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(progress.body);
    return reply;
}

}  // namespace rudodivo
