// The feed permission grid as a widget, on a hand-made model: presses,
// drags, menus, hover and tooltips at computed points, reported through a
// log of its callbacks; what it draws at its pinned places once scrolled.

#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/feed_matrix_driver.h"
#include "ui/feed_matrix_geometry.h"
#include "ui/feed_matrix_view.h"
#include "ui/qt_test_application.h"

namespace rudodivo::ui {
namespace {

using S = FeedCellState;

// `rows` × `columns`, every cell denied; feeds 0…4 have a source.
FeedMatrixModel handMadeModel(int rows, int columns)
{
    // A cell is read as states[row][column]. Zero rows still leave the feed tooltips filled, and
    // zero columns leave named rows with no cells; the tooltip test uses both shapes.
    FeedMatrixModel model;
    for (int row = 0; row < rows; ++row) {
        model.userNames.push_back(QStringLiteral("op%1").arg(row + 1));
        model.mutedNames.push_back(false);
        model.states.emplace_back(static_cast<std::size_t>(columns), S::notAllowed);
    }
    for (int column = 0; column < columns; ++column) {
        // Columns 0 to 4 name a source and later ones say OFF, with the same limit as `sourced`
        // below, so the two must change together. Column 7 gives "Feed 8 · OFF" and a false flag.
        model.feedTooltips.push_back(
            QStringLiteral("Feed %1 \u00B7 %2").arg(column + 1).arg(column < 5 ? "Audio Input 1" : "OFF"));
        model.sourced.push_back(column < 5);
    }
    return model;
}

// Drives the widget with no page behind it: the callbacks write to `log` and leave the model
// alone, so a cell reported as allowed keeps its old state until a test calls setModel. `app` is
// declared before `view` because a widget needs the application before it is built and until it is
// destroyed; `driver` refers to `view` and so follows it.
struct GridOnScreen : ::testing::Test {
    GridOnScreen()
    {
        view.resize(700, 300);
        // Callbacks are matched by position: allow, deny, make default, clear default, select,
        // hover. Several share a signature, so swapping two of them still compiles and shows up
        // just as wrong words in the log.
        view.setCallbacks({
            [this](int r, int c) { log.push_back("allow " + std::to_string(r) + " " + std::to_string(c)); },
            [this](int r, int c) { log.push_back("deny " + std::to_string(r) + " " + std::to_string(c)); },
            [this](int r, int c) { log.push_back("default " + std::to_string(r) + " " + std::to_string(c)); },
            [this](int r) { log.push_back("clear default " + std::to_string(r)); },
            [this](int r) { log.push_back("select " + std::to_string(r)); },
            [this](const QString& text) { log.push_back("hover " + text.toStdString()); },
        });
        FeedMatrixModel model = handMadeModel(30, 128);
        // The expected logs of the tests lean on these five cells. Row 0 begins denied, allowed,
        // personal default; (1, 7) is allowedOff because feed index 7 has no source; row 2 has
        // allowed cells at 0 and 3 among denied ones.
        model.states[0][1] = S::allowed;
        model.states[0][2] = S::personalDefault;
        model.states[1][7] = S::allowedOff;
        model.states[2][0] = S::allowed;
        model.states[2][3] = S::allowed;
        view.setModel(model);
        view.show();
        QCoreApplication::processEvents();
    }

    QWidget* surface() { return view.viewport(); }
    QPoint centre(int row, int column) { return driver.centre(row, column); }
    void press(QPoint at, Qt::KeyboardModifiers modifiers = {}, Qt::MouseButton button = Qt::LeftButton)
    {
        driver.press(at, modifiers, button);
    }
    void drag(QPoint from, const std::vector<QPoint>& path) { driver.drag(from, path); }
    void hoverAt(QPoint at) { driver.hover(at); }
    // Empties the log as it hands it over, so an expectation sees just the entries since the
    // previous take().
    std::vector<std::string> take() { return std::exchange(log, {}); }

