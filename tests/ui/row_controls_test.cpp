/*
 * Exercises the controls of the table rows, headers, toolbar and card in three ways: by calling
 * them directly, by sending mouse and key events, and by reading pixels of their rendered images.
 * The pixel tests draw a widget over a known colour and compare single device pixels, blending
 * translucent theme colours over what lies beneath them to get the expected value. Logical
 * positions are multiplied by the test scale before they index an image. The dropdown tests share
 * a window fixture, open the menu without blocking, and trigger its actions to see the bound
 * variable change.
 */
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "ui/native_menu.h"
#include "ui/native_menu_button.h"
#include "ui/qt_test_application.h"
#include "ui/row_dropdown.h"
#include "ui/row_field.h"
#include "ui/row_pill_toggle.h"
#include "ui/table_card.h"
#include "ui/table_header_cells.h"
#include "ui/table_rules.h"
#include "ui/table_toolbar_button.h"
#include "ui/theme.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::grabOver;
using rudodivo::testing::near;
using rudodivo::testing::over;
using rudodivo::testing::testApplication;
using rudodivo::testing::testScale;

// Size and weight are overridden separately, and whichever is not given keeps the default for the
// alignment. A centred field with size 14 stays semibold, and a field that isn't centred but is
// given bold stays at 12.5.
TEST(RowFieldFont, CentredSemiboldTwelveElseRegularTwelveAndAHalf)
{
    EXPECT_EQ(rowFieldFont(true, {}, {}), (RowFieldFont{12, QFont::DemiBold}));
    EXPECT_EQ(rowFieldFont(false, {}, {}), (RowFieldFont{12.5, QFont::Normal}));
    EXPECT_EQ(rowFieldFont(true, 14.0, {}), (RowFieldFont{14, QFont::DemiBold}));
    EXPECT_EQ(rowFieldFont(false, {}, QFont::Bold), (RowFieldFont{12.5, QFont::Bold}));
}

TEST(RowFieldTyping, ShowsWhatADigitsOnlyBindingKept)
{
    // The application scope comes first so that it outlives the widgets declared after it.
    rudodivo::testing::TestApplicationScope app;
    QString port;
    Binding<QString> digits{[&] { return port; },
                            [&](const QString& typed) {
                                // The setter rebuilds port from the digits alone, so what the
                                // binding returns can differ from what was typed. For "1a" it
                                // keeps "1", and the field has to show that kept value instead of
                                // its own text.
                                port.clear();
                                for (QChar c : typed)
                                    if (c.isDigit())
                                        port += c;
                            }};
    QWidget window;
    RowFieldOptions options;
    options.width = 80;
    options.centered = true;
    auto* cell = new RowField(digits, options);
    (new QVBoxLayout(&window))->addWidget(cell);
    window.show();
    window.activateWindow();
    // Keyboard focus needs an active window, so the test waits for it before it sets the focus and
    // types.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    cell->field()->setFocus();
    QTest::keyClicks(cell->field(), "1a2");
    EXPECT_EQ(cell->field()->text(), "12");
    // Putting the kept text back into the field must not throw the cursor to the start: after
    // "1a2" it stands at 2, behind "12".
    EXPECT_EQ(cell->field()->cursorPosition(), 2);
    EXPECT_TRUE(cell->isFocused());
    EXPECT_EQ(cell->size(), QSize(80, 22));
}

TEST(RowPillToggleClicks, TwoClicksRestoreTheValue)
{
    testApplication();
    bool muted = true;
    RowPillToggle pill(Binding<bool>::to(muted));
    // The pill is never shown and has no layout, so it gets its size by hand. The clicks below go
    // to the centre of the widget, which then lies on the pill.
    pill.resize(pill.sizeHint());
    // The pill, and around it the room of the focus ring.
    EXPECT_EQ(pill.pillRect().size(), QSizeF(31, 18));
    // The ring's room is 3 on each side, so the 31 by 18 pill asks for 37 by 24.
    EXPECT_EQ(pill.sizeHint(), QSize(31 + 2 * 3, 18 + 2 * 3));
    QTest::mouseClick(&pill, Qt::LeftButton);
    EXPECT_FALSE(muted);
    QTest::mouseClick(&pill, Qt::LeftButton);
    EXPECT_TRUE(muted);
}

