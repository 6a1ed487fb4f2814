#include "ui/admin_pages.h"

#include "ui/audio_feeds_page.h"
#include "ui/channels_page.h"
#include "ui/groups_page.h"
#include "ui/users_page.h"

namespace rudodivo::ui {

AdminPageFactory adminPages(PageModel& model)
{
    return [&model](AdminPage page) -> QWidget* {
        // Each page's own case joins here as the page is built.
        switch (page) {
        case AdminPage::users:
            return new UsersPage(model);
        case AdminPage::audioFeeds:
            return new AudioFeedsPage(model);
        case AdminPage::channels:
            return new ChannelsPage(model);
        case AdminPage::groups:
            return new GroupsPage(model);
        case AdminPage::general:
            break;
        }
        static_cast<void>(model);
        return placeholderPage(page);
    };
}

}  // namespace rudodivo::ui