    rudodivo::testing::TestApplicationScope app;
    FeedMatrixView view;
    rudodivo::testing::FeedMatrixDriver driver{view};
    std::vector<std::string> log;
};

TEST_F(GridOnScreen, ClicksAtCellCentresToggleSelectAndMakeDefaults)
{
    // The label band is 230 wide, the number band 28 high and a cell 24 square, with 11 more both
    // ways. The middle of cell (0, 0) is therefore 230 + 12 = 242 across and 28 + 12 = 40 down,
    // figures the literal points in these tests build on.
    EXPECT_EQ(view.sizeHint(), QSize(230 + 24 * 128 + 11, 28 + 24 * 30 + 11));
    EXPECT_EQ(centre(0, 0), QPoint(242, 40));
    press(centre(0, 0));
    press(centre(0, 1));
    press(centre(0, 2));
    press(centre(1, 7));
    press(centre(2, 4), Qt::AltModifier);
    press(centre(1, 8), Qt::AltModifier);  // a silent feed: the page refuses it
    // y is 79, and (79 - 28) / 24 rounds down to row 2, which the log counts from zero. The same
    // label with Alt and Control held below still selects: modifiers that matter on a cell do
    // nothing on a label.
    press(QPoint(20, 28 + 24 * 2 + 3));    // row label 3
    press(QPoint(20, 28 + 24 * 2 + 3), Qt::AltModifier | Qt::ControlModifier);
    press(QPoint(100, 10));                                   // the corner
    press(QPoint(242, 10));                                   // feed 1's number
    press(QPoint(229, 40));                                   // the label band's last pixel, beside cell (0, 0)
    press(QPoint(20, 28 + 24 * 2 + 3), {}, Qt::RightButton);  // a label's menu: none
    EXPECT_EQ(view.contextMenu(), nullptr);
    // Twelve presses give nine entries: the corner, the feed number and the right-click on a label
    // report nothing. No hover entries appear either, since press() sends no move.
    EXPECT_EQ(take(), (std::vector<std::string>{"allow 0 0", "deny 0 1", "deny 0 2", "deny 1 7", "default 2 4",
                                                "default 1 8", "select 2", "select 2", "select 0"}));
}

TEST_F(GridOnScreen, ADragActsOnlyNearTheMiddleOfCellsAndOnlyInItsOwnDirection)
{
    // Takes the whole log but keeps just the changes. rfind with position 0 matches "hover" at the
    // start of an entry and nowhere else.
    const auto acted = [&] {
        std::vector<std::string> changes;
        for (const std::string& entry : take()) {
            if (entry.rfind("hover", 0) != 0)
                changes.push_back(entry);
        }
        return changes;
    };
    // A point given as an offset from a cell's top-left corner, in the viewport as scrolled at the
    // time of the call, for aiming at a chosen distance from an edge.
    const auto at = [&](int row, int column, int dx, int dy) {
        return view.viewportPoint(FeedMatrixGrid::cellRect({row, column}).topLeft()) + QPoint(dx, dy);
    };
    // From a denied cell along row 2: allows every denied cell whose middle
    // it passes (feed 4 is allowed already: left alone), nothing near edges.
    std::vector<QPoint> path;
    // Three points in a cell, all half-way down: 2 from its left edge, its middle, and 19 across,
    // which is 5 from its right edge. The outer two are too near an edge to act, so one entry per
    // denied cell is expected.
    for (int column = 2; column <= 6; ++column) {
        path.push_back(at(2, column, 2, 12));
        path.push_back(at(2, column, 12, 12));
        path.push_back(at(2, column, 19, 12));
    }
    drag(centre(2, 1), path);
    EXPECT_EQ(acted(), (std::vector<std::string>{"allow 2 1", "allow 2 2", "allow 2 4", "allow 2 5", "allow 2 6"}));

    // From an allowed cell: only denies; 5 from a cell's top acts on nothing,
    // 6 from it does.
    drag(centre(0, 1), {centre(0, 2), centre(0, 3), at(2, 0, 12, 5), at(2, 0, 12, 6), centre(0, 0)});
    // The first cell sets the direction to deny. (0, 2), a personal default, counts as allowed and
    // is denied; (0, 3) and (0, 0) are denied already and stay silent.
    EXPECT_EQ(acted(), (std::vector<std::string>{"deny 0 1", "deny 0 2", "deny 2 0"}));
    EXPECT_EQ(view.hovered(), (FeedCell{0, 0})) << "the last cell the drag passed the middle of";
    // After the release a move with no button pressed only hovers.
    hoverAt(centre(1, 1));
    EXPECT_TRUE(acted().empty());
}

TEST_F(GridOnScreen, ScrolledTheBandsStayPinnedAClickUnderThemDoesNothingADragStillActs)
{
    // 240 is ten columns and 120 is five rows, so cell (5, 10) now lies exactly where (0, 0) lay
    // before scrolling.
    view.horizontalScrollBar()->setValue(240);
    view.verticalScrollBar()->setValue(120);
    ASSERT_EQ(view.pinnedOrigin(), QPointF(240, 120));
    // Grid x 240…470 lies under the labels now, grid y 120…148 under the numbers.
    EXPECT_EQ(centre(5, 10), QPoint(242, 40));
    // Adding the scroll gives grid point (482, 130), which is column 10 and row 4, but the pinned
    // numbers on top take the press. At (100, 40) the grid y is 160, and (160 - 28) / 24 gives row
    // 5.
    press(QPoint(242, 10));  // cell (4, 10), under the numbers
    press(QPoint(100, 40));  // a label: the row lying there
    press(QPoint(100, 10));  // the corner
    EXPECT_EQ(take(), (std::vector<std::string>{"select 5"}));
    // A drag from cell (5, 11) up into the number band reaches cell (4, 11) beneath it.
    drag(centre(5, 11), {centre(5, 11) - QPoint(0, 24)});
    // The drag ends at viewport y 16, inside the 28 high number band. Grid y is then 136, the
    // middle of row 4, so the cell there is allowed although it is covered.
    std::vector<std::string> acted;
    for (const std::string& entry : take()) {
        if (entry.rfind("hover", 0) != 0)
            acted.push_back(entry);
    }
    EXPECT_EQ(acted, (std::vector<std::string>{"allow 5 11", "allow 4 11"}));

    // What is drawn at the pinned places: the corner, the number of silent
    // feed 13, and the label of op7 (row 6, even).
    const QImage image = view.viewport()->grab().toImage();
    const QColor headerFill = QColor::fromRgbF(0.169f, 0.18f, 0.216f);
    EXPECT_TRUE(rudodivo::testing::near(image.pixelColor(3, 3), headerFill)) << image.pixelColor(3, 3);
    // x 298 is grid x 538, and (538 - 230) / 24 gives index 12, feed 13, past the five with a
    // source. Below, y 60 is grid y 180, which gives row 6.
    EXPECT_TRUE(rudodivo::testing::near(image.pixelColor(298, 3), QColor::fromRgbF(0.074f, 0.079f, 0.09f)))
        << image.pixelColor(298, 3);
    EXPECT_TRUE(rudodivo::testing::near(image.pixelColor(3, 60), QColor::fromRgbF(0.11f, 0.118f, 0.145f)))
        << image.pixelColor(3, 60);
}

TEST_F(GridOnScreen, MenusOfferTheToggleAndTheDefaultOnlyWhereTheFeedHasASource)
{
    // Presses a cell and returns the titles of the menu that opened, or an empty list if none did.
    // Titles are copied before the menu closes, and pending events are run so that one case does
    // not spill into the next.
    const auto titlesOfMenuAt = [&](int row, int column, Qt::KeyboardModifiers modifiers, Qt::MouseButton button) {
        press(centre(row, column), modifiers, button);
        std::vector<QString> titles;
        if (QMenu* menu = view.contextMenu()) {
            for (QAction* action : menu->actions())
                titles.push_back(action->text());
            menu->close();
        }
        QCoreApplication::processEvents();
        return titles;
    };
    EXPECT_EQ(titlesOfMenuAt(0, 0, {}, Qt::RightButton), (std::vector<QString>{"Allow", "Set as personal default"}));
    EXPECT_EQ(titlesOfMenuAt(0, 2, Qt::ControlModifier, Qt::LeftButton),
              (std::vector<QString>{"Deny", "Clear personal default"}));
    // Control wins over Alt: both together open the menu and do not make the cell the default, as
    // Alt alone would.
    EXPECT_EQ(titlesOfMenuAt(0, 1, Qt::ControlModifier | Qt::AltModifier, Qt::LeftButton),
              (std::vector<QString>{"Deny", "Set as personal default"}));
    // Feeds 8 and 9 have no source, so the default item is left out whether the cell is allowed or
    // denied.
    EXPECT_EQ(titlesOfMenuAt(1, 7, {}, Qt::RightButton), (std::vector<QString>{"Deny"}));
    EXPECT_EQ(titlesOfMenuAt(1, 8, {}, Qt::RightButton), (std::vector<QString>{"Allow"}));
    take();

    // Items act on the model of the moment they are chosen.
    press(centre(0, 2), {}, Qt::RightButton);
    QMenu* menu = view.contextMenu();
    ASSERT_NE(menu, nullptr);
    // Item 1 is "Clear personal default" here, because (0, 2) is the default when the menu opens;
    // it reports the row alone.
    menu->actions()[1]->trigger();
    FeedMatrixModel changed = view.model();
    changed.states[0][2] = S::notAllowed;
    view.setModel(changed);
    // This item was titled "Deny" when the menu opened, yet it reports an allow, because the cell
    // became denied in between. The menu has to survive setModel for this to work.
    menu->actions()[0]->trigger();
    menu->close();
    EXPECT_EQ(take(), (std::vector<std::string>{"clear default 0", "allow 0 2"}));
}

TEST_F(GridOnScreen, HoverReportsEachNewCellOnceAndTooltipsNameWhatIsUnderThePointer)
{
    hoverAt(centre(0, 1));
    // Three pixels off the middle is still cell (0, 1), so nothing is logged.
    hoverAt(centre(0, 1) + QPoint(3, 3));
    hoverAt(centre(1, 7));
    hoverAt(QPoint(300, 10));  // the numbers
    // Row (200 - 28) / 24 = 7 and column (250 - 230) / 24 = 0, hence op8 and Feed 1 in the log.
    hoverAt(QPoint(250, 200));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(surface(), &leave);
    // Six events give five entries. Moving onto the numbers and leaving the widget both send an
    // empty text, which clears the readout.
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "hover op1 \u2192 Feed 2 \u00B7 Audio Input 1 \u2014 allowed",
                          "hover op2 \u2192 Feed 8 \u00B7 OFF \u2014 allowed \u00B7 source OFF "
                          "(no audio until a source is set)",
                          "hover ", "hover op8 \u2192 Feed 1 \u00B7 Audio Input 1 \u2014 not allowed", "hover "}));
    EXPECT_EQ(view.toolTipAt(QPoint(250, 10)), "Feed 1 \u00B7 Audio Input 1");
    EXPECT_EQ(view.toolTipAt(QPoint(20, 45)), "op1 \u2014 select this user for Copy / Paste");
    EXPECT_EQ(view.toolTipAt(centre(2, 3)), "op3 \u2192 Feed 4 \u00B7 Audio Input 1 \u2014 allowed");
    EXPECT_EQ(view.toolTipAt(QPoint(20, 10)), "");

    // No rows: the numbers have no tooltip; no feeds: no number band.
    FeedMatrixModel empty = handMadeModel(0, 128);
    // The number band keeps its height of 28 with no rows, yet its tooltips go silent.
    view.setModel(empty);
    EXPECT_EQ(view.sizeHint().height(), 28 + 11);
    EXPECT_EQ(view.toolTipAt(QPoint(250, 10)), "");
    view.setModel(handMadeModel(3, 0));
    EXPECT_EQ(view.sizeHint().width(), 230 + 11);
    EXPECT_EQ(view.toolTipAt(QPoint(20, 45)), "op1 \u2014 select this user for Copy / Paste");
}

