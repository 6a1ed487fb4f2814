/*
 * Makes the widget for an admin page through a switch in a lambda that holds the model by
 * reference, so the model must outlive the returned maker.
 */
#include "ui/admin_pages.h"

#include "ui/audio_feeds_page.h"
#include "ui/channels_page.h"
#include "ui/general_page.h"
#include "ui/groups_page.h"
#include "ui/users_page.h"

namespace rudodivo::ui {

AdminPageFactory adminPages(PageModel& model)
{
    return [&model](AdminPage page) -> QWidget* {
        switch (page) {
        case AdminPage::general:
            return new GeneralPage(model);
        case AdminPage::users:
            return new UsersPage(model);
        case AdminPage::audioFeeds:
            return new AudioFeedsPage(model);
        case AdminPage::channels:
            return new ChannelsPage(model);
        case AdminPage::groups:
            return new GroupsPage(model);
        }
        // Each enumerator returns above, so only a value outside them gets here.
        return placeholderPage(page);
    };
}

}  // namespace rudodivo::ui
