#include "vect/memo_editor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bitmap/bitmap.h"
#include "core/qx_round.h"
#include "platform/blit.h"
#include "platform/canvas.h"
#include "platform/caret.h"

using qx::TPoint;
using qx::TRect;

namespace {

int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A zoomed length of the box, at least a pixel.
int32_t Zoomed(int32_t v, double z) { return std::max(Sat(qx::Round64(double(v) * z)), 1); }

}  // namespace

TQXMemoEditor::TQXMemoEditor(TQXTextControl& text, std::unique_ptr<qx::TQXControlBackend> backend)
    : TQXControl(std::move(backend)), fText(text), fBuffer(std::make_unique<TQXBitmap>()) {
  SetControlCursor(qx::crIBeam);
  SetInputMethodEnabled(true);
}

TQXMemoEditor::~TQXMemoEditor() = default;

void TQXMemoEditor::Reset() {
  fBoxW = fBoxH = fPlacedH = 0;
  fPreedit.clear();
  fPreeditCursor = -1;
  fDragging = false;
}

void TQXMemoEditor::Place(TPoint topLeft, int32_t boxW, int32_t boxH) {
  fTopLeft = topLeft;
  fBoxW = std::max(boxW, 2);
  // Growth by auto size stays until the memo takes it over.
  fBoxH = fText.GetAutoSize() ? std::max({boxH, 2, fBoxH > 0 && boxH == fPlacedH ? fBoxH : 0}) : std::max(boxH, 2);
  fPlacedH = boxH;
  Changed();
}

void TQXMemoEditor::ApplyBounds() {
  const double z = fText.GetZoom();
  const TRect r{fTopLeft.X, fTopLeft.Y, Sat(int64_t(fTopLeft.X) + Zoomed(fBoxW, z)),
                Sat(int64_t(fTopLeft.Y) + Zoomed(fBoxH, z))};
  if (!(r == Bounds())) SetBounds(r);
}

void TQXMemoEditor::SetUnderBuffer(TQXBitmap* under, TPoint origin, TColor fallback) {
  fUnder = under;
  fUnderOrigin = origin;
  fFallback = fallback;
  fBufferValid = false;
  Invalidate();
}

void TQXMemoEditor::LayOut() {
  fText.Layout(fBoxW, fBoxH);
  Grow();
}

void TQXMemoEditor::Grow() {
  if (!fText.GetAutoSize() || !IsVisible() || fText.Lines().empty()) return;
  // The box reaches down to the last line, the caret's empty one included.
  const TQXTextLine& last = fText.Lines().back();
  const int64_t need = std::max<int64_t>(fText.GetIdealHeight(), int64_t(std::ceil(last.top)) + last.height) + 1;
  if (need <= fBoxH) return;
  fBoxH = Sat(need);
  fText.Layout(fBoxW, fBoxH);
  ApplyBounds();
  InvalidateContent();
}

void TQXMemoEditor::Changed() {
  ApplyBounds();
  LayOut();
  InvalidateContent();
  UpdateCaret();
}

void TQXMemoEditor::InvalidateContent() {
  fBufferValid = false;
  Invalidate();
}

void TQXMemoEditor::AfterInput() {
  if (fText.LayoutDirty()) LayOut();
  if (fText.Version() != fPaintedVersion) {
    if (fBufferValid && fBuffer->GetWidth() == ClientWidth() && fBuffer->GetHeight() == ClientHeight()) {
      // Only what changed is drawn again, into the buffer at once.
      const TRect r = DirtyRect();
      if (!r.IsEmpty()) {
        Compose(r);
        InvalidateRect(r);
      }
      RememberPainted();
    } else {
      InvalidateContent();
    }
  }
  UpdateCaret();
}

void TQXMemoEditor::RememberPainted() {
  fPaintedVersion = fText.Version();
  fPaintedLines = fText.Lines();
  fPaintedLength = fText.TextLength();
  fPaintedSelA = fText.GetSelStart();
  fPaintedSelB = fText.GetSelStop();
  fText.ClearChanges();
}

