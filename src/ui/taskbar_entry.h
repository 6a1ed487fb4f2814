#pragma once

// Whether a top-level window has an entry in the desktop's taskbar and
// pager. On X11 these are the EWMH window states _NET_WM_STATE_SKIP_TASKBAR
// and _NET_WM_STATE_SKIP_PAGER (both set: no entry):
//   - on a window that is not mapped, written into its _NET_WM_STATE (the
//     window manager reads it when the window is mapped, and Qt keeps the
//     states it finds there when it maps the window);
//   - on a mapped window, asked of the window manager with a _NET_WM_STATE
//     client message to the root window, as EWMH has clients do;
//   - on a mapped window when no EWMH window manager runs, written
//     directly, since nobody else keeps the property then.
// On other window systems (Wayland, offscreen) nothing happens.
//
// Main thread.

class QWidget;

namespace rudodivo::ui {

// Gives `window` (a top-level widget with its native window made) an entry
// in the taskbar and pager when `shown`, else none.
void applyTaskbarEntry(QWidget& window, bool shown);

}  // namespace rudodivo::ui
