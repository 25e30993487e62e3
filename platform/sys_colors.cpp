/*
 * Resolves colour values to plain RGB for drawing. GetSysColor reads the live application palette
 * by system colour index. ColorToRGB sends system colours through it, keyed by their low byte, and
 * ToQColor builds on ColorToRGB. The container's defaults answer when there is no GUI application
 * or an index has no palette role below. Indices outside 0..30 give black.
 */
#include "platform/sys_colors.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include "bitmap/pixel_types.h"

namespace qx {

namespace {

// The palette's alpha is dropped, since TColor carries only red, green and blue.
TColor FromQColor(const QColor& c) { return RGBColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())); }

}  // namespace

TColor GetSysColor(int index) {
  if (index < 0 || index > 30) return clBlack;
  // A console-only application object, or none at all, has no palette to read, so the defaults are
  // used instead.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return ::DefaultSysColor(index);
  const QPalette p = QGuiApplication::palette();
  switch (index) {
    case 0: return FromQColor(p.color(QPalette::Mid));                      // scroll bar
    case 4: case 30: return FromQColor(p.color(QPalette::Window));          // menu, menu bar
    case 5: return FromQColor(p.color(QPalette::Base));                     // window
    case 7: return FromQColor(p.color(QPalette::WindowText));               // menu text
    case 8: return FromQColor(p.color(QPalette::Text));                     // window text
    case 13: case 29: return FromQColor(p.color(QPalette::Highlight));
    case 14: return FromQColor(p.color(QPalette::HighlightedText));
    case 15: return FromQColor(p.color(QPalette::Button));                  // button face
    case 16: return FromQColor(p.color(QPalette::Mid));                     // button shadow
    case 17: return FromQColor(p.color(QPalette::Disabled, QPalette::Text));
    case 18: return FromQColor(p.color(QPalette::ButtonText));
    case 20: return FromQColor(p.color(QPalette::Light));                   // button highlight
    case 21: return FromQColor(p.color(QPalette::Shadow));                  // 3-D dark shadow
    case 22: return FromQColor(p.color(QPalette::Midlight));                // 3-D light
    case 23: return FromQColor(p.color(QPalette::ToolTipText));
    case 24: return FromQColor(p.color(QPalette::ToolTipBase));
    case 26: return FromQColor(p.color(QPalette::Link));
    // Indices in range but with no palette role above, such as 1, 2 or 3, keep the container's
    // default.
    default: return ::DefaultSysColor(index);
  }
}

TColor ColorToRGB(TColor c) {
  // Only the low byte selects the index: a system colour whose low byte is 15 resolves through
  // GetSysColor(15).
  if (IsSystemColor(c)) return GetSysColor(static_cast<int>(c & 0xFF));
  return c & 0xFFFFFF;
}

QColor ToQColor(TColor c, int alpha) {
  const TColor v = ColorToRGB(c);
  return QColor(GetRValue(v), GetGValue(v), GetBValue(v), alpha);
}

}  // namespace qx
