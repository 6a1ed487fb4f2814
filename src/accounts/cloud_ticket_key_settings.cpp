/*
 * Turns the text of a key setting into a key list, or keeps the default when the text is missing
 * or blank. Entries are not checked here, which is left to isValid and to verify.
 */
#include "accounts/cloud_ticket_key_settings.h"

namespace rudodivo {
namespace {

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

}  // namespace

CloudTicketKeySettings CloudTicketKeySettings::fromValue(const char* value)
{
    CloudTicketKeySettings settings;
    if (value == nullptr || trimmed(value).empty())
        return settings;
    settings.publicKeysBase64.clear();
    std::string_view rest(value);
    while (true) {
        const size_t comma = rest.find(',');
        // Without a comma, substr takes the whole rest. Blank entries are dropped, so "a, ,b,"
        // gives a and b.
        const auto entry = trimmed(rest.substr(0, comma));
        if (!entry.empty())
            settings.publicKeysBase64.emplace_back(entry);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return settings;
}

bool CloudTicketKeySettings::isOverridden() const
{
    // Naming the built-in key explicitly also counts as not overridden.
    return !(publicKeysBase64.size() == 1 && publicKeysBase64.front() == CloudTicket::embeddedPublicKeyBase64);
}

}  // namespace rudodivo