namespace {

// Two lines placed alike, the second's characters `shift` further on.
bool SameLine(const TQXTextLine& a, const TQXTextLine& b, int64_t shift) {
  return int64_t(a.start) + shift == b.start && int64_t(a.drawEnd) + shift == b.drawEnd &&
         int64_t(a.end) + shift == b.end && a.top == b.top && a.height == b.height && a.descent == b.descent &&
         a.offset == b.offset && a.stretch == b.stretch && a.endedByLineFeed == b.endedByLineFeed;
}

}  // namespace

TRect TQXMemoEditor::DirtyRect() const {
  const int32_t w = ClientWidth(), h = ClientHeight();
  const TRect all{0, 0, w, h};
  const std::vector<TQXTextLine>& old = fPaintedLines;
  const std::vector<TQXTextLine>& now = fText.Lines();
  if (old.empty() || now.empty()) return all;
  const int64_t shift = int64_t(fText.TextLength()) - fPaintedLength;
  // The characters that look different: those changed, and those whose
  // selection changed.
  int64_t from = fText.ChangedFrom(), to = fText.ChangedTo();
  const int32_t a = fText.GetSelStart(), b = fText.GetSelStop();
  if (a != fPaintedSelA || b != fPaintedSelB) {
    // A selection deleted or replaced by text of another length: the lines
    // after it moved, and so did the characters it marked; all is drawn again.
    if (shift != 0 && fPaintedSelB > fPaintedSelA) return all;
    int64_t s0, s1;
    if (a == fPaintedSelA) s0 = std::min(b, fPaintedSelB), s1 = std::max(b, fPaintedSelB);
    else if (b == fPaintedSelB) s0 = std::min(a, fPaintedSelA), s1 = std::max(a, fPaintedSelA);
    else s0 = std::min(a, fPaintedSelA), s1 = std::max(b, fPaintedSelB);
    if (fPaintedSelA == fPaintedSelB) s0 = a, s1 = b;
    else if (a == b) s0 = fPaintedSelA, s1 = fPaintedSelB;
    from = std::min(from, s0);
    to = std::max(to, s1);
  }
  const bool changed = from <= to;
  // Lines before the change that are placed as they were, and lines after
  // it that are placed as they were with their characters moved by the
  // change's length, stay.
  size_t first = 0;
  const size_t common = std::min(old.size(), now.size());
  while (first < common && (!changed || now[first].end <= from) && SameLine(old[first], now[first], 0)) ++first;
  size_t back = 0;
  while (back < common - first) {
    const TQXTextLine& o = old[old.size() - 1 - back];
    const TQXTextLine& n = now[now.size() - 1 - back];
    if (changed && n.start < std::max(to, from + 1)) break;
    if (!SameLine(o, n, shift)) break;
    ++back;
  }
  if (first == old.size() && first == now.size()) return TRect{};
  // From the first line that differs, old or new, to the last.
  const double z = fText.GetZoom();
  double top = 1e300, bottom = -1e300;
  for (const auto* v : {&old, &now}) {
    const size_t lastIndex = v->size() - back;  // one past
    for (size_t k = first; k < lastIndex && k < v->size(); ++k) {
      top = std::min(top, (*v)[k].top);
      bottom = std::max(bottom, (*v)[k].top + (*v)[k].height);
    }
  }
  if (!(bottom > top)) return TRect{};
  // Glyphs reach a little beyond their line: half a line of room.
  const double pad = (bottom - top) > 0 ? std::min((bottom - top) / 2, 40.0) : 0;
  const int32_t y0 = std::max(int32_t(std::floor((top - pad) * z)), 0);
  const int32_t y1 = std::min(Sat(int64_t(std::ceil((bottom + pad) * z)) + 1), h);
  return y1 > y0 ? TRect{0, y0, w, y1} : TRect{};
}

