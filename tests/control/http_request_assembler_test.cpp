#include "control/http_request_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rudodivo {
namespace {

// Appends `text` one byte at a time; the request the last byte completed.
std::optional<HttpRequest> trickle(HttpRequestAssembler& assembler, const std::string& text)
{
    std::optional<HttpRequest> request;
    for (const char c : text) {
        const uint8_t byte = static_cast<uint8_t>(c);
        request = assembler.append(std::span<const uint8_t>(&byte, 1));
    }
    return request;
}

TEST(HttpRequestAssembler, AHeadTrickledByteByByteIsSearchedOnceNotOncePerByte)
{
    // 16,034 bytes: the request line, one long header and the blank line.
    const std::string head = "GET /v1/ping HTTP/1.1\r\nx-pad: " + std::string(16000, 'a') + "\r\n\r\n";
    HttpRequestAssembler assembler;
    const auto request = trickle(assembler, head);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/v1/ping");
    EXPECT_EQ(request->header("x-pad")->size(), 16000u);
    // Each byte is looked at with the three before it: at most 4 x 16,034,
    // where searching all bytes after every byte looked at 128,552,595.
    EXPECT_LE(assembler.scannedBytes(), 64136u);
}

TEST(HttpRequestAssembler, ATrickledBodyIsCountedWithoutSearchingOrParsingAgain)
{
    HttpRequestAssembler assembler;
    EXPECT_FALSE(trickle(assembler, "POST /v1/bootstrap HTTP/1.1\r\nContent-Length: 8000\r\n\r\n"));
    const std::size_t searched = assembler.scannedBytes();
    const auto request = trickle(assembler, std::string(8000, 'b'));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body.size(), 8000u);
    EXPECT_EQ(assembler.scannedBytes(), searched);
}

TEST(HttpRequestAssembler, ATerminatorSplitAcrossPiecesIsFound)
{
    for (const std::vector<std::string>& pieces : std::vector<std::vector<std::string>>{
             {"GET /v1/ping HTTP/1.1\r", "\n\r\n"},
             {"GET /v1/ping HTTP/1.1\r\n", "\r\n"},
             {"GET /v1/ping HTTP/1.1\r\n\r", "\n"},
         }) {
        HttpRequestAssembler assembler;
        std::optional<HttpRequest> request;
        for (const auto& piece : pieces) {
            request = assembler.append(std::vector<uint8_t>(piece.begin(), piece.end()));
        }
        ASSERT_TRUE(request) << pieces[0];
        EXPECT_EQ(request->method, "GET");
    }
}

TEST(HttpRequestAssembler, AHeadThatCannotParseNeverGivesARequestButCountsWhatCame)
{
    HttpRequestAssembler assembler;
    EXPECT_FALSE(trickle(assembler, "GET\t/v1/ping HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(trickle(assembler, "GET /v1/ping HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(assembler.received(), 50u);
}

}  // namespace
}  // namespace rudodivo
