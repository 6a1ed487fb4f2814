#pragma once

// One application-wide slot for the copy and paste keys of the admin tables.
// A page arms it with its own copy and paste actions when it comes on screen
// and disarms it when it leaves; while armed, the standard copy and paste key
// sequences run those actions instead of going on, but only while no text
// editor has the keyboard focus, so copying inside a text field works as
// usual. The standard sequences are Qt's for the desktop: Ctrl+C and Ctrl+V,
// and on Linux also Ctrl+Insert and Shift+Insert (and a keyboard's own Copy
// and Paste keys), which the pages answer alike, as every other application
// there does. Pages never touch the desktop clipboard through it.
// Main thread.

#include <functional>

class QKeyEvent;

namespace rudodivo::ui {

// What the key filter does with one key press.
enum class CopyPasteDecision {
    passOn,  // the event goes on unchanged
    copy,    // run the copy action and swallow the event
    paste    // run the paste action and swallow the event
};

// The facts about one key press that the decision rests on.
struct CopyPasteKeyFacts {
    bool matchesCopy = false;          // the press is the standard copy sequence
    bool matchesPaste = false;         // the press is the standard paste sequence
    bool capsLock = false;             // Caps Lock is on (counts as another modifier)
    bool activeWindowVisible = false;  // the application has a visible active window
    bool focusIsTextEditor = false;    // that window's focus widget edits text
};

// The decision, in this order: only the exact standard sequences (no Shift,
// no Alt, no Caps Lock) count; the application must have a visible active
// window; a focused text editor keeps its own copy and paste.
CopyPasteDecision decideCopyPaste(const CopyPasteKeyFacts& facts);

// The facts of a key press as the running application sees them.
CopyPasteKeyFacts copyPasteKeyFacts(const QKeyEvent& event);

namespace CopyPasteKeys {
// Installs the application's key filter with these actions, replacing any
// armed before (the latest caller wins).
void arm(std::function<void()> onCopy, std::function<void()> onPaste);
// Removes the filter; harmless when nothing is armed.
void disarm();
bool isArmed();
}  // namespace CopyPasteKeys

}  // namespace rudodivo::ui