void TQXMemoEditor::UpdateCaret() {
  qx::TQXCaret& caret = Caret();
  if (!Focused()) {
    caret.Destroy();
    return;
  }
  const int32_t h = std::max(fText.CaretH(), 1);
  if (!caret.Exists() || caret.Rect().Height() != h) {
    caret.Create(0, h);
  }
  int32_t cx = qx::Round(fText.CaretX()), cy = qx::Round(fText.CaretY());
  if (!fPreedit.empty()) {
    // Inside the composition, where the input method says.
    qx::TQXEmptyCanvas measure;
    qx::LogFont lf = fText.InsertingCharInfo().ToLogFont();
    lf.lfHeight = QXZoomedFontHeight(lf.lfHeight, fText.GetZoom());
    measure.SetFont(lf);
    const size_t k = fPreeditCursor < 0 ? fPreedit.size() : std::min(size_t(fPreeditCursor), fPreedit.size());
    cx += measure.TextWidth(std::u16string_view(fPreedit).substr(0, k));
  }
  caret.SetPos(cx, cy);
  caret.Show();
  Backend().InputMethodChanged();
}

// ---------------------------------------------------------------------------
// Painting

void TQXMemoEditor::Compose(const TRect& r) {
  TQXBitmap& b = *fBuffer;
  const int32_t w = b.GetWidth(), h = b.GetHeight();
  // The picture under the memo, row by row; outside it the fallback colour.
  const uint8_t fr = uint8_t(fFallback & 0xFF), fg = uint8_t(fFallback >> 8 & 0xFF), fb = uint8_t(fFallback >> 16 & 0xFF);
  const uint32_t fill = 0xFF000000u | uint32_t(fr) << 16 | uint32_t(fg) << 8 | fb;
  TQXBitmap* u = fUnder;
  const bool under = u && (u->GetPixelFormat() == qx32RGB || u->GetPixelFormat() == qx24RGB);
  const bool wide = under && u->GetPixelFormat() == qx32RGB;
  const int32_t x0 = std::max(r.Left, 0), x1 = std::min(r.Right, w);
  // The part of the row the picture under covers: [ux0, ux1) of the buffer.
  const int64_t ux0 = under ? std::clamp<int64_t>(-int64_t(fUnderOrigin.X), x0, x1) : x1;
  const int64_t ux1 = under ? std::clamp<int64_t>(int64_t(u->GetWidth()) - fUnderOrigin.X, ux0, x1) : x1;
  for (int32_t y = std::max(r.Top, 0); y < std::min(r.Bottom, h); ++y) {
    auto* dst = static_cast<uint32_t*>(b.GetScanLine(y));
    const int64_t uy = int64_t(y) + fUnderOrigin.Y;
    const uint8_t* src =
        under && uy >= 0 && uy < u->GetHeight() ? static_cast<const uint8_t*>(u->GetScanLine(int(uy))) : nullptr;
    if (!src) {
      std::fill(dst + x0, dst + x1, fill);
      continue;
    }
    std::fill(dst + x0, dst + ux0, fill);
    std::fill(dst + ux1, dst + x1, fill);
    const uint8_t* s = src + (ux0 + fUnderOrigin.X) * (wide ? 4 : 3);
    if (wide) {
      // The fourth byte is not shown: the buffer is drawn and copied as opaque.
      std::memcpy(dst + ux0, s, size_t(ux1 - ux0) * 4);
    } else {
      for (int64_t x = ux0; x < ux1; ++x, s += 3)
        dst[x] = 0xFF000000u | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
    }
  }
  qx::TQXCanvas canvas(qx::SurfaceOf(b, true), r, true);
  // The region canvas has its origin at r's corner: the memo's box stays at (0, 0).
  canvas.MoveOrigin(-r.Left, -r.Top);
  const TRect clip = r;
  fText.PaintLaidOut(canvas, 0, 0, fBoxW, fBoxH, false, &clip);
}

void TQXMemoEditor::Paint(qx::TQXCanvas& canvas, const TRect& updateRect) {
  const int32_t w = ClientWidth(), h = ClientHeight();
  if (w <= 0 || h <= 0) return;
  if (fBuffer->GetWidth() != w || fBuffer->GetHeight() != h) {
    fBuffer->Allocate(w, h, qx32RGB);
    fBufferValid = false;
  }
  if (fText.LayoutDirty()) LayOut();
  if (!fBufferValid || fText.Version() != fPaintedVersion) {
    Compose(TRect{0, 0, w, h});
    fBufferValid = true;
    RememberPainted();
  }
  qx::BlitBitmap(canvas, *fBuffer, updateRect);
}

