// Text and memo objects of the layer: drawing a one-line text (straight,
// rotated or along a curve) and a memo (through the rich text control),
// fitting a text's box to it, a memo's text as laid out, and the curves a
// text is laid along.
#include <algorithm>
#include <cmath>
#include <functional>

#include "core/qx_round.h"
#include "platform/canvas.h"
#include "vect/char_info.h"
#include "vect/quorvex_vect.h"
#include "vect/text_control.h"
#include "vect/text_object.h"

using qx::TQXCanvas;
using qx::TRect;

namespace {

int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The font quality value the platform's font description carries.
uint8_t QualityOf(TQXFontQuality q) {
  switch (q) {
    case qxfqAntialiased: return qx::ANTIALIASED_QUALITY;
    case qxfqClearType: return qx::CLEARTYPE_QUALITY;
    case qxfqClearTypeNatural: return qx::CLEARTYPE_NATURAL_QUALITY;
    case qxfqDraft: return qx::DRAFT_QUALITY;
    case qxfqNonAntialiased: return qx::NONANTIALIASED_QUALITY;
    case qxfqProof: return qx::PROOF_QUALITY;
    default: return qx::DEFAULT_QUALITY;
  }
}

// The height a text object's font is drawn with: the font's own times the
// zoom, or, for a font of height 0, the box's height (-1 for a flat box).
int32_t TextFontHeight(int32_t lfHeight, double zy, int32_t boxHeight) {
  if (lfHeight != 0) return QXZoomedFontHeight(lfHeight, zy);
  const int32_t h = boxHeight != 0 ? boxHeight : -1;
  return std::clamp(h, -2000, 2000);
}

// Each character of a text, a surrogate pair being one.
std::vector<std::u16string_view> Characters(std::u16string_view t) {
  std::vector<std::u16string_view> out;
  for (size_t i = 0; i < t.size();) {
    const bool pair = t[i] >= 0xD800 && t[i] <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF;
    const size_t n = pair ? 2 : 1;
    out.push_back(t.substr(i, n));
    i += n;
  }
  return out;
}

// A memo's text and formats lent to a text control for one use: the
// control gets them with the memo's settings, and whatever happens the
// memo takes them back (formats made sound, counts recounted).
class TMemoLoan {
 public:
  TMemoLoan(TQXTextControl& m, TQXVObject& rec, const std::function<void()>& setUp) : fM(m), fRec(rec) {
    fHadText = rec.Text.has_value();
    std::vector<TQXCharInfo> formats;
    formats.reserve(rec.TextFormat.size());
    for (const TQXCharInfoBytes& b : rec.TextFormat) formats.push_back(TQXCharInfo::FromBytes(b));
    m.SetContent(rec.Text ? std::move(*rec.Text) : std::u16string(), std::move(formats), std::move(rec.TextFormatRef));
    try {
      setUp();
      m.Init();
    } catch (...) {
      GiveBack();
      throw;
    }
  }
  ~TMemoLoan() { GiveBack(); }
  TMemoLoan(const TMemoLoan&) = delete;
  TMemoLoan& operator=(const TMemoLoan&) = delete;

 private:
  void GiveBack() {
    TQXTextControl::TContent c = fM.ReleaseContent();
    if (fHadText || !c.text.empty()) fRec.Text = std::move(c.text);
    fRec.TextFormatRef = std::move(c.refs);
    std::vector<TQXCharInfoBytes> bytes;
    bytes.reserve(c.formats.size());
    for (const TQXCharInfo& f : c.formats) bytes.push_back(f.ToBytes());
    fRec.TextFormat = std::move(bytes);
  }
  TQXTextControl& fM;
  TQXVObject& fRec;
  bool fHadText = false;
};

// The memo's box in bitmap pixels: |x2 - x1| + 1 by |y2 - y1| + 1.
int32_t BoxSize(int32_t a, int32_t b) { return Sat(std::abs(int64_t(b) - a) + 1); }

}  // namespace

