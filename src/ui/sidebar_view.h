#pragma once

// The admin window's sidebar, 164 px wide on the surface colour: the brand
// block ("Korvel" over "Rudodivo Server", as high as the header band, with
// its content at the bottom and a one-pixel rule along its bottom edge, so
// it lines up with the band), one SidebarRow per admin page, and at the bottom
// a footer with the version and a link to the maker's page. Choosing a row
// reports the page; the frame decides what it shows. Main thread.

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/admin_page.h"
#include "ui/sidebar_row.h"

namespace rudodivo::ui {

class SidebarView : public QWidget {
    Q_OBJECT
public:
    // `version` is shown after "Version " ("—" when empty).
    SidebarView(AdminPage selected, std::function<void(AdminPage)> onChoose, const QString& version,
                const QString& makerPage, QWidget* parent = nullptr);

    void showSelection(AdminPage page);
    SidebarRow* row(AdminPage page) const { return rows_[static_cast<std::size_t>(page)]; }
    QLabel* versionLabel() const { return version_; }
    QWidget* brandBlock() const { return brand_; }

    static QString versionText(const QString& version);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<SidebarRow*> rows_;
    QWidget* brand_;
    QLabel* version_;
};

}  // namespace rudodivo::ui