TRect TQXMemoEditor::PreeditRect() {
  if (fPreedit.empty()) return TRect{};
  qx::TQXEmptyCanvas measure;
  qx::LogFont lf = fText.InsertingCharInfo().ToLogFont();
  lf.lfHeight = QXZoomedFontHeight(lf.lfHeight, fText.GetZoom());
  measure.SetFont(lf);
  const int32_t x = qx::Round(fText.CaretX()), y = qx::Round(fText.CaretY());
  const qx::TQXTextSize ext = measure.TextExtent(fPreedit);
  return TRect{x, y, x + ext.cx + 1, y + std::max(ext.cy, fText.CaretH()) + 1};
}

void TQXMemoEditor::PaintOverlay(qx::TQXCanvas& canvas) {
  if (fPreedit.empty()) return;
  // The composition over the text at the caret, on the memo's colours,
  // underlined as input methods show it.
  const TQXCharInfo& f = fText.InsertingCharInfo();
  const TRect r = PreeditRect();
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  canvas.Brush().SetColor(f.brushStyle == TBrushStyle::bsSolid ? f.brushColor : 0xFFFFFF);
  canvas.FillRect(r);
  qx::LogFont lf = f.ToLogFont();
  lf.lfHeight = QXZoomedFontHeight(lf.lfHeight, fText.GetZoom());
  lf.lfUnderline = 1;
  canvas.SetFont(lf);
  canvas.SetFontColor(f.color);
  const uint32_t keep = canvas.TextAlign();
  canvas.SetTextAlign(qx::TA_LEFT | qx::TA_TOP);
  canvas.Brush().SetStyle(TBrushStyle::bsClear);
  canvas.TextOut(r.Left, r.Top, fPreedit);
  canvas.SetTextAlign(keep);
}

// ---------------------------------------------------------------------------
// Input

void TQXMemoEditor::MouseDown(qx::TMouseButton b, qx::TShiftState s, int32_t x, int32_t y) {
  if (b != qx::TMouseButton::mbLeft) return;
  SetFocus();
  fText.MouseDown(s, x, y);
  fDragging = !(s & qx::ssDouble);
  AfterInput();
}

void TQXMemoEditor::MouseMove(qx::TShiftState s, int32_t x, int32_t y) {
  if (!fDragging || !(s & qx::ssLeft)) return;
  fText.MouseDrag(x, y);
  AfterInput();
}

void TQXMemoEditor::MouseUp(qx::TMouseButton b, qx::TShiftState, int32_t, int32_t) {
  if (b == qx::TMouseButton::mbLeft) fDragging = false;
}

void TQXMemoEditor::KeyDown(uint16_t& key, qx::TShiftState s) {
  if (OnKeyDown) OnKeyDown(key, s);
  if (key == 0) return;
  fText.KeyDown(key, s);
  AfterInput();
}

void TQXMemoEditor::KeyPress(char16_t& key) {
  fText.KeyPress(key);
  AfterInput();
}

void TQXMemoEditor::FocusIn() { UpdateCaret(); }

void TQXMemoEditor::FocusOut() {
  Caret().Destroy();
  if (!fPreedit.empty()) {
    // An unfinished composition is dropped with the focus.
    fPreedit.clear();
    Invalidate();
  }
}

void TQXMemoEditor::InputMethod(const qx::TQXInputMethodEvent& e) {
  const TRect before = PreeditRect();
  if (!e.Commit.empty()) {
    std::u16string t;
    t.reserve(e.Commit.size());
    for (char16_t c : e.Commit)
      if ((c >= 32 && c != 127) || c == u'\n') t.push_back(c);
    if (!t.empty()) fText.InsertText(t);
  }
  fPreedit = e.Preedit;
  fPreeditCursor = e.PreeditCursor;
  if (!before.IsEmpty()) InvalidateRect(before);
  AfterInput();
  const TRect after = PreeditRect();
  if (!after.IsEmpty()) InvalidateRect(after);
}

TRect TQXMemoEditor::InputMethodCursorRect() {
  if (const qx::TQXCaret* c = CaretIfAny(); c && c->Exists()) return c->Rect();
  const int32_t x = qx::Round(fText.CaretX()), y = qx::Round(fText.CaretY());
  return TRect{x, y, x + 1, y + std::max(fText.CaretH(), 1)};
}
