#pragma once

// The main window's content: the sidebar, a one-pixel rule, and on the
// right the header band above the page area and, while a configuration
// operation runs or the application saves before quitting, a status line
// with a spinner.
//
// The page area shows "Loading configuration…" while the configuration
// loads, else the selected page, made anew each time its page is chosen
// (so its own state starts fresh). While the model is busy only the page
// is disabled: the sidebar, the header band and its lock button stay
// usable. While the interface is locked the lock shield lies over the
// page area.
//
// The page to start on is given once (the "page" setting, read by the
// caller); choosing a page in the sidebar changes it for the life of this
// view only and writes no setting.
//
// Main thread. The owner calls refresh() after every change of the model
// (ShellModel::setOnChange has one slot, which the application's delegate
// holds).

#include <QLabel>
#include <QWidget>

#include <functional>

#include "ui/admin_page.h"
#include "ui/shell_model.h"

namespace rudodivo::ui {

class HeaderBand;
class LockShield;
class SidebarView;

// Makes the page widget of one admin page (the frame owns the result).
using AdminPageFactory = std::function<QWidget*(AdminPage)>;

// The stand-in of a page not built yet: a card page with one card.
QWidget* placeholderPage(AdminPage page);

class SettingsRootView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* loadingText = "Loading configuration…";
    static constexpr const char* quittingText = "Saving before quitting…";

    struct Options {
        QString version;    // shown in the sidebar's footer
        QString makerPage;  // the footer's link
        AdminPageFactory pages = placeholderPage;
        std::function<void()> beep;  // the lock shield's refusal; the desktop's beep when empty
    };

    SettingsRootView(ShellModel& model, AdminPage initialPage, Options options, QWidget* parent = nullptr);

    AdminPage page() const { return page_; }
    // As a click on the page's sidebar row.
    void selectPage(AdminPage page);
    // Reads the model's flags again and shows them.
    void refresh();

    SidebarView* sidebar() const { return sidebar_; }
    HeaderBand* headerBand() const { return header_; }
    QWidget* pageArea() const { return pageArea_; }
    // The page (or the loading placeholder) in the page area.
    QWidget* pageWidget() const { return pageWidget_; }
    LockShield* lockShield() const { return shield_; }
    // Null while no status line is shown.
    QLabel* statusLabel() const;

    // The status line's text for the flags; empty when none is shown.
    static QString statusText(const ShellFlags& flags);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showPageWidget();
    void showLockState(bool locked);
    void showStatus(const QString& text);

    ShellModel& model_;
    Options options_;
    AdminPage page_;
    SidebarView* sidebar_;
    HeaderBand* header_;
    QWidget* pageArea_;
    QWidget* pageWidget_ = nullptr;
    LockShield* shield_ = nullptr;
    QWidget* status_;
    QLabel* statusLabel_;
    bool shownLoading_ = false;
    bool wasBusy_ = false;
};

}  // namespace rudodivo::ui
