/*
 * Checks how raw bytes become an HTTP request, both when parsed whole and when fed piecemeal to
 * the assembler. One table of inputs drives two parameterized tests: the first compares the parse
 * result with expected fields, the second uses the whole parse as the reference for the assembler.
 * The tests after the table cover what it leaves out: header names and values, invalid UTF-8 in
 * the head, and prefixes of a POST. Incomplete and malformed input look the same here, since both
 * give an empty optional.
 */
#include "control/http_request.h"

#include <gtest/gtest.h>

#include "control/http_request_assembler.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace rudodivo {
namespace {

// Bytes above 0x7F survive the conversion even where char is signed: "\xE9" becomes 233. The UTF-8
// tests depend on this.
std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The byte vector is a temporary that is gone once this returns, so the tests' later reads of
// path, headers and body rely on the request owning its data.
std::optional<HttpRequest> parsed(const std::string& text)
{
    return HttpRequest::parse(bytesOf(text));
}

// An empty method marks input that must give no request, and path and body are then not looked at.
// When method is set, path must be set too, because the test dereferences it unchecked.
struct ParseCase {
    const char* name;
    std::string bytes;
    // Nothing: not a request (yet).
    std::optional<std::string> method;
    std::optional<std::string> path;
    std::string body;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it, failures would show the struct's raw bytes instead of the case name.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class HttpRequestParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HttpRequestParsing, ReadsWhatTheCaseSays)
{
    const ParseCase& c = GetParam();
    const auto request = parsed(c.bytes);
    if (!c.method) {
        EXPECT_FALSE(request);
        return;
    }
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, *c.method);
    EXPECT_EQ(request->path, *c.path);
    EXPECT_EQ(std::string(request->body.begin(), request->body.end()), c.body);
}

// The case's bytes appended in pieces of `pieceSize` give the request that
// parsing them whole gives, with the last piece and not before.
TEST_P(HttpRequestParsing, InPiecesTheAssemblerGivesTheSameRequestAfterTheLastPiece)
{
    const ParseCase& c = GetParam();
    const auto whole = parsed(c.bytes);
    // Size 1 splits at every byte and 3 lets pieces straddle line ends. Size 1000 takes short
    // cases whole but cuts the 16,427 bytes of AtTheBodyLimit into 17 pieces, the last of 427.
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
        HttpRequestAssembler assembler;
        std::optional<HttpRequest> request;
        for (std::size_t at = 0; at < c.bytes.size(); at += pieceSize) {
            const std::string piece = c.bytes.substr(at, pieceSize);
            const auto current = assembler.append(bytesOf(piece));
            if (current) {
                // Not before the prefix parses: never from a part of the bytes
                // that parse() would refuse.
                EXPECT_TRUE(parsed(c.bytes.substr(0, at + piece.size()))) << pieceSize;
                // A request may come out once only. ExtraBytesAfterBodyIgnored, fed by single
                // bytes, completes at byte 42 of 45, and the three appends after it must give
                // nothing.
                EXPECT_FALSE(request) << pieceSize;
                request = current;
            }
        }
        EXPECT_EQ(request.has_value(), whole.has_value()) << pieceSize;
        // The expectation above does not stop the test on a mismatch, so both are checked before
        // being dereferenced.
        if (request && whole) {
            EXPECT_EQ(*request, *whole) << pieceSize;
        }
        // The count covers bytes of refused input and bytes past the end of the body as well.
        EXPECT_EQ(assembler.received(), c.bytes.size());
    }
}

const std::string barePingRequest = "GET /v1/ping HTTP/1.1\r\n\r\n";

