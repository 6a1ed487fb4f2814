#include "ui/admin_pages.h"

#include "ui/users_page.h"

namespace rudodivo::ui {

AdminPageFactory adminPages(PageModel& model)
{
    return [&model](AdminPage page) -> QWidget* {
        // Each page's own case joins here as the page is built.
        switch (page) {
        case AdminPage::users:
            return new UsersPage(model);
        case AdminPage::general:
        case AdminPage::channels:
        case AdminPage::groups:
        case AdminPage::audioFeeds:
            break;
        }
        static_cast<void>(model);
        return placeholderPage(page);
    };
}

}  // namespace rudodivo::ui
