/*
 * Turns raw bytes into a request. parse() finds the end of the head, has parseHead() read what
 * lies before it and copies the announced body; parseHead() also serves callers that gather the
 * body themselves. The head is repaired to well-formed UTF-8 before it is cut into lines, because
 * the decoding under trimmed() relies on that. The body is copied from the received bytes,
 * untouched by the repair.
 */
#include "control/http_request.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "base/utf8.h"

namespace rudodivo {

namespace {

constexpr std::string_view lineEnd = "\r\n";
constexpr std::string_view versionPrefix = "HTTP/";

// The code point of the well-formed UTF-8 sequence of `length` bytes at `text`.
char32_t decodeAt(std::string_view text, std::size_t start, std::size_t length)
{
    // Going through uint8_t keeps bytes from 0x80 up from being sign-extended where char is
    // signed.
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(text[start + i])); };
    switch (length) {
    case 1:
        return byte(0);
    case 2:
        return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
        // For E2 80 83 this gives 0x2000 | 0 | 3 = 0x2003, one of the spaces trimmed below.
        return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
        return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

// Tab and the Unicode space separators (general category Zs).
bool isTrimmedSpace(char32_t c)
{
    return c == U'\t' || c == U' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Valid only for the first byte of a well-formed sequence: 0xC2 gives 2 and 0xE3 gives 3, but a
// continuation byte would also be read as 2.
std::size_t sequenceLength(uint8_t lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// `text` (well-formed UTF-8) without trimmed spaces at either end.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t length = sequenceLength(static_cast<uint8_t>(text.front()));
        if (!isTrimmedSpace(decodeAt(text, 0, length))) {
            break;
        }
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Continuation bytes have the form 10xxxxxx, so stepping back over them reaches the last
        // character's lead byte. In "a" followed by C2 A0 it stops at C2, decodes 0xA0 and drops
        // both bytes.
        while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (!isTrimmedSpace(decodeAt(text, start, text.size() - start))) {
            break;
        }
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// Changes only A to Z, whatever the locale, so the bytes of longer UTF-8 sequences stay intact.
std::string asciiLowerCased(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
}

// The pieces are views into `text`, whose storage must outlive them. Unless empty pieces are
// omitted there is at least one, even for an empty text, which is why parseHead() may take
// lines.front() unchecked.
std::vector<std::string_view> split(std::string_view text, std::string_view separator, bool omitEmpty)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = text.find(separator);
        const std::string_view piece = text.substr(0, at);
        if (!omitEmpty || !piece.empty()) {
            pieces.push_back(piece);
        }
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + separator.size());
    }
}

// A signed 64-bit decimal: an optional sign, then ASCII digits only.
// Nothing for anything else, including a value too large for 64 bits.
std::optional<int64_t> signedDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Read as unsigned magnitude so that the most negative value fits too.
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr uint64_t int64Maximum = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The negative side reaches one further: 9223372036854775808 passes only with a minus sign.
    if (magnitude > int64Maximum + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    if (negative) {
        // The minimum is returned directly because its magnitude does not fit a positive int64_t
        // that could be negated.
        return magnitude == int64Maximum + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    }
    return static_cast<int64_t>(magnitude);
}

// "name: value"; the cut is at the first colon after any leading colons,
// and both sides must be non-empty.
void addHeaderLine(std::string_view line, std::map<std::string, std::string, std::less<>>& headers)
{
    const std::size_t nameStart = line.find_first_not_of(':');
    if (nameStart == std::string_view::npos) {
        return;
    }
    line.remove_prefix(nameStart);
    const std::size_t colon = line.find(':');
    // "Host:" is dropped here, while "Host: " passes and is stored with an empty value, as
    // trimming comes after this test.
    if (colon == std::string_view::npos || colon + 1 == line.size()) {
        return;
    }
    headers.insert_or_assign(asciiLowerCased(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
}

}  // namespace

std::optional<HttpRequest> HttpRequest::parse(std::span<const uint8_t> bytes)
{
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t headEnd = raw.find(headTerminator);
    if (headEnd == std::string_view::npos) {
        return std::nullopt;
    }
    auto head = parseHead(bytes.first(headEnd));
    const std::size_t bodyStart = headEnd + headTerminator.size();
    // The whole terminator was found, so bodyStart is at most the size and the subtraction cannot
    // wrap. With 10 body bytes announced and 7 received, the request is not complete yet.
    if (!head || bytes.size() - bodyStart < head->bodyLength) {
        return std::nullopt;
    }
    const auto body = bytes.subspan(bodyStart, head->bodyLength);
    head->request.body.assign(body.begin(), body.end());
    return std::move(head->request);
}

std::optional<HttpRequest::Head> HttpRequest::parseHead(std::span<const uint8_t> bytes)
{
    // Must stay alive to the end of the function: the lines are views into it, and the request
    // takes copies.
    const std::string head = repairedUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const std::vector<std::string_view> lines = split(head, lineEnd, false);

    // Omitting empty pieces makes a run of spaces count as one separator.
    const std::vector<std::string_view> requestLine = split(lines.front(), " ", true);
    if (requestLine.size() != 3 || !requestLine[2].starts_with(versionPrefix)) {
        return std::nullopt;
    }
    Head parsed;
    HttpRequest& request = parsed.request;
    request.method = requestLine[0];
    request.path = requestLine[1];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        addHeaderLine(lines[i], request.headers);
    }

    int64_t contentLength = 0;
    if (const auto value = request.header("content-length")) {
        contentLength = signedDecimal(*value).value_or(0);
    }
    // Checked before the cast below, which would turn a negative length into a huge size. 16384
    // still passes, 16385 does not.
    if (contentLength < 0 || contentLength > bodyLimit) {
        return std::nullopt;
    }
    parsed.bodyLength = static_cast<std::size_t>(contentLength);
    return parsed;
}

std::optional<std::string_view> HttpRequest::header(std::string_view lowerCaseName) const
{
    const auto found = headers.find(lowerCaseName);
    if (found == headers.end()) {
        return std::nullopt;
    }
    // The view points into `headers` and holds only while that entry is unchanged.
    return std::string_view(found->second);
}

}  // namespace rudodivo