// Content-Length is read leniently: "+5" takes five of the seven bytes, while "abc" and a number
// too large to hold count as 0 and still give a request with no body. Only a negative value or one
// above 16384 is refused. The case names become test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpRequestParsing,
    ::testing::Values(
        ParseCase{"PingInOnePiece", barePingRequest, "GET", "/v1/ping", ""},
        ParseCase{"DoubledSpacesBetweenPieces", "GET  /v1/ping   HTTP/1.1\r\n\r\n", "GET", "/v1/ping", ""},
        ParseCase{"TabBetweenMethodAndPath", "GET\t/v1/ping HTTP/1.1\r\n\r\n", std::nullopt, std::nullopt, ""},
        ParseCase{"BareLineFeeds", "GET /v1/ping HTTP/1.1\n\n", std::nullopt, std::nullopt, ""},
        ParseCase{"HeadNotFinished", "GET /v1/ping HTTP/1.1\r\n", std::nullopt, std::nullopt, ""},
        ParseCase{"TwoPieces", "GET /v1/ping\r\n\r\n", std::nullopt, std::nullopt, ""},
        ParseCase{"FourPieces", "GET /v1/ping HTTP/1.1 x\r\n\r\n", std::nullopt, std::nullopt, ""},
        ParseCase{"NoVersion", "GET /v1/ping HTTQ/1.1\r\n\r\n", std::nullopt, std::nullopt, ""},
        ParseCase{"AnyVersionPasses", "GET /v1/ping HTTP/2\r\n\r\n", "GET", "/v1/ping", ""},
        ParseCase{"LowerCaseMethodKept", "get /v1/ping HTTP/1.1\r\n\r\n", "get", "/v1/ping", ""},
        ParseCase{"QueryAndEscapesKept", "GET /v1/ping?x=%20 HTTP/1.1\r\n\r\n", "GET", "/v1/ping?x=%20", ""},
        ParseCase{"PostWithoutLengthHasNoBody", "POST /v1/probe HTTP/1.1\r\n\r\nabc", "POST", "/v1/probe", ""},
        ParseCase{"ExactLength", "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "POST", "/p", "abc"},
        ParseCase{"ExtraBytesAfterBodyIgnored", "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef", "POST", "/p",
                  "abc"},
        ParseCase{"BodyShorterThanAnnounced", "POST /p HTTP/1.1\r\nContent-Length: 4\r\n\r\nabc", std::nullopt,
                  std::nullopt, ""},
        ParseCase{"PlusFiveIsFive", "POST /p HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcdefg", "POST", "/p", "abcde"},
        ParseCase{"AbcCountsAsZero", "POST /p HTTP/1.1\r\nContent-Length: abc\r\n\r\nxyz", "POST", "/p", ""},
        ParseCase{"TwentyNinesCountAsZero", "POST /p HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\nxyz",
                  "POST", "/p", ""},
        ParseCase{"MinusOneIsRefused", "POST /p HTTP/1.1\r\nContent-Length: -1\r\n\r\nxyz", std::nullopt, std::nullopt,
                  ""},
        ParseCase{"MinusZeroIsZero", "POST /p HTTP/1.1\r\nContent-Length: -0\r\n\r\nxyz", "POST", "/p", ""},
        ParseCase{"AboveTheBodyLimitIsRefused",
                  "POST /p HTTP/1.1\r\nContent-Length: 16385\r\n\r\n" + std::string(16385, 'b'), std::nullopt,
                  std::nullopt, ""},
        ParseCase{"AtTheBodyLimit", "POST /p HTTP/1.1\r\nContent-Length: 16384\r\n\r\n" + std::string(16384, 'b'),
                  "POST", "/p", std::string(16384, 'b')},
        ParseCase{"SpaceBeforeColonIsNotTheLength", "POST /p HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc", "POST", "/p",
                  ""},
        ParseCase{"LengthValueTrimmed", "POST /p HTTP/1.1\r\ncontent-LENGTH:\t 2 \t\r\n\r\nabc", "POST", "/p", "ab"},
        ParseCase{"NothingBeforeTheHead", "\r\n\r\n", std::nullopt, std::nullopt, ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(HttpRequestHeaders, NamesAreLowerCasedValuesTrimmedAndTheLaterLineWins)
{
    const auto request = parsed("GET /v1/presence HTTP/1.1\r\n"
                                "X-Auth:   first  \r\n"
                                "x-auth:\r\n"
                                "X-AUTH: \t second \xC2\xA0\xE3\x80\x80\r\n"
                                "Content-Length : 3\r\n"
                                "::x-client-pk: a:b\r\n"
                                "no colon here\r\n"
                                "x-empty: \t \r\n"
                                "\r\n");
    ASSERT_TRUE(request);
    // The three x-auth lines share one entry and the line without a colon adds none, which leaves
    // x-auth, "content-length " with its trailing space, x-client-pk and x-empty.
    EXPECT_EQ(request->headers.size(), 4u);
    // The bytes trimmed after "second" include a no-break space (C2 A0) and an ideographic space
    // (E3 80 80), so trimming goes beyond ASCII.
    EXPECT_EQ(request->header("x-auth"), "second");
    EXPECT_EQ(request->header("content-length "), "3");
    EXPECT_FALSE(request->header("content-length"));
    EXPECT_EQ(request->header("x-client-pk"), "a:b");
    // A header with a blank value is present and empty, unlike a missing one, which gives nothing.
    EXPECT_EQ(request->header("x-empty"), "");
}

TEST(HttpRequestHeaders, InvalidUtf8InTheHeadBecomesReplacementCharacters)
{
    const auto request = parsed("GET /caf\xE9 HTTP/1.1\r\nX-Name: \xFF\r\n\r\n");
    ASSERT_TRUE(request);
    // The lone E9 byte turns into U+FFFD, encoded as EF BF BD, and the request is still accepted.
    EXPECT_EQ(request->path, "/caf\xEF\xBF\xBD");
    EXPECT_EQ(request->header("x-name"), "\xEF\xBF\xBD");
}

TEST(HttpRequestParsing, EveryPrefixOfAPostIsIncompleteUntilItsLastByte)
{
    const std::string post = "POST /v1/bootstrap HTTP/1.1\r\nContent-Length: 5\r\nx-client-pk: AAAA\r\n\r\nhello";
    // The head ends at byte 69 of 74, so lengths 69 to 73 have a full head but too little body.
    // Length 0 covers empty input.
    for (std::size_t length = 0; length < post.size(); ++length) {
        EXPECT_FALSE(parsed(post.substr(0, length))) << length;
    }
    const auto request = parsed(post);
    ASSERT_TRUE(request);
    EXPECT_EQ(std::string(request->body.begin(), request->body.end()), "hello");
}

}  // namespace
}  // namespace rudodivo
