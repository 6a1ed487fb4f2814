/*
 * Compares the encoded bytes of HttpResponse with literal text, so a changed header, header order
 * or line ending fails here even where the result would still be valid HTTP.
 */
#include "control/http_response.h"

#include <gtest/gtest.h>

#include <string>

namespace rudodivo {
namespace {

std::string textOf(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(HttpResponseEncoding, AnEmptyRefusalIsTheStatusLineThreeHeadersAndTheBlankLine)
{
    EXPECT_EQ(textOf(HttpResponse::empty(404).encoded()), "HTTP/1.1 404 Not Found\r\n"
                                                          "Content-Type: application/json\r\n"
                                                          "Content-Length: 0\r\n"
                                                          "Connection: close\r\n"
                                                          "\r\n");
}

TEST(HttpResponseEncoding, ASealedReplyIsBinaryWithItsBodyAfterTheHead)
{
    // Four body bytes give Content-Length: 4. The body follows the blank line as it stands, with
    // no decoding and no line end behind it.
    const HttpResponse reply{200, {'Q', 'k', '=', '='}, HttpResponse::ContentType::binary};
    EXPECT_EQ(textOf(reply.encoded()), "HTTP/1.1 200 OK\r\n"
                                       "Content-Type: application/octet-stream\r\n"
                                       "Content-Length: 4\r\n"
                                       "Connection: close\r\n"
                                       "\r\n"
                                       "Qk==");
}

TEST(HttpResponseEncoding, ReasonPhrasesOfEveryStatusTheControlPlaneSends)
{
    // The last two rows, 418 and 204, get the fallback phrase "Status", which keeps the status
    // line complete for a code without a phrase of its own.
    const std::vector<std::pair<int, std::string>> table = {
        {200, "OK"},           {400, "Bad Request"},         {401, "Unauthorized"},
        {404, "Not Found"},    {426, "Upgrade Required"},    {429, "Too Many Requests"},
        {500, "Server Error"}, {503, "Service Unavailable"}, {418, "Status"},
        {204, "Status"},
    };
    for (const auto& [status, reason] : table) {
        EXPECT_EQ(HttpResponse::reasonPhrase(status), reason) << status;
    }
    // 22 characters take in the 19 of the status line, its CRLF and the "C" that starts the next
    // header.
    EXPECT_EQ(textOf(HttpResponse::empty(418).encoded()).substr(0, 22), "HTTP/1.1 418 Status\r\nC");
}

}  // namespace
}  // namespace rudodivo
