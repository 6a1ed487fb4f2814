#include "ui/admin_pages.h"

namespace rudodivo::ui {

AdminPageFactory adminPages(PageModel& model)
{
    return [&model](AdminPage page) -> QWidget* {
        // Each page's own case joins here as the page is built.
        switch (page) {
        case AdminPage::general:
        case AdminPage::channels:
        case AdminPage::groups:
        case AdminPage::users:
        case AdminPage::audioFeeds:
            break;
        }
        static_cast<void>(model);
        return placeholderPage(page);
    };
}

}  // namespace rudodivo::ui
