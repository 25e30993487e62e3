// Input vocabulary of the windowed control: buttons, shift state, virtual key
// codes, cursor identifiers and scroll-bar commands, valued as the platform
// the system was designed on values them (handlers compare against these).
// Plain values with no platform behind them, so the view and the vector layer
// take them from here without reaching into the platform layer.
#pragma once

#include <cstdint>

namespace qx {

enum class TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

using TShiftState = uint16_t;
constexpr TShiftState ssShift = 1 << 0;
constexpr TShiftState ssAlt = 1 << 1;
constexpr TShiftState ssCtrl = 1 << 2;
constexpr TShiftState ssLeft = 1 << 3;
constexpr TShiftState ssRight = 1 << 4;
constexpr TShiftState ssMiddle = 1 << 5;
constexpr TShiftState ssDouble = 1 << 6;

// Virtual key codes.
constexpr uint16_t VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04;
constexpr uint16_t VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D;
constexpr uint16_t VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13,
                   VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20;
constexpr uint16_t VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24;
constexpr uint16_t VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28;
constexpr uint16_t VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' 0x41..0x5A.
constexpr uint16_t VK_LWIN = 0x5B, VK_APPS = 0x5D;
constexpr uint16_t VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D,
                   VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F;
constexpr uint16_t VK_F1 = 0x70, VK_F2 = 0x71, VK_F24 = 0x87;
constexpr uint16_t VK_NUMLOCK = 0x90, VK_SCROLL = 0x91;
constexpr uint16_t VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD,
                   VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB,
                   VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE;

// A keyboard shortcut as one value: the key code with modifier flags.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000, scNone = 0;
constexpr TShortCut ShortCut(uint16_t key, TShiftState shift) {
  return TShortCut((key & 0xFF) | ((shift & ssShift) ? scShift : 0) | ((shift & ssCtrl) ? scCtrl : 0) |
                   ((shift & ssAlt) ? scAlt : 0));
}

// Window messages of our own start here.
constexpr uint32_t WM_USER = 0x0400;

// Cursor identifiers. Negative values are the platform's standard cursors;
// positive ones are registered images (see cursors.h).
using TCursor = int32_t;
constexpr TCursor crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4,
                  crSizeNESW = -6, crSizeNS = -7, crSizeNWSE = -8, crSizeWE = -9, crUpArrow = -10,
                  crHourGlass = -11, crDrag = -12, crNoDrop = -13, crHSplit = -14, crVSplit = -15,
                  crMultiDrag = -16, crSQLWait = -17, crNo = -18, crAppStart = -19, crHelp = -20,
                  crHandPoint = -21, crSizeAll = -22;

enum class TQXScrollBarKind : uint8_t { sbHorizontal, sbVertical };

// Scroll-bar commands, in the platform's order.
enum class TQXScrollCode : uint8_t {
  scLineUp, scLineDown, scPageUp, scPageDown, scThumbPosition, scThumbTrack, scTop, scBottom,
  scEndScroll
};

// A scroll bar as the control shows it: range Min..Max, a page of Page units,
// so the position runs from Min to Max - Page + 1 (to Max when Page is 0).
struct TQXScrollInfo {
  bool Visible = false;
  bool Enabled = true;
  int32_t Min = 0;
  int32_t Max = 100;
  int32_t Page = 0;
  int32_t Pos = 0;
  bool Tracking = true;
  int32_t MaxPos() const {
    const int64_t m = Page > 0 ? int64_t(Max) - Page + 1 : Max;
    return static_cast<int32_t>(m < Min ? Min : m);
  }
  friend bool operator==(const TQXScrollInfo&, const TQXScrollInfo&) = default;
};

}  // namespace qx