TEST_F(GridOnScreen, AScrollUnderARestingPointerHoversTheCellNowUnderIt)
{
    hoverAt(centre(0, 1));
    take();
    // The pointer rests at viewport (266, 40). Scrolled by 48, that is grid y 88, the middle of
    // row 2; no mouse event is sent, so the view must recall the last position itself.
    view.verticalScrollBar()->setValue(48);  // two rows down
    EXPECT_EQ(view.hovered(), (FeedCell{2, 1}));
    EXPECT_EQ(take(), (std::vector<std::string>{"hover op3 \u2192 Feed 2 \u00B7 Audio Input 1 \u2014 not allowed"}));
    view.horizontalScrollBar()->setValue(24 * 3);
    EXPECT_EQ(view.hovered(), (FeedCell{2, 4}));
    EXPECT_EQ(take(), (std::vector<std::string>{"hover op3 \u2192 Feed 5 \u00B7 Audio Input 1 \u2014 not allowed"}));

    // With the pointer gone, a scroll hovers nothing.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(surface(), &leave);
    take();
    // Goes from 48 back to 0, a real change of value, so the silence comes from the pointer being
    // gone and not from a scroll that did nothing.
    view.verticalScrollBar()->setValue(0);
    EXPECT_EQ(view.hovered(), std::nullopt);
    EXPECT_TRUE(take().empty());
}

