/*
 * Ties a text field to a stored value through a binding and checks what the user sees when the two
 * differ. A typed key sends the field's text to the setter, which may keep less of it; the field
 * then shows what the getter returns and carries the caret over. The rule for carrying it over is
 * also tested alone, on a table of selections. The last test replaces a binding from inside its
 * own setter, where the lifetime of the captures matters.
 */
#include "ui/design_text_field.h"
#include "ui/text_selection.h"

#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "ui/qt_test_application.h"

namespace rudodivo::ui {
namespace {

TEST(ClampedSelection, StaysInsideTheNewTextAndWholeCharacters)
{
    const QString emojiFirst = QString::fromUtf8("\xF0\x9F\x98\x80") + "b";  // U+1F600 then b: 3 units
    const struct {
        // A start and a length, in UTF-16 units. {1, 4} on "abc" has two units left after its
        // start and becomes {1, 2}; a start of -3 moves to 0 and the length of 1 is kept.
        TextSelection remembered;
        QString text;
        TextSelection expected;
    } cases[] = {
        {{2, 0}, "12", {2, 0}},       {{6, 0}, "12", {2, 0}},       {{1, 4}, "abc", {1, 2}},
        {{-3, 1}, "abc", {0, 1}},     {{1, 0}, emojiFirst, {0, 0}},  // between the surrogates: before the pair
        {{0, 1}, emojiFirst, {0, 2}},                                // an end between them: after the pair
        {{3, 0}, emojiFirst, {3, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clampedSelection(c.remembered, c.text), c.expected) << c.text.toStdString();
}

// A window holding one field whose binding keeps only digits, active so
// that the field can hold the keyboard focus.
class DigitsField : public ::testing::Test {
protected:
    void SetUp() override
    {
        Binding<QString> digitsOnly{[this] { return stored; },
                                    [this](const QString& typed) {
                                        // Counted before the filter, so a key whose character is
                                        // dropped is a write as well.
                                        ++writes;
                                        // The setter gets the whole text of the field, not just
                                        // the new character, so the value is built afresh each
                                        // time.
                                        stored.clear();
                                        // Surrogates pass along with the digits: an emoji is two
                                        // QChars, and dropping them would remove it from the
                                        // stored text at the next key.
                                        for (QChar c : typed)
                                            if (c.isDigit() || c.isSurrogate())
                                                stored += c;
                                    }};
        // The window is the parent and deletes the field, so the fixture's pointer only borrows
        // it.
        field = new DesignTextField(digitsOnly, false, &window);
        field->setOnCommit([this] { ++commits; });
        field->setOnFocusChange([this](bool focused) { focusReports.push_back(focused); });
        other = new QLineEdit(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        // A widget gets the keyboard focus only in an active window. The callbacks are already set
        // by now, so the setFocus() below is the first change they report.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
    }

    rudodivo::testing::TestApplicationScope app;
    DesignTextField* field = nullptr;
    // Somewhere for the focus to go when a test takes it from the field.
    QLineEdit* other = nullptr;
    QString stored;
    int writes = 0;
    int commits = 0;
    std::vector<bool> focusReports;
    // Last, so it goes first: its fields report losing the focus as it goes.
    QWidget window;
};

TEST_F(DigitsField, ShowsWhatTheBindingKeptWithTheCaretInPlace)
{
    // The "a" reaches the setter and is dropped; the field goes back to "1" with its caret at 1,
    // so the "2" lands behind it.
    QTest::keyClicks(field, "1a2");
    EXPECT_EQ(field->text(), "12");
    EXPECT_EQ(stored, "12");
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_EQ(writes, 3);
}

TEST_F(DigitsField, AnOutsideUpdateThatShortensTheTextKeepsTheCaretInRange)
{
    QTest::keyClicks(field, "123456");
    ASSERT_EQ(field->cursorPosition(), 6);
    stored = "12";
    // A value changed behind the field's back shows up only when refresh() reads the getter again.
    // The caret remembered at 6 is then cut to the new length, 2.
    field->refresh();
    EXPECT_EQ(field->text(), "12");
    EXPECT_EQ(field->cursorPosition(), 2);
}

TEST_F(DigitsField, ACaretBesideAnEmojiStaysOnACharacterBoundary)
{
    stored = "9";
    field->refresh();
    field->setCursorPosition(1);
    // The emoji fills units 0 and 1, so the remembered caret at 1 would split the pair and moves
    // to 0. The "5" typed next therefore lands in front of the emoji.
    stored = QString::fromUtf8("\xF0\x9F\x98\x80") + "7";
    field->refresh();
    EXPECT_EQ(field->cursorPosition(), 0);
    QTest::keyClicks(field, "5");
    EXPECT_EQ(stored, "5" + QString::fromUtf8("\xF0\x9F\x98\x80") + "7");
}

TEST_F(DigitsField, AnUnchangedUpdateLeavesTheSelectionAlone)
{
    QTest::keyClicks(field, "12345");
    field->setSelection(1, 2);
    // QLineEdit::setText() drops the selection even for an equal text, so a refresh without a
    // change has to leave the line edit's text and selection as they are.
    field->refresh();
    EXPECT_EQ(field->selectionStart(), 1);
    EXPECT_EQ(field->selectedText(), "23");
}

TEST_F(DigitsField, OneReturnCommitsOnce)
{
    QTest::keyClicks(field, "42");
    // QLineEdit emits both returnPressed and editingFinished for one Return; a commit on each of
    // them would count 2.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(commits, 1);
}

TEST_F(DigitsField, ReportsGainingAndLosingTheFocus)
{
    // Only the latest report is looked at, so the number of reports is left open.
    ASSERT_FALSE(focusReports.empty());
    EXPECT_TRUE(focusReports.back());
    other->setFocus();
    EXPECT_FALSE(focusReports.back());
}

TEST(DesignTextFieldSecure, HidesCharactersAndStaysSecure)
{
    rudodivo::testing::testApplication();
    DesignTextField secure(Binding<QString>::owning("pw"), true);
    EXPECT_TRUE(secure.isSecure());
    EXPECT_EQ(secure.echoMode(), QLineEdit::Password);
    // Only the display is masked; text() still gives the real characters.
    EXPECT_EQ(secure.text(), "pw");
    DesignTextField plain(Binding<QString>::owning("x"), false);
    EXPECT_EQ(plain.echoMode(), QLineEdit::Normal);
}

TEST(DesignTextFieldPlaceholder, IsTheTextColourAtThirtyFivePercent)
{
    rudodivo::testing::testApplication();
    DesignTextField field(Binding<QString>::owning(""), false);
    const QColor placeholder = field.palette().color(QPalette::PlaceholderText);
    // Opacity and colour are compared apart: alpha within a tolerance because it is stored
    // rounded, and the colour through rgb(), which leaves alpha out.
    EXPECT_NEAR(placeholder.alphaF(), 0.35, 0.01);
    EXPECT_EQ(placeholder.rgb(), QColor::fromRgbF(0.900f, 0.906f, 0.918f).rgb());
}

}  // namespace
}  // namespace rudodivo::ui

namespace rudodivo::ui {
namespace {

// Set when the captures of a setter are destroyed.
struct CaptureGuard {
    // The flag is borrowed and has to outlive the guard. Copying is deleted because a copy's
    // destructor would set the flag too early; the setter shares a single guard through a
    // shared_ptr.
    explicit CaptureGuard(bool* flag) : destroyed(flag) {}
    CaptureGuard(const CaptureGuard&) = delete;
    ~CaptureGuard() { *destroyed = true; }
    bool* destroyed;
};

TEST(BindingReplacedInsideItsSetter, KeepsTheRunningSetterAlive)
{
    rudodivo::testing::testApplication();
    bool destroyed = false;
    // Starts as true, so the test also fails when the setter never runs.
    bool destroyedWhileRunning = true;
    QString stored;
    DesignTextField field(Binding<QString>::owning(""), false);
    auto guard = std::make_shared<CaptureGuard>(&destroyed);
    // Like a page: the setter stores the value and re-renders the row, which
    // hands the field a new binding.
    field.setBinding({[&] { return stored; },
                      [&, guard](const QString& typed) {
                          stored = typed;
                          field.setBinding({[&] { return stored; }, [&](const QString& v) { stored = v; }});
                          // Read after the replacement. It is false only if the closure now
                          // running, and the guard it captured, outlived the binding they belonged
                          // to.
                          destroyedWhileRunning = destroyed;
                      }});
    // Leaves the setter as the guard's only owner; otherwise the flag could not be set before the
    // test ends.
    guard.reset();
    field.setText("");
    QTest::keyClicks(&field, "7");
    EXPECT_EQ(stored, "7");
    EXPECT_FALSE(destroyedWhileRunning);
    EXPECT_TRUE(destroyed);  // and released once it returned
}

}  // namespace
}  // namespace rudodivo::ui
