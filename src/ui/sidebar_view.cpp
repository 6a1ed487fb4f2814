/*
 * Lays out the admin window's sidebar as one column: brand block, page rows, a stretch that takes
 * the spare height, and the footer. A click on a row only calls onChoose with its page; the
 * highlight moves when showSelection() is called, so the owner has to close that loop. The view
 * paints the surface colour itself, and rows that are neither selected nor hovered let it show
 * through.
 */
#include "ui/sidebar_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/design_font.h"
#include "ui/design_label.h"
#include "ui/shell_links.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double brandTitleFontSize = 19;
constexpr double brandSubtitleFontSize = 11.5;
constexpr double footerFontSize = 12;
constexpr int entriesSpacing = 2;

QColor sidebarWhite(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity));
}

// The brand block: its texts at the bottom, a rule along its bottom edge.
class BrandBlock final : public QWidget {
public:
    explicit BrandBlock(QWidget* parent) : QWidget(parent)
    {
        setFixedHeight(static_cast<int>(Theme::headerBandHeight));
        QFont title = designFont(brandTitleFontSize, QFont::Bold);
        // Absolute spacing is in pixels: each letter advances 0.19 less, which is 1 % of the
        // title's font size.
        title.setLetterSpacing(QFont::AbsoluteSpacing, -0.19);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(designLabel(QStringLiteral("Korvel"), title, Theme::text(), this));
        texts->addWidget(
            designLabel(QStringLiteral("Rudodivo Server"), designFont(brandSubtitleFontSize), Theme::muted(), this));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 0, 12, 12);
        row->setSpacing(10);
        row->addLayout(texts);
        // Bottom alignment and the 12 px bottom margin keep the texts just above the rule; the
        // stretch after them holds them to the left.
        row->setAlignment(texts, Qt::AlignBottom);
        row->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::hairline());
    }
};

}  // namespace

QString SidebarView::versionText(const QString& version)
{
    return QStringLiteral("Version ") + (version.isEmpty() ? QStringLiteral("—") : version);
}

SidebarView::SidebarView(AdminPage selected, std::function<void(AdminPage)> onChoose, const QString& version,
                         const QString& makerPage, QWidget* parent)
    : QWidget(parent), brand_(new BrandBlock(this)), version_(nullptr)
{
    setFixedWidth(static_cast<int>(Theme::sidebarWidth));

    auto* entries = new QVBoxLayout;
    entries->setSpacing(entriesSpacing);
    entries->setContentsMargins(10, 11, 10, 0);
    // row() indexes rows_ with the page's enum value, so allAdminPages must list the pages in
    // value order, from 0 and without gaps.
    for (AdminPage page : allAdminPages) {
        // Each row holds its own copy of onChoose, which is called without a test and so must not
        // be empty.
        auto* row = new SidebarRow(
            rawValue(page), symbolName(page), page == selected, [onChoose, page] { onChoose(page); }, this);
        rows_.push_back(row);
        entries->addWidget(row);
    }

    const QFont footerFont = designFont(footerFontSize);
    auto* footer = new QVBoxLayout;
    footer->setSpacing(5);
    footer->setContentsMargins(0, 0, 0, 16);
    footer->addWidget(designLabel(QStringLiteral("Rudodivo Server"), footerFont, sidebarWhite(0.6), this), 0,
                      Qt::AlignHCenter);
    version_ = designLabel(versionText(version), footerFont, sidebarWhite(0.6), this);
    footer->addWidget(version_, 0, Qt::AlignHCenter);
    const QString linkTitle = webPageUrl(makerPage).host();
    // One arg() call fills both markers in a single pass, so a percent escape such as %20 in the
    // address is not taken for a marker.
    auto* link = designLabel(QStringLiteral("<a href=\"%1\" style=\"color: rgba(255,255,255,0.85); "
                                            "text-decoration: none\">%2</a>")
                                 .arg(makerPage.toHtmlEscaped(), linkTitle.toHtmlEscaped()),
                             footerFont, sidebarWhite(0.85), this);
    link->setTextFormat(Qt::RichText);  // the link; its texts are escaped
    connect(link, &QLabel::linkActivated, link, [](const QString& address) { openWebPage(address); });
    footer->addWidget(link, 0, Qt::AlignHCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(brand_);
    column->addLayout(entries);
    column->addStretch(1);
    column->addLayout(footer);
}

// Sets every row, so the previous selection is cleared without having to be remembered. It does
// not call onChoose.
void SidebarView::showSelection(AdminPage page)
{
    for (AdminPage each : allAdminPages)
        row(each)->setSelected(each == page);
}

void SidebarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface());
}

}  // namespace rudodivo::ui
