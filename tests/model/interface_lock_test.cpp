// The interface lock's PIN rules and the quit confirmation, driven through
// scripted dialogs (no window code).

#include "model/interface_lock.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "../support/scripted_dialogs.h"

namespace rudodivo {
namespace {

using testing::ScriptedDialogs;

// Positions in the button lists of the lock and unlock dialogs, {"Lock", "Cancel"} and {"Unlock",
// "Cancel"}. The quit dialog puts Cancel first, so these names don't fit there.
constexpr int actionButton = 0;  // "Lock" or "Unlock"
constexpr int cancelButton = 1;

// Each case starts from a new, unlocked InterfaceLock and checks the state, the held PIN, the
// notifications, the focus release and the warnings together, so a refused lock must leave no
// trace but its warning.
TEST(PromptLock, LocksOnlyWithANonEmptyPinTypedTwice)
{
    // The comparison is exact: "abc" and "ABC" differ, and three spaces count as a PIN. Cancelling
    // or closing the dialog discards even a matching pair and gives no warning. Expected warnings
    // are written as the title, a colon and the message.
    const struct {
        int button;
        std::string pin, confirmation;
        bool locks;
        std::vector<std::string> warnings;
    } cases[] = {
        {actionButton, "2468", "2468", true, {}},
        {actionButton, "   ", "   ", true, {}},  // spaces are a PIN
        {actionButton, "", "", false, {"Lock Korvel Rudodivo Server: PIN cannot be empty."}},
        {actionButton, "2468", "2469", false, {"Lock Korvel Rudodivo Server: PIN and confirmation do not match."}},
        {actionButton, "abc", "ABC", false, {"Lock Korvel Rudodivo Server: PIN and confirmation do not match."}},
        {cancelButton, "2468", "2468", false, {}},
        {AlertAnswer::closed, "2468", "2468", false, {}},
    };
    for (const auto& c : cases) {
        ScriptedDialogs dialogs;
        // Queued before the prompt, which takes its answer from this script.
        dialogs.answers.push_back({c.button, c.pin, c.confirmation});
        InterfaceLock lock;
        std::vector<bool> changes;
        // Records the value seen at each notification. A successful lock must therefore give
        // exactly {true}, which also shows that the state is already set when observers run, and a
        // refused one gives an empty list.
        lock.lockedField().observe([&] { changes.push_back(lock.isUILocked()); });
        lock.promptLock(dialogs);
        EXPECT_EQ(lock.isUILocked(), c.locks) << c.pin;
        EXPECT_EQ(lock.ephemeralPIN(), c.locks ? std::optional<std::string>(c.pin) : std::nullopt) << c.pin;
        EXPECT_EQ(changes, c.locks ? std::vector<bool>{true} : std::vector<bool>{}) << c.pin;
        // Focus is released once when the lock takes hold and not at all when it is refused or
        // cancelled.
        EXPECT_EQ(dialogs.focusReleases, c.locks ? 1 : 0) << c.pin;
        EXPECT_EQ(dialogs.warnings(), c.warnings) << c.pin;
    }
}

// No answer is queued, as only the request matters here. The button order checked below is what
// gives actionButton and cancelButton their values.
TEST(PromptLock, AsksWithThePinFieldsAndLockFirst)
{
    ScriptedDialogs dialogs;
    InterfaceLock lock;
    lock.promptLock(dialogs);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const AlertRequest& asked = dialogs.shown[0];
    EXPECT_EQ(asked.style, AlertStyle::warning);
    EXPECT_EQ(asked.title, "Lock Korvel Rudodivo Server");
    EXPECT_EQ(asked.message,
              "Enter a PIN to lock the interface against changes. Audio keeps running. The PIN is not saved — "
              "quitting is blocked while locked, and restarting the app clears the lock.");
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Lock", "Cancel"}));
    EXPECT_TRUE(asked.pinFields);
    EXPECT_FALSE(asked.cautionIcon);
}

// The confirmation counts as much as the PIN: "2468" with "1357" or with an empty second field
// stays locked.
TEST(PromptUnlock, UnlocksOnlyWhenBothFieldsEqualTheHeldPin)
{
    // "2468 " with a trailing space fails, so input isn't trimmed. Cancelling or closing with the
    // right PIN typed keeps the lock without a warning, which is why `warns` is not simply the
    // opposite of `unlocks`.
    const struct {
        int button;
        std::string pin, confirmation;
        bool unlocks;
        bool warns;
    } cases[] = {
        {actionButton, "2468", "2468", true, false},
        {actionButton, "2468", "", false, true},  // the confirmation left empty
        {actionButton, "", "", false, true},
        {actionButton, "1357", "1357", false, true},
        {actionButton, "2468 ", "2468 ", false, true},
        {actionButton, "2468", "1357", false, true},
        {cancelButton, "2468", "2468", false, false},
        {AlertAnswer::closed, "2468", "2468", false, false},
    };
    for (const auto& c : cases) {
        ScriptedDialogs dialogs;
        // Two answers, used in order: the first locks with "2468", the second is the attempt under
        // test.
        dialogs.answers.push_back({actionButton, "2468", "2468"});
        dialogs.answers.push_back({c.button, c.pin, c.confirmation});
        InterfaceLock lock;
        lock.promptLock(dialogs);
        ASSERT_TRUE(lock.isUILocked());
        lock.promptUnlock(dialogs);
        EXPECT_EQ(lock.isUILocked(), !c.unlocks) << c.pin << "/" << c.confirmation;
        // A failed attempt must also keep the held PIN, or the right one could not unlock
        // afterwards.
        EXPECT_EQ(lock.ephemeralPIN(), c.unlocks ? std::nullopt : std::optional<std::string>("2468")) << c.pin;
        EXPECT_EQ(dialogs.warnings(), c.warns
                                          ? std::vector<std::string>{"Unlock Korvel Rudodivo Server: Incorrect PIN."}
                                          : std::vector<std::string>{})
            << c.pin;
        // Entry 0 is the lock prompt and entry 1 the unlock prompt. A wrong PIN adds its warning
        // after them, hence at least two instead of exactly two.
        ASSERT_GE(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[1].message, "Enter the PIN to unlock the interface.");
        EXPECT_EQ(dialogs.shown[1].buttons, (std::vector<std::string>{"Unlock", "Cancel"}));
    }
}

// Two empty fields are the telling case: no held PIN must not compare equal to an empty one.
TEST(PromptUnlock, FailsWhateverIsTypedWhileNoPinIsHeld)
{
    ScriptedDialogs dialogs;
    dialogs.answers.push_back({actionButton, "", ""});
    InterfaceLock lock;
    lock.promptUnlock(dialogs);
    EXPECT_EQ(dialogs.warnings(), std::vector<std::string>{"Unlock Korvel Rudodivo Server: Incorrect PIN."});
    EXPECT_FALSE(lock.ephemeralPIN().has_value());
}

// The second call changes nothing: "0000" stays the PIN and "1111" is ignored.
TEST(LockAtStart, LocksWithTheGivenPinOnce)
{
    InterfaceLock lock;
    lock.lockAtStart("0000");
    lock.lockAtStart("1111");
    EXPECT_TRUE(lock.isUILocked());
    EXPECT_EQ(lock.ephemeralPIN(), std::optional<std::string>("0000"));
}

// With nobody connected the message is empty, and one operator takes the singular "is".
TEST(ConfirmQuit, CountsTheConnectedOperatorsAndNeedsTheQuitButton)
{
    EXPECT_EQ(quitConfirmationMessage(0), "");
    EXPECT_EQ(quitConfirmationMessage(1), "1 operator is connected — their rudodivo stops.");
    EXPECT_EQ(quitConfirmationMessage(3), "3 operators are connected — their rudodivo stops.");
    EXPECT_EQ(quitConfirmationMessage(12), "12 operators are connected — their rudodivo stops.");

    // Cancel is button 0 here and Quit is 1, so closing the dialog or taking the first button
    // keeps the server running.
    for (const auto& [button, quits] :
         {std::pair{0, false}, std::pair{1, true}, std::pair{AlertAnswer::closed, false}}) {
        ScriptedDialogs dialogs;
        dialogs.answers.push_back({button, {}, {}});
        EXPECT_EQ(confirmQuit(dialogs, 3), quits) << button;
        ASSERT_EQ(dialogs.shown.size(), 1u);
        const AlertRequest& asked = dialogs.shown[0];
        EXPECT_EQ(asked.title, "Quit Korvel Rudodivo Server?");
        EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Cancel", "Quit"}));
        EXPECT_TRUE(asked.cautionIcon);
        EXPECT_FALSE(asked.pinFields);
    }
}

// The three helpers differ in icon, style and buttons, but each ends up as one entry in `shown`,
// in call order.
TEST(OperatorDialogs, WarningInfoAndConfirmationAsRequests)
{
    ScriptedDialogs dialogs;
    dialogs.presentWarning("Port in use", "Choose another port.");
    dialogs.presentInfo("Saved", "");
    // Queued just before the confirmation, the one call here whose result depends on the button.
    // It stands for "Delete", the second of the two buttons checked below.
    dialogs.answers.push_back({confirmButtonIndex, {}, {}});
    EXPECT_TRUE(dialogs.presentConfirmation("Delete “Studio”?", "", "Delete"));
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(dialogs.shown[0].cautionIcon);
    EXPECT_EQ(dialogs.shown[1].style, AlertStyle::informational);
    EXPECT_FALSE(dialogs.shown[1].cautionIcon);
    EXPECT_EQ(dialogs.shown[2].buttons, (std::vector<std::string>{"Cancel", "Delete"}));
}

}  // namespace
}  // namespace rudodivo