void TQuorvexVect::SetUpMemoControl(TQXTextControl& m, const TQXVObject& rec, double zoom, bool mask) const {
  TLogFont lf = TextFontOf(rec);
  lf.lfQuality = QualityOf(rec.FontQuality);
  m.SetZoom(zoom);
  m.SetMargins(rec.MemoMarginLeft, rec.MemoMarginTop, rec.MemoMarginRight, rec.MemoMarginBottom);
  m.SetDefaultFont(lf, rec.PenColor);
  m.SetDefaultFontBrush(rec.BrushColor, rec.MemoCharsBrushStyle);
  m.SetDefaultAlign(rec.TextAlign);
  m.SetBrush(rec.BrushColor, rec.BrushStyle);
  m.SetFontLocked(rec.FontLocked);
  m.SetAutoSize(rec.TextAutoSize);
  m.SetLineSpace(rec.LineSpace);
  m.SetFixedHeight(rec.MemoFixedHeight);
  m.SetBorderPen(rec.MemoBorderColor, rec.MemoBorderStyle, 1);
  // The mask pass has put the mask grey into the object's colours: every
  // character and background takes it.
  m.SetForceDefaultColors(mask);
}

TLogFont TQuorvexVect::TextFontOf(const TQXVObject& rec) const {
  if (rec.LogFont) return *rec.LogFont;
  if (fNewObj.LogFont) return *fNewObj.LogFont;
  return ControlFont();
}

// ---------------------------------------------------------------------------
// Text objects

