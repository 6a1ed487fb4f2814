/*
 * Keeps the texts of the admin pages in one table and answers the lookups from it. The accessors
 * index the table by page and convert the UTF-8 text to a QString. The reverse lookup compares a
 * text with the raw value of each page in turn, and the choice of the opening page builds on it.
 */
#include "ui/admin_page.h"

namespace rudodivo::ui {

namespace {

struct AdminPageTexts {
    const char* raw;
    const char* header;
    const char* subtitle;
    const char* symbol;
};

const AdminPageTexts& adminPageTexts(AdminPage page)
{
    // The rows stand in the order of the AdminPage enumerators, because the page's integer value
    // is the index: AdminPage::groups is 2 and picks the third row. A page added or moved in the
    // enum needs the same change here.
    static const AdminPageTexts table[] = {
        {"General", "General Settings", "Local Rudodivo Server Preferences for Network, Audio, and Startup",
         "slider.horizontal.3"},
        {"Channels", "Channels", "Party-Line Channels with Input, Output, and IFB Routing", "waveform"},
        {"Groups", "Groups", "Map the Ten Console Slots to Channels for Each Group", "square.grid.2x2"},
        {"Users", "Users", "Per-User Channel Access, Talk and Listen Presets, and Permissions", "person.2"},
        {"Audio Feeds", "Audio Feeds", "Program Feed Sources and Per-User Feed Permissions",
         "dot.radiowaves.left.and.right"},
    };
    return table[static_cast<int>(page)];
}

}  // namespace

QString rawValue(AdminPage page)
{
    return QString::fromUtf8(adminPageTexts(page).raw);
}

QString headerTitle(AdminPage page)
{
    return QString::fromUtf8(adminPageTexts(page).header);
}

QString subtitle(AdminPage page)
{
    return QString::fromUtf8(adminPageTexts(page).subtitle);
}

QString symbolName(AdminPage page)
{
    return QString::fromUtf8(adminPageTexts(page).symbol);
}

std::optional<AdminPage> adminPageFromRawValue(const QString& raw)
{
    for (AdminPage page : allAdminPages) {
        if (rawValue(page) == raw)
            return page;
    }
    return std::nullopt;
}

AdminPage initialAdminPage(const std::optional<std::string>& stored)
{
    if (!stored)
        return AdminPage::general;
    return adminPageFromRawValue(QString::fromStdString(*stored)).value_or(AdminPage::general);
}

}  // namespace rudodivo::ui
