#include "link_client/korvel_link_health_warning.h"

#include <array>

#include "link_client/unicode_text.h"

namespace rudodivo::link::KorvelLinkHealthWarning {
namespace {

// A warning that waits for something clears on its own.
constexpr std::string_view transientKeyword = "waiting";
// Problems only a settings change by the user can cure.
constexpr std::array<std::string_view, 6> stickyKeywords = {"password", "connection name", "korvel name",
                                                            "endpoint", "decrypt",         "encryption"};

}  // namespace

bool isSticky(std::string_view reason)
{
    if (unicode_text::containsIgnoringCase(reason, transientKeyword))
        return false;
    for (std::string_view keyword : stickyKeywords) {
        if (unicode_text::containsIgnoringCase(reason, keyword))
            return true;
    }
    return false;
}

}  // namespace rudodivo::link::KorvelLinkHealthWarning