void TQuorvexVect::DrawTextObject(TQXVDrawPass& pass, TQXVObject& rec, int32_t hobj) {
  if (!rec.Text || rec.Text->empty()) return;
  TQXCanvas& c = *pass.canvas;
  TRect& b = *pass.bounds;
  if (hobj >= 0 && hobj == fTextEditing) {
    // The editor shows it; a frame just outside marks where it is.
    if (!pass.measuring) {
      c.Brush().SetStyle(TBrushStyle::bsClear);
      c.Rectangle(Sat(int64_t(pass.x1) - 1), Sat(int64_t(pass.y1) - 1), Sat(int64_t(pass.x2) + 1),
                  Sat(int64_t(pass.y2) + 1));
    }
    QXBoundsAdd(b, Sat(int64_t(pass.x1) - 1), Sat(int64_t(pass.y1) - 1));
    QXBoundsAdd(b, Sat(int64_t(pass.x2) + 1), Sat(int64_t(pass.y2) + 1));
    return;
  }
  const std::u16string& text = *rec.Text;
  TLogFont lf = TextFontOf(rec);
  lf.lfQuality = QualityOf(rec.FontQuality);
  lf.lfHeight = TextFontHeight(lf.lfHeight, pass.zy, Sat(int64_t(pass.y2) - pass.y1));
  c.SetFont(lf);
  c.SetFontColor(rec.PenColor);
  const int32_t x1 = pass.x1, y1 = pass.y1;

  if (rec.CurvedPos.empty()) {
    // Plain text goes glyph by glyph at whole-pixel advances, as the
    // platform's text output places it; text that needs shaping is drawn
    // shaped.
    const bool shaped = QXTextNeedsShaping(text);
    thread_local std::vector<double> xs;  // reused; bands of a frame draw texts on several threads
    qx::TQXTextSize ext;
    if (shaped) {
      ext = c.TextExtent(text);
    } else {
      xs.resize(text.size());
      double x = 0;
      qx::TQXTextMeasurer& m = c.Measurer();
      for (size_t i = 0; i < text.size(); ++i) {
        xs[i] = std::nearbyint(x);
        x += m.Advance(text[i]);
      }
      ext = {qx::Round(x), c.FontMetrics().Height};
    }
    const int32_t inset = rec.PenStyle != TPenStyle::psClear && fZoomObjectsWidth
                              ? qx::Round((double(rec.PenWidth) + 1) * pass.zx)
                              : 0;
    const TQXTextBoxPlacement p = QXTextBoxPlacement(x1, y1, pass.x2, pass.y2, ext.cx, ext.cy, lf.lfEscapement,
                                                     rec.TextAlign, rec.TextAutoSize,
                                                     rec.MaintainTextAlignmentOnRotate, inset);
    const int32_t r1 = Sat(int64_t(p.right) + 1), b1 = Sat(int64_t(p.bottom) + 1);
    if (!pass.measuring) {
      if (rec.BrushStyle != TBrushStyle::bsClear || rec.PenStyle != TPenStyle::psClear) c.Rectangle(x1, y1, r1, b1);
      c.Brush().SetStyle(TBrushStyle::bsClear);
      const TRect clip{x1, y1, p.right, p.bottom};
      const int32_t tx = Sat(int64_t(x1) + p.h), ty = Sat(int64_t(y1) + p.v);
      const uint32_t keepAlign = c.TextAlign();
      c.SetTextAlign(qx::TA_LEFT | qx::TA_TOP);
      if (shaped) c.TextRect(clip, tx, ty, text);
      else c.ExtTextOut(tx, ty, text, std::span<const double>(xs.data(), text.size()), &clip);
      c.SetTextAlign(keepAlign);
    }
    QXBoundsAdd(b, x1, y1);
    QXBoundsAdd(b, r1, b1);
    return;
  }

  // Along the curve: each character centred on its point, on its baseline,
  // turned to face the next one.
  const double W = std::abs(double(pass.x2) - pass.x1), H = std::abs(double(pass.y2) - pass.y1);
  std::vector<TQXDPoint> curve(rec.CurvedPos.size());
  for (size_t i = 0; i < curve.size(); ++i) curve[i] = {rec.CurvedPos[i].x * W, rec.CurvedPos[i].y * H};
  const std::vector<std::u16string_view> chars = Characters(text);
  double L = 0;
  if (rec.CurvedStretch) {
    for (size_t i = 1; i < curve.size(); ++i)
      L += std::hypot(curve[i].x - curve[i - 1].x, curve[i].y - curve[i - 1].y);
  } else {
    L = c.TextExtent(text).cx;
  }
  // Characters closer than a pixel apart would all pile up on the first
  // point, and a curve of no finite length has no points to give: such a
  // text draws nothing.
  const double s = std::trunc(L / double(chars.size()));
  if (!(s >= 1) || !std::isfinite(s)) return;
  const std::vector<TQXCurveGlyph> glyphs = QXWalkCurve(curve, s, chars.size());
  const uint32_t keepAlign = c.TextAlign();
  c.SetTextAlign(qx::TA_CENTER | qx::TA_BASELINE);
  for (size_t k = 0; k < glyphs.size(); ++k) {
    const TQXCurveGlyph& g = glyphs[k];
    const int32_t angle = rec.CurvedCharRot != -10 ? rec.CurvedCharRot : QXCurveCharAngle(g.dx, g.dy);
    if (angle != lf.lfEscapement) {
      lf.lfEscapement = angle;
      c.SetFont(lf);
    }
    const int32_t px = Sat(int64_t(x1) + qx::Trunc(g.x)), py = Sat(int64_t(y1) + qx::Trunc(g.y));
    if (!pass.measuring) c.TextOut(px, py, chars[k]);
    // The character's cell, turned about its point.
    const qx::TQXFontMetrics m = c.FontMetrics();
    const double w = c.TextExtent(chars[k]).cx;
    double sn, cs;
    QXEscapementSinCos(angle, sn, cs);
    for (const double u : {-w / 2, w / 2})
      for (const double v : {-double(m.Ascent), double(m.Descent)})
        QXBoundsAdd(b, Sat(qx::Round64(px + u * cs + v * sn)), Sat(qx::Round64(py - u * sn + v * cs)));
  }
  c.SetTextAlign(keepAlign);
}

void TQuorvexVect::StretchTextRect(int32_t hobj) {
  TQXVObject& rec = GetObjRecord(hobj);
  FitTextRect(rec);
  ObjChanged(hobj);
}