TEST(HairlinePixels, OneDevicePixelThickInItsColour)
{
    testApplication();
    for (bool strong : {false, true}) {
        Hairline rule(true, strong);
        rule.resize(1, 20);
        const QImage image = grabOver(rule, Theme::background());
        const QColor line = over(strong ? Theme::tableOuterBorder() : Theme::hairline(), Theme::background());
        EXPECT_TRUE(near(image.pixelColor(0, 5), line, 1)) << image.pixelColor(0, 5);
        // At scale 1 the image is a single column wide and has no pixel 1. At scale 2 the same
        // logical width has two columns, and only the first may be coloured.
        if (testScale() >= 2) {
            EXPECT_TRUE(near(image.pixelColor(1, 5), Theme::background(), 1)) << image.pixelColor(1, 5);
        }
    }
}

TEST(TableRowPixels, SelectionBarFillAndBottomRule)
{
    testApplication();
    TableRow row;
    row.resize(300, 34);
    row.setLook(true, true);
    const double s = testScale();
    const QImage image = grabOver(row, Theme::background());
    // The row is 34 high, so 17 is its middle, where the selection bar reaches the left edge.
    EXPECT_TRUE(near(image.pixelColor(0, int(17 * s)), Theme::accent(), 1));
    // Two logical pixels in, the bar has ended and only the translucent selection fill covers the
    // background.
    EXPECT_TRUE(near(image.pixelColor(int(2 * s), int(17 * s)), over(Theme::accentFill(), Theme::background()), 1));
    EXPECT_FALSE(near(image.pixelColor(0, int(1 * s)), Theme::accent(), 1));  // the bar is inset 2
    // The layers are blended in painting order: the fill over the background first, then the
    // hairline over that result.
    const QColor rule = over(Theme::hairline(), over(Theme::accentFill(), Theme::background()));
    EXPECT_TRUE(near(image.pixelColor(100, image.height() - 1), rule, 1));
    // A tolerance of 0 makes even the slightest difference count, so the row above the last must
    // not be the rule's colour. This is what proves the rule is one device pixel thick.
    EXPECT_FALSE(near(image.pixelColor(100, image.height() - 2), rule, 0));

    // With both flags off the bar and the fill are gone, while the bottom rule is still drawn, now
    // over the bare background.
    row.setLook(false, false);
    const QImage plain = grabOver(row, Theme::background());
    EXPECT_TRUE(near(plain.pixelColor(100, int(17 * s)), Theme::background(), 0));
    EXPECT_TRUE(near(plain.pixelColor(100, plain.height() - 1), over(Theme::hairline(), Theme::background()), 1));
}

TEST(GridLinePixels, RuleOnTheTrailingEdgeWithoutResizingTheCell)
{
    testApplication();
    QWidget cell;
    cell.resize(120, 30);
    // The line is laid over the cell and takes no room in it, which is why the size stays 120 by
    // 30.
    addGridLine(&cell, true);
    EXPECT_EQ(cell.size(), QSize(120, 30));
    const QImage image = grabOver(cell, Theme::background());
    EXPECT_TRUE(near(image.pixelColor(image.width() - 1, 10), over(Theme::tableOuterBorder(), Theme::background()), 1));
    EXPECT_TRUE(near(image.pixelColor(image.width() - 2, 10), Theme::background(), 0));
    // The line has to follow its cell. If it kept its first place it would now stand near 120, not
    // at the new right edge.
    cell.resize(200, 30);
    const QImage wider = grabOver(cell, Theme::background());
    EXPECT_TRUE(near(wider.pixelColor(wider.width() - 1, 10), over(Theme::tableOuterBorder(), Theme::background()), 1));
}

TEST(HeaderCells, FixedWidthOrStretchAndTheLeadingInset)
{
    testApplication();
    QWidget line;
    auto* layout = new QHBoxLayout(&line);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without margins and spacing the cell widths add up to exactly 600, which the sums below
    // depend on.
    layout->setSpacing(0);
    auto* fixed = new ColumnHeaderCell("Level", QString("dB"), 120);
    auto* stretching = new ColumnHeaderCell("Label", std::nullopt, std::nullopt, Qt::AlignLeft | Qt::AlignVCenter);
    auto* group = new GroupHeaderCell("Input", std::nullopt);
    layout->addWidget(fixed);
    layout->addWidget(stretching);
    layout->addWidget(group);
    line.resize(600, 40);
    line.show();
    EXPECT_EQ(fixed->width(), 120);
    // The fixed cell takes 120 of 600 and the other two share the remaining 480. Only their sum is
    // checked, not how they divide it.
    EXPECT_EQ(stretching->width() + group->width(), 480);
    EXPECT_EQ(stretching->titleLeft(), 10);
    EXPECT_EQ(fixed->height(), 40);
}

