/*
 * Normalises host lists and compares optional keys and key lists, without any shared state.
 */
#include "link_transport/transport_helpers.h"

#include <algorithm>
#include <string_view>

namespace rudodivo::link {

namespace {

bool isHostPadding(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmedHost(std::string_view host)
{
    // A host made only of padding is emptied here, so the second loop has nothing to do. Inner
    // spaces stay: " a b " becomes "a b".
    while (!host.empty() && isHostPadding(host.front())) {
        host.remove_prefix(1);
    }
    while (!host.empty() && isHostPadding(host.back())) {
        host.remove_suffix(1);
    }
    return host;
}

}  // namespace

std::vector<std::string> uniqueHosts(const std::vector<std::string>& hosts)
{
    std::vector<std::string> result;
    for (const auto& host : hosts) {
        const std::string trimmed(trimmedHost(host));
        // Repeats are found after trimming, so "host" and "host " count as one. The comparison is
        // exact, so letter case matters.
        if (!trimmed.empty() && std::find(result.begin(), result.end(), trimmed) == result.end()) {
            result.push_back(trimmed);
        }
    }
    return result;
}

bool symmetricKeysEqual(const std::optional<LinkKey>& a, const std::optional<LinkKey>& b) noexcept
{
    if (!a || !b) {
        return !a && !b;
    }
    return *a == *b;
}

bool symmetricKeyListsEqual(const std::vector<LinkKey>& a, const std::vector<LinkKey>& b) noexcept
{
    // Passing both ends makes lists of different length unequal instead of reading past the
    // shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace rudodivo::link
