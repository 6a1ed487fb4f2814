/*
 * Tests a scrolling table that gets its row widgets from one callback and has them filled by
 * another, and the look of its scroll bar. The table knows only a row count: a test changes its
 * data and then calls updateRows(), which renders in place when the count is the same and reloads
 * when it differs. Further tests put the table in a page layout and check the height it takes.
 * There the event loop has to run before sizes are read, because layouts react to posted requests.
 */
#include "ui/table_scroller.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "ui/canon_scroller.h"
#include "ui/qt_test_application.h"
#include "ui/row_field.h"
#include "ui/table_card.h"

namespace rudodivo::ui {
namespace {

// A table of labelled rows over a list of names the test owns.
class NamesTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The names come first because the constructor below is given their count and the render
        // callback reads them by index.
        for (int i = 0; i < 100; ++i)
            names.push_back(QString("name %1").arg(i));
        table = new TableScroller(
            metrics, new QLabel("header"), static_cast<std::int64_t>(names.size()),
            [this] {
                ++made;
                return new QLabel;
            },
            render(), &window);
        window.resize(600, 300);
        table->setGeometry(0, 0, 600, 300);
        window.show();
    }

    TableScroller::RenderRow render()
    {
        return [this](QWidget* row, std::int64_t index) {
            ++renders;
            // The cast relies on the factory in SetUp making only labels. The index is not
            // checked, so names must hold at least as many entries as the count given to the
            // table.
            static_cast<QLabel*>(row)->setText(names[static_cast<std::size_t>(index)]);
        };
    }

    QString shown(std::int64_t index) const
    {
        auto* label = qobject_cast<QLabel*>(table->rowWidget(index));
        return label == nullptr ? QString() : label->text();
    }

    rudodivo::testing::TestApplicationScope app;
    TableMetrics metrics{1000, 40, 30, true, false};
    std::vector<QString> names;
    int made = 0;
    int renders = 0;
    TableScroller* table = nullptr;
    // Declared last and so destroyed first: the table in it holds callbacks that use the names and
    // counters above.
    QWidget window;
};

TEST_F(NamesTable, ASidewaysScrollMovesTheHeaderWithTheRows)
{
    // A column of 1000 in a window 600 wide leaves at least 400 pixels to scroll, so the value 200
    // is not clamped.
    ASSERT_GT(table->horizontalScrollBar()->maximum(), 200);
    table->horizontalScrollBar()->setValue(200);
    EXPECT_EQ(table->header()->x(), -200);
    EXPECT_EQ(table->rowWidget(0)->x(), -200);
    EXPECT_EQ(table->header()->y(), 0);
    EXPECT_EQ(table->columnWidth(), 1000);
    EXPECT_EQ(table->header()->width(), 1000);
}

TEST_F(NamesTable, AWideViewStretchesTheColumnAndTheHeader)
{
    table->setGeometry(0, 0, 1400, 300);
    EXPECT_EQ(table->columnWidth(), table->viewport()->width());
    EXPECT_GT(table->columnWidth(), 1000);
    EXPECT_EQ(table->header()->width(), table->viewport()->width());
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
}

TEST_F(NamesTable, BuildsOnlyTheRowsInViewAndReusesThem)
{
    // The division counts whole rows, and one is added for a row cut off at the edge: 260 pixels
    // would give 8 + 1 = 9.
    const int inView = table->viewport()->height() / 30 + 1;
    EXPECT_LE(made, inView + 1);
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    EXPECT_EQ(shown(99), "name 99");
    EXPECT_EQ(table->rowWidget(0), nullptr);
    EXPECT_LE(made, inView + 2);  // scrolled-out slots were reused
}

TEST_F(NamesTable, AnEditWithTheSameCountRendersInPlace)
{
    QWidget* before = table->rowWidget(3);
    // One and a half rows: row 3, which starts at 90, stays in view and must keep its widget.
    const int scroll = 45;
    table->verticalScrollBar()->setValue(scroll);
    names[3] = "renamed";
    table->updateRows(100);
    EXPECT_EQ(table->reloadCount(), 0);
    EXPECT_EQ(table->rowWidget(3), before);
    EXPECT_EQ(shown(3), "renamed");
    EXPECT_EQ(table->verticalScrollBar()->value(), scroll);
}

TEST_F(NamesTable, ANewCountReloads)
{
    names.push_back("added");
    table->updateRows(101);
    EXPECT_EQ(table->reloadCount(), 1);
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    EXPECT_EQ(shown(100), "added");
}

TEST_F(NamesTable, AnEmptyTableShowsItsHeaderOnly)
{
    names.clear();
    table->updateRows(0);
    EXPECT_EQ(table->rowWidget(0), nullptr);
    EXPECT_TRUE(table->header()->isVisible());
    EXPECT_EQ(table->verticalScrollBar()->maximum(), 0);
}