// The rows of `image` holding anything but `background`: first and last.
std::pair<int, int> inkRows(const QImage& image, const QColor& background)
{
    // An image with no ink gives -1 for both rows, so callers must check the first before they use
    // the difference.
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The tolerance of 24 passes over the faintest edges of smoothed glyphs, which would
            // otherwise widen the range.
            if (!near(image.pixelColor(x, y), background, 24)) {
                // The first row is set once, while the last moves down with each inked row. One
                // inked pixel settles a row, hence the break.
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

TEST(HeaderCells, ATitleThatWrapsDrawsEveryLine)
{
    testApplication();
    for (const bool withUnit : {false, true}) {
        ColumnHeaderCell cell("Server default", withUnit ? std::optional<QString>("dB") : std::nullopt, 60);
        cell.resize(60, 66);
        const auto [top, bottom] = inkRows(grabOver(cell, Theme::background()), Theme::background());
        // Font metrics are in logical pixels and the image rows in device pixels, so the line
        // height is scaled before they are compared.
        const double line = QFontMetricsF(cell.font()).lineSpacing() * testScale();
        ASSERT_GE(top, 0);
        // The ink of one line is lower than a line spacing, while two lines span a full spacing
        // plus the height of the glyphs. With a spacing of 16 at scale 2, line is 32 and the ink
        // must span more than 48 rows.
        EXPECT_GT(bottom - top, 1.5 * line) << "one line of two" << (withUnit ? " with the unit" : "");
    }
}

TEST(ToolbarButton, ADisabledButtonIgnoresClicks)
{
    testApplication();
    int runs = 0;
    // Both buttons count into the same variable, so a total of 1 after a click on each means that
    // only the enabled one ran its action.
    TableToolbarButton add("plus", "Add Channel", true, [&] { ++runs; });
    TableToolbarButton remove("trash", "Remove Channel", false, [&] { ++runs; });
    EXPECT_EQ(add.size(), QSize(34, 24));
    EXPECT_EQ(remove.toolTip(), "Remove Channel");
    QTest::mouseClick(&add, Qt::LeftButton);
    QTest::mouseClick(&remove, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
}

enum class Mode {
    normal,
    priority,
    listenOnly
};

// A window at a fixed place on the screen in which each test puts its control. GoogleTest makes a
// new fixture for each test, so no menu or window carries over.
class DropdownWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(300, 300);
        window.move(100, 100);
    }
    // A QWidget can't be made before the application exists, so app has to stay above window.
    rudodivo::testing::TestApplicationScope app;
    QWidget window;
};

TEST_F(DropdownWindow, TwoEqualValuesAreBothCheckedAndTheMenuOpensOnTheFirst)
{
    Mode mode = Mode::priority;
    // Each option is a value, a title and an optional swatch colour. Two of them share the value
    // priority on purpose: checking goes by value, while the face and the menu's position take the
    // first match.
    auto* dropdown = new RowDropdown<Mode>({{Mode::normal, "Normal", {}},
                                            {Mode::priority, "Priority", {}},
                                            {Mode::priority, "Priority again", {}},
                                            {Mode::listenOnly, "Listen Only", {}}},
                                           Binding<Mode>::to(mode), 110, Theme::text(), &window);
    dropdown->move(40, 150);
    window.show();
    EXPECT_EQ(dropdown->face().title, "Priority");
    NativeMenu* menu = dropdown->openMenu();
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_TRUE(actions[2]->isChecked());
    EXPECT_EQ(menu->positioningAction(), actions[1]);
    // The menu is never narrower than the 110 given to its control, even when its titles are
    // short.
    EXPECT_GE(menu->width(), 110);
    // The checked item sits over the control, 2 px above its top edge.
    const QPoint itemTop = menu->mapToGlobal(menu->actionGeometry(actions[1]).topLeft());
    EXPECT_EQ(itemTop.y(), dropdown->mapToGlobal(QPoint(0, -2)).y());
    // Triggering the action writes the option's value through the binding into mode.
    actions[3]->trigger();
    EXPECT_EQ(mode, Mode::listenOnly);
}

TEST_F(DropdownWindow, ALongMenuScrollsWithinTheScreenOverItsControl)
{
    // A feed's source menu: 129 items, more than any screen here holds.
    int source = 128;
    std::vector<RowDropdown<int>::Option> sources;
    // The inputs run from 0 to 128, so the bound value 128 is the last of 129 items, the hardest
    // one to bring into view.
    for (int input = 0; input <= 128; ++input)
        sources.push_back({input, QString("Input %1").arg(input), {}});
    auto* dropdown = new RowDropdown<int>(sources, Binding<int>::to(source), 98, Theme::text(), &window);
    dropdown->move(40, 150);
    window.show();
    NativeMenu* menu = dropdown->openMenu();
    ASSERT_NE(menu, nullptr);
    const QRect screen = window.screen()->availableGeometry();
    // This guards the test itself: if all the items fitted, nothing would need to scroll. With
    // items 22 high, for example, the list would need 2838 pixels.
    ASSERT_GT(129 * menu->actionGeometry(menu->actions()[0]).height(), screen.height()) << "the menu would fit";
    EXPECT_TRUE(screen.contains(menu->geometry())) << "off the screen";
    // One column: every item lies at the same place across.
    EXPECT_EQ(menu->actionGeometry(menu->actions().back()).left(), menu->actionGeometry(menu->actions()[0]).left());
    // A QMenu that doesn't scroll may break into columns when it is too tall. Staying under twice
    // the control's width, 196, rules out a second column of that width.
    EXPECT_LT(menu->width(), 2 * 98);
    EXPECT_EQ(menu->x(), dropdown->mapToGlobal(QPoint(0, 0)).x()) << "not over its control";
    // The checked last item is scrolled into view, over the control.
    const QRect checked = menu->actionGeometry(menu->actions().back());
    EXPECT_TRUE(menu->rect().contains(checked)) << "the checked item is out of view";
    menu->close();
}

TEST(MenuPixels, ADisabledItemDrawsNoLightEcho)
{
    testApplication();
    QMenu menu;
    menu.addAction("Enabled item");
    QAction* disabled = menu.addAction("Disabled item");
    disabled->setEnabled(false);
    // The menu is never opened, so it has to be sized here before its items have usable geometry.
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    const QRect item = menu.actionGeometry(disabled);
    // Item geometry is in logical pixels and the grabbed image in device pixels; this ratio
    // converts between them.
    const double scale = image.devicePixelRatio();
    // Nothing in the disabled item is lighter than its dimmed text.
    const float textLightness = Theme::dimmed().lightnessF();
    // The lightest pixel of the item must be the text itself. That holds while the menu's
    // background is darker than the dimmed text; with a light background the background itself
    // would exceed the limit.
    float lightest = 0;
    for (int y = int(item.top() * scale); y < int(item.bottom() * scale); ++y) {
        for (int x = int(item.left() * scale); x < int(item.right() * scale); ++x)
            lightest = std::max(lightest, image.pixelColor(x, y).lightnessF());
    }
    // The small allowance absorbs rounding in the rendered colours.
    EXPECT_LE(lightest, textLightness + 0.02f);
}

TEST_F(DropdownWindow, AnUnmatchedValueShowsTheFirstTitleAndChecksNothing)
{
    int level = 99;
    auto* dropdown =
        new RowDropdown<int>({{0, "0.0", {}}, {-6, "-6.0", {}}}, Binding<int>::to(level), 90, Theme::text(), &window);
    dropdown->move(40, 150);
    window.show();
    // 99 matches neither option, so the face falls back to the first title, although no item in
    // the menu is checked.
    EXPECT_EQ(dropdown->face().title, "0.0");
    NativeMenu* menu = dropdown->openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->positioningAction(), nullptr);
    // Without a checked item to lay over the control, the menu's own corner goes 2 above the
    // control's top edge.
    EXPECT_EQ(menu->pos(), dropdown->mapToGlobal(QPoint(0, -2)));
    // The fallback title is for display only: neither showing it nor opening the menu writes 0
    // into level.
    EXPECT_EQ(level, 99);
    menu->actions()[0]->trigger();
    EXPECT_EQ(level, 0);
}

