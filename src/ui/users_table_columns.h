#pragma once

// The columns of the Users page's table, shared by its header and its
// rows, logical pixels. User Name takes what the others leave: at the
// table's minimum width of 1,764 px the fixed columns take 1,628.

namespace rudodivo::ui::UsersColumns {

inline constexpr int strip = 6;  // the selection bar's strip
inline constexpr int status = 28;
inline constexpr int enable = 62;
inline constexpr int admin = 56;
inline constexpr int userNameMinimum = 132;
inline constexpr int password = 148;
inline constexpr int displayName = 148;
inline constexpr int micTrim = 88;
inline constexpr int lock = 60;  // Settings and Channels
inline constexpr int allowedGroups = 132;
inline constexpr int defaultGroup = 120;
inline constexpr int slot = 72;
inline constexpr int slotCount = 10;

}  // namespace rudodivo::ui::UsersColumns