TEST(TableScrollerTail, ScrollsToTheLastRowOnlyWhenTheCountChanges)
{
    rudodivo::testing::testApplication();
    std::int64_t count = 50;
    TableScroller table(
        {400, 20, 30, true, true}, new QLabel("h"), count, [] { return new QLabel; }, [](QWidget*, std::int64_t) {});
    table.resize(400, 200);
    table.show();
    QTest::qWait(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(table.verticalScrollBar()->value(), table.verticalScrollBar()->maximum());
    // Leaves the tail on purpose: the same count must keep the view at the top, and one more row
    // must take it to the end again.
    table.verticalScrollBar()->setValue(0);
    table.updateRows(count);
    QCoreApplication::processEvents();
    EXPECT_EQ(table.verticalScrollBar()->value(), 0);
    table.updateRows(count + 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(table.verticalScrollBar()->value(), table.verticalScrollBar()->maximum());
}

// Lets every layout take the sizes its children asked for: each level posts
// its request to the next one up.
void settleLayouts()
{
    for (int level = 0; level < 8; ++level)
        QCoreApplication::processEvents();
}

// A table on a page, in its card above the rest of the page.
struct PagedTable : rudodivo::testing::TestApplicationScope {
    explicit PagedTable(const TableMetrics& metrics, std::int64_t rows, int pageWidth)
    {
        table = new TableScroller(
            metrics, new QLabel("h"), rows, [] { return new QLabel; }, [](QWidget*, std::int64_t) {});
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new TableCard(table));
        // The stretch takes the height left over, so the table gets what it asks for and not the
        // whole page.
        layout->addStretch(1);
        page.resize(pageWidth, 600);
        page.show();
        settleLayouts();
    }
    QWidget page;
    TableScroller* table = nullptr;
};

TEST(TableScrollerSize, WithoutFillItIsHeaderAndRowsHighPlusTheSidewaysScrollerWhenNarrow)
{
    const TableMetrics channels{1440, 66, 34, false, false};
    struct Case {
        int pageWidth;
        std::int64_t rows;
        int height;
    };
    // A page of 1000 is narrower than the 1440 minimum, so the sideways scroller adds 11: 66 + 102
    // + 11 = 179. At 1600 it is not needed and 168 remain; without rows the narrow page gives 77.
    for (const Case& c : {Case{1000, 3, 66 + 3 * 34 + 11}, Case{1600, 3, 66 + 3 * 34}, Case{1000, 0, 66 + 11}}) {
        PagedTable paged(channels, c.rows, c.pageWidth);
        EXPECT_EQ(paged.table->height(), c.height) << c.pageWidth << " px, " << c.rows << " rows";
        EXPECT_FALSE(paged.table->verticalScrollBar()->isVisible()) << c.pageWidth << " px, " << c.rows << " rows";
        EXPECT_EQ(paged.table->horizontalScrollBar()->isVisible(), c.pageWidth < 1440) << c.pageWidth << " px";
    }
}

TEST(TableScrollerSize, GrowsWithItsRowsAndWhenTheWindowNarrows)
{
    PagedTable paged({1440, 66, 34, false, false}, 3, 1600);
    paged.table->updateRows(5);
    settleLayouts();
    EXPECT_EQ(paged.table->height(), 66 + 5 * 34);
    paged.page.resize(1200, 600);
    settleLayouts();
    EXPECT_EQ(paged.table->height(), 66 + 5 * 34 + 11);
    EXPECT_FALSE(paged.table->verticalScrollBar()->isVisible());
}

TEST(CanonScrollerLook, IsElevenWideWithAnInsetKnob)
{
    rudodivo::testing::testApplication();
    CanonScroller bar(Qt::Vertical);
    bar.resize(11, 200);
    bar.setRange(0, 300);
    bar.setPageStep(100);
    EXPECT_EQ(bar.sizeHint().width(), 11);
    const QRectF knob = bar.knobRect();
    EXPECT_EQ(knob.left(), 1);
    EXPECT_EQ(knob.width(), 9);
    EXPECT_EQ(knob.top(), 2);
    // The slider takes page / (range + page) = 100 / 400 of the 200 pixel track, which is 50, and
    // the knob loses 2 at each end.
    EXPECT_EQ(knob.height(), 50 - 4);  // a quarter of the track, less the ends
    bar.setValue(300);
    // At the maximum the slider ends at 200, and the inset of 2 leaves 198.
    EXPECT_EQ(bar.knobRect().bottom(), 198);
}

}  // namespace
}  // namespace rudodivo::ui