TEST_F(DropdownWindow, SwatchPickersShowTheChipAndEmptyListsNothing)
{
    QString colour = "#DD5C5C";
    RowDropdown<QString> swatches({{"#DD5C5C", "Red", QColor("#DD5C5C")}, {"#4FB87A", "Green", QColor("#4FB87A")}},
                                  Binding<QString>::to(colour), 60, Theme::text(), &window);
    EXPECT_TRUE(swatches.face().swatchPicker);
    EXPECT_EQ(swatches.face().swatch, QColor("#DD5C5C"));
    EXPECT_TRUE(swatches.face().title.isEmpty());
    // The variable changes behind the control's back, and the next call of face already shows it,
    // because the face is worked out from the binding each time.
    colour = "#000000";
    // An unmatched colour gives no chip at all, unlike a text dropdown, which falls back to its
    // first title.
    EXPECT_FALSE(swatches.face().swatch.has_value());
    // The owning binding holds the value 3 itself, so no outside variable has to live as long as
    // the control.
    RowDropdown<int> empty({}, Binding<int>::owning(3), 60, Theme::text(), &window);
    EXPECT_EQ(empty.face().title, "");
    window.show();
    NativeMenu* menu = empty.openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().isEmpty());
}

TEST_F(DropdownWindow, DimmedItemsStillFireAndDismissingRunsNothing)
{
    int fired = 0;
    auto* label = new QLabel("Feeds");
    auto* button = new NativeMenuButton(
        150,
        [&] {
            return std::vector<NativeMenuItem>{{"Feed 1", false, {}, true, [&] { ++fired; }}};
        },
        label, &window);
    button->resize(80, 24);
    window.show();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_NE(button->openedMenu(), nullptr);
    // The menu keeps its own minimum of 150 although the button is only 80 wide.
    EXPECT_GE(button->openedMenu()->width(), 150);
    button->openedMenu()->close();
    EXPECT_EQ(fired, 0);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_NE(button->openedMenu(), nullptr);
    // QAction::trigger does nothing on a disabled action, so the count of 1 shows that the item is
    // only drawn dimmed and is still enabled.
    button->openedMenu()->actions()[0]->trigger();
    EXPECT_EQ(fired, 1);
}

