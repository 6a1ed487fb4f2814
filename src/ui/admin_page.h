#pragma once

// The five admin pages in sidebar order, with the texts the frame shows for
// each. The raw value is the sidebar title; the stored setting "page"
// names a page by it (exactly, case-sensitive). Pure; any thread.

#include <QString>

#include <array>
#include <optional>
#include <string>

namespace rudodivo::ui {

enum class AdminPage {
    general,
    channels,
    groups,
    users,
    audioFeeds,
};

inline constexpr std::array<AdminPage, 5> allAdminPages = {AdminPage::general, AdminPage::channels, AdminPage::groups,
                                                           AdminPage::users, AdminPage::audioFeeds};

QString rawValue(AdminPage page);     // the sidebar title
QString headerTitle(AdminPage page);  // differs from the raw value only for General
QString subtitle(AdminPage page);
QString symbolName(AdminPage page);

// Exactly one of the five raw values; anything else gives none.
std::optional<AdminPage> adminPageFromRawValue(const QString& raw);

// The user default that names the page the window opens on. Read once when
// the window's frame is made; nothing writes it.
inline constexpr const char* adminPageSettingKey = "page";
// The page a stored text names, else General.
AdminPage initialAdminPage(const std::optional<std::string>& stored);

}  // namespace rudodivo::ui
