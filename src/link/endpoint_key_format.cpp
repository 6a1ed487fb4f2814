/*
 * Builds and takes apart the text keys of endpoints. Both directions pass the host through
 * normalize, so different spellings of one IPv4 host meet in the same key. Parsing splits on the
 * first character: a bracket selects the IPv6 form, anything else the plain form.
 */
#include "link/endpoint_key_format.h"

#include "link/unicode_case.h"

#include <unicode/uchar.h>

#include <cctype>

namespace rudodivo::link::EndpointKeyFormat {
namespace {

// The IPv4-mapped IPv6 prefix, seven characters.
constexpr std::string_view mappedPrefix = "::ffff:";
// The largest port number.
constexpr unsigned maxPort = 65535;

bool isTrimmedSpace(UChar32 c)
{
    // A tab is a control character in Unicode, not a space separator, so it needs its own test.
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

bool startsWithMappedPrefix(std::string_view host)
{
    if (host.size() < mappedPrefix.size())
        return false;
    for (size_t i = 0; i < mappedPrefix.size(); ++i) {
        // The prefix constant is already lower case, so only the host is folded. The cast matters
        // because tolower is undefined for negative char values.
        if (std::tolower(static_cast<unsigned char>(host[i])) != mappedPrefix[i])
            return false;
    }
    return true;
}

// Decimal digits only, 1 to 65535.
std::optional<uint16_t> parsePort(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit keeps the value at 655359 or less, so a long run of digits
        // cannot overflow.
        if (value > maxPort)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<std::pair<std::string, uint16_t>> hostAndPort(std::string_view host, std::string_view portText)
{
    const auto port = parsePort(portText);
    if (!port)
        return std::nullopt;
    return std::pair{normalize(host), *port};
}

std::optional<std::pair<std::string, uint16_t>> parseBracketed(std::string_view key)
{
    const size_t close = key.find(']');
    if (close == std::string_view::npos || close + 1 >= key.size() || key[close + 1] != ':')
        return std::nullopt;
    // For "[::1]:80" the closing bracket is at 4, so the host is the 3 characters from 1 and the
    // port starts at 6.
    return hostAndPort(key.substr(1, close - 1), key.substr(close + 2));
}

std::optional<std::pair<std::string, uint16_t>> parsePlain(std::string_view key)
{
    const size_t colon = key.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const std::string_view host = key.substr(0, colon);
    // A second colon means an IPv6 host without brackets, such as "::1:80", where host and port
    // cannot be told apart.
    if (host.find(':') != std::string_view::npos)
        return std::nullopt;
    return hostAndPort(host, key.substr(colon + 1));
}

}  // namespace

std::string_view trimmedSpace(std::string_view text)
{
    return trimmedCharacters(text, [](int32_t c) { return isTrimmedSpace(c); });
}

std::string normalize(std::string_view host)
{
    std::string_view trimmed = trimmedSpace(host);
    if (startsWithMappedPrefix(trimmed))
        trimmed.remove_prefix(mappedPrefix.size());
    return std::string(trimmed);
}

std::string format(std::string_view host, uint16_t port)
{
    const std::string h = normalize(host);
    const bool needsBrackets = h.find(':') != std::string::npos && !h.starts_with('[');
    const std::string portText = std::to_string(port);
    return needsBrackets ? "[" + h + "]:" + portText : h + ":" + portText;
}

std::optional<std::pair<std::string, uint16_t>> parse(std::string_view key)
{
    if (key.empty())
        return std::nullopt;
    return key.starts_with('[') ? parseBracketed(key) : parsePlain(key);
}

}  // namespace rudodivo::link::EndpointKeyFormat
