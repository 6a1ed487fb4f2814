#pragma once

// The application's page maker: the page widget of each admin page, built
// on the pages' model; the placeholder only for a page not built yet.
//
// Main thread. The model outlives the maker and every page it makes.

#include "ui/page_model.h"
#include "ui/settings_root_view.h"

namespace rudodivo::ui {

AdminPageFactory adminPages(PageModel& model);

}  // namespace rudodivo::ui