TEST_F(GridOnScreen, TheReadoutFollowsAPatchOfTheHoveredCell)
{
    hoverAt(centre(1, 1));
    take();
    // A copy: the view sees the edits when setModel hands them over. It keeps the first patch, so
    // the second setModel differs from the first at (5, 5) alone.
    FeedMatrixModel patched = view.model();
    patched.states[1][1] = S::allowed;
    view.setModel(patched);
    EXPECT_EQ(take(), (std::vector<std::string>{"hover op2 \u2192 Feed 2 \u00B7 Audio Input 1 \u2014 allowed"}));
    // A patch elsewhere says nothing again.
    patched.states[5][5] = S::allowed;
    view.setModel(patched);
    EXPECT_TRUE(take().empty());
}

TEST_F(GridOnScreen, TheKeyboardMovesItsCellSelectsItsRowTogglesAndOpensTheMenu)
{
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.clearFocus();  // the window gave it the focus as it opened
    take();
    // The focus was dropped first because setting it on a widget that already has it brings no new
    // focus event. Arriving by Tab shows the ring and reports the cell, but selects no row.
    view.setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(view.showsKeyboardRing());
    EXPECT_EQ(view.keyboardCell(), (FeedCell{0, 0}));
    EXPECT_EQ(take(), (std::vector<std::string>{"hover op1 \u2192 Feed 1 \u00B7 Audio Input 1 \u2014 not allowed"}));
    struct Step {
        Qt::Key key;
        FeedCell cell;
        std::vector<std::string> log;
    };
    // A move logs the hover text and then the selection of its row, even when the row stays the
    // same. Space logs the toggle alone, and Left at column 0 logs nothing as the cell does not
    // move.
    const std::vector<Step> steps{
        {Qt::Key_Right, {0, 1}, {"hover op1 \u2192 Feed 2 \u00B7 Audio Input 1 \u2014 allowed", "select 0"}},
        {Qt::Key_Space, {0, 1}, {"deny 0 1"}},
        {Qt::Key_Down, {1, 1}, {"hover op2 \u2192 Feed 2 \u00B7 Audio Input 1 \u2014 not allowed", "select 1"}},
        {Qt::Key_Space, {1, 1}, {"allow 1 1"}},
        {Qt::Key_Left, {1, 0}, {"hover op2 \u2192 Feed 1 \u00B7 Audio Input 1 \u2014 not allowed", "select 1"}},
        {Qt::Key_Left, {1, 0}, {}},
        {Qt::Key_End, {1, 127}, {"hover op2 \u2192 Feed 128 \u00B7 OFF \u2014 not allowed", "select 1"}},
        {Qt::Key_Home, {1, 0}, {"hover op2 \u2192 Feed 1 \u00B7 Audio Input 1 \u2014 not allowed", "select 1"}},
    };
    for (const Step& step : steps) {
        QTest::keyClick(&view, step.key);
        EXPECT_EQ(view.keyboardCell(), step.cell) << step.key;
        EXPECT_EQ(take(), step.log) << step.key;
    }
    // End scrolled the last feed into view; Home back to the first.
    EXPECT_EQ(view.horizontalScrollBar()->value(), 0);
    QTest::keyClick(&view, Qt::Key_End);
    // Subtracting the pinned origin turns grid coordinates into viewport ones. The cell must end
    // inside the viewport and start at 230 or later, or the pinned labels would cover it.
    const QRectF last = FeedMatrixGrid::cellRect({1, 127}).translated(-view.pinnedOrigin());
    EXPECT_LE(last.right(), view.viewport()->width());
    EXPECT_GE(last.left(), 230);
    // The page step has to pass row 2 for the menu check below: cell (2, 0) is allowed and would
    // offer "Deny".
    QTest::keyClick(&view, Qt::Key_PageDown);
    EXPECT_GT(view.keyboardCell()->row, 1);
    const QRectF lower = FeedMatrixGrid::cellRect(*view.keyboardCell()).translated(-view.pinnedOrigin());
    EXPECT_LE(lower.bottom(), view.viewport()->height());
    take();

    // The menu of a cell of a feed with a source, by the Menu key or Shift+F10.
    QTest::keyClick(&view, Qt::Key_Home);
    QTest::keyClick(&view, Qt::Key_Menu);
    ASSERT_NE(view.contextMenu(), nullptr);
    std::vector<std::string> titles;
    for (QAction* action : view.contextMenu()->actions())
        titles.push_back(action->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Allow", "Set as personal default"}));
    view.contextMenu()->close();
    QTest::keyClick(&view, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_NE(view.contextMenu(), nullptr);
    view.contextMenu()->actions()[1]->trigger();
    view.contextMenu()->close();
    // Just the last entry counts, since Home logged its own before it. The row is read from the
    // view because the page step is not fixed here.
    EXPECT_EQ(take().back(), "default " + std::to_string(view.keyboardCell()->row) + " 0");
}

TEST_F(GridOnScreen, TheKeyboardLeavingTheGridLeavesItsReadoutAndKeepsItsCell)
{
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.clearFocus();  // the window gave it the focus as it opened
    view.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&view, Qt::Key_Down);
    take();
    view.clearFocus();
    // An empty hover text clears the readout when the focus goes, while the keyboard's cell stays
    // at (1, 0) for the return by Tab.
    EXPECT_EQ(take(), std::vector<std::string>{"hover "});
    EXPECT_EQ(view.hovered(), std::nullopt);
    view.setFocus(Qt::TabFocusReason);
    EXPECT_EQ(view.keyboardCell(), (FeedCell{1, 0}));
    EXPECT_EQ(take(), (std::vector<std::string>{"hover op2 \u2192 Feed 1 \u00B7 Audio Input 1 \u2014 not allowed"}));
}

TEST_F(GridOnScreen, TheKeyboardsRingShowsOnlyForTheKeyboardAndAClickMovesItsCellPixels)
{
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    press(centre(2, 3));
    EXPECT_EQ(view.keyboardCell(), (FeedCell{2, 3}));
    // The click has already moved the keyboard's cell to (2, 3). Focus gained by mouse keeps the
    // ring hidden until the first key, which moves on from the clicked cell.
    view.setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(view.showsKeyboardRing());
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(view.keyboardCell(), (FeedCell{2, 4}));
    ASSERT_TRUE(view.showsKeyboardRing());
    // The ring: two accent pixels along the cell's top edge.
    const double s = rudodivo::testing::testScale();
    const QImage image = rudodivo::testing::grabOver(view, QColor(Qt::black));
    const QPointF top = FeedMatrixGrid::cellRect({2, 4}).translated(-view.pinnedOrigin()).topLeft();
    // Half-way along the edge and half a pixel below its top, scaled to device pixels. Cell (2, 4)
    // starts at (326, 76), so at scale 1 this is pixel (338, 76) and at scale 2 it is (676, 153).
    const QColor edge = image.pixelColor(int((top.x() + 12) * s), int((top.y() + 0.5) * s));
    EXPECT_TRUE(rudodivo::testing::near(edge, QColor::fromRgbF(0.353f, 0.663f, 0.902f), 3)) << edge;
}

}  // namespace
}  // namespace rudodivo::ui