TEST(MenuSwatch, IsATwelvePixelChipOfTheColour)
{
    testApplication();
    const QImage chip = menuSwatchImage(QColor("#4FB87A"), 2).toImage();
    // 12 logical pixels at a ratio of 2 make 24 device pixels, so (12, 12) below is the middle of
    // the chip.
    EXPECT_EQ(chip.size(), QSize(24, 24));
    EXPECT_EQ(chip.pixelColor(12, 12), QColor("#4FB87A"));
    EXPECT_EQ(chip.pixelColor(0, 0).alpha(), 0);  // rounded corner
}

}  // namespace
}  // namespace rudodivo::ui

namespace rudodivo::ui {
namespace {

TEST(TableCardPixels, RoundedClipAndOneDevicePixelBorder)
{
    testApplication();
    auto* content = new QWidget;
    QPalette palette = content->palette();
    // The content fills its whole area with red, so any place where the card clips it or paints
    // over it stands out.
    palette.setColor(QPalette::Window, Qt::red);
    content->setPalette(palette);
    content->setAutoFillBackground(true);
    TableCard card(content);
    card.resize(200, 100);
    const QColor outside = Theme::surface();
    const QImage image = grabOver(card, outside);
    const int middle = image.height() / 2;
    // The border is expected blended with red, not with the outside colour: it lies on top of the
    // content's edge instead of around it.
    EXPECT_TRUE(near(image.pixelColor(0, middle), over(Theme::tableOuterBorder(), Qt::red), 2))
        << image.pixelColor(0, middle);
    // The very next device pixel must be pure red, which limits the border to one.
    EXPECT_TRUE(near(image.pixelColor(1, middle), Qt::red, 0));
    EXPECT_TRUE(near(image.pixelColor(0, 0), outside, 2)) << image.pixelColor(0, 0);  // clipped corner
}

}  // namespace
}  // namespace rudodivo::ui