void TQuorvexVect::FitTextRect(TQXVObject& rec) {
  if (rec.Kind != qxkTEXT || !rec.CurvedPos.empty()) return;
  qx::TQXEmptyCanvas c;
  TLogFont lf = TextFontOf(rec);
  lf.lfQuality = QualityOf(rec.FontQuality);
  lf.lfHeight = TextFontHeight(lf.lfHeight, 1.0, Sat(int64_t(rec.y2) - rec.y1));
  c.SetFont(lf);
  const qx::TQXTextSize ext = c.TextExtent(rec.Text ? *rec.Text : std::u16string());
  // The box of the text at its angle, as an auto-sized text is drawn.
  const TQXTextBoxPlacement p =
      QXTextBoxPlacement(rec.x1, rec.y1, rec.x2, rec.y2, ext.cx, ext.cy, lf.lfEscapement, qxjLeft, true, false, 0);
  rec.x2 = p.right;
  rec.y2 = p.bottom;
}

// ---------------------------------------------------------------------------
// Memo objects

void TQuorvexVect::DrawMemoObject(TQXVDrawPass& pass, TQXVObject& rec, int32_t hobj) {
  if (pass.measuring || (hobj >= 0 && hobj == fTextEditing)) return;
  const int32_t X = std::min(pass.x1, pass.x2), Y = std::min(pass.y1, pass.y2);
  const int32_t W = BoxSize(rec.x1, rec.x2), H = BoxSize(rec.y1, rec.y2);
  {
    TQXTextControl m;
    TMemoLoan loan(m, rec, [&] { SetUpMemoControl(m, rec, pass.zy, pass.mask); });
    m.PaintTo(*pass.canvas, X, Y, W, H, false);
  }
  QXBoundsAdd(*pass.bounds, X, Y);
  QXBoundsAdd(*pass.bounds, Sat(int64_t(X) + qx::Round64(W * pass.zy)), Sat(int64_t(Y) + qx::Round64(H * pass.zy)));
}

std::u16string TQuorvexVect::GetMemoFormattedString(int32_t hobj) {
  TQXVObject& rec = GetObjRecord(hobj);
  if (rec.Kind != qxkMEMO) return std::u16string();
  TQXTextControl m;
  TMemoLoan loan(m, rec, [&] { SetUpMemoControl(m, rec, 1.0, false); });
  m.SetWriteFormattedString(true);
  m.Layout(BoxSize(rec.x1, rec.x2), BoxSize(rec.y1, rec.y2));
  return m.FormattedString();
}

// ---------------------------------------------------------------------------
// Curves

void TQuorvexVect::SetObjTextCurve(int32_t hobj, double x, double y) {
  GetObjRecord(hobj).CurvedPos.push_back({x, y});
  ObjChanged(hobj);
}

void TQuorvexVect::SetObjTextCurveFromPolyline(int32_t hobj, int32_t source) {
  TQXVObject& rec = GetObjRecord(hobj);
  const TQXVObject& src = GetObjRecord(source);
  const double bw = std::abs(double(src.PolyBaseX2) - src.PolyBaseX1);
  const double bh = std::abs(double(src.PolyBaseY2) - src.PolyBaseY1);
  std::vector<TQXDPoint> pts;
  pts.reserve(src.PolyPoints.size());
  // A polyline flat along an axis lies across the middle of the box there.
  for (const qx::TPoint& p : src.PolyPoints)
    pts.push_back({bw > 0 ? (double(p.X) - src.PolyBaseX1) / bw : 0.5,
                   bh > 0 ? (double(p.Y) - src.PolyBaseY1) / bh : 0.5});
  rec.CurvedPos = std::move(pts);
  ObjChanged(hobj);
}

void TQuorvexVect::SetObjTextCurveShape(int32_t hobj, TQXCurve shape, int32_t phase, bool dforward) {
  GetObjRecord(hobj).CurvedPos = QXCurveShapePoints(shape, phase, dforward);
  ObjChanged(hobj);
}

int32_t TQuorvexVect::GetObjTextCurveLen(int32_t hobj) { return GetObjRecord(hobj).CurvedLen(); }

TQXDPoint TQuorvexVect::GetObjTextCurve(int32_t hobj, int32_t index) {
  const TQXVObject& rec = GetObjRecord(hobj);
  if (index < 0 || index >= rec.CurvedLen()) return TQXDPoint{-1, -1};
  return rec.CurvedPos[size_t(index)];
}
