/*
 * Lays out and paints a box of formatted UTF-16 text in which each character refers to an entry in
 * a list of character formats. Widths and heights are measured per character through a font
 * metrics cache, which maps LogFont to faces that remember glyph advances. Setters that change
 * metrics call InvalidateFrom, which lowers fValidTo, and Measure then measures again only from
 * that point. Layout normalizes the formats, measures, breaks the text into lines, places every
 * character in box coordinates and places the caret. PaintLaidOut draws from the positions of the
 * last Layout, so Layout must run before it; PaintTo runs both in order.
 */
#include "vect/text_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/qx_round.h"

using qx::LogFont;
using qx::TQXCanvas;
using qx::TRect;

namespace {

// The limit holds in both signs, because a negative LogFont height is a valid height too.
constexpr int32_t kMaxDrawnFontHeight = 2000;
// Margins are percentages of the box; beyond this they mean nothing more.
constexpr double kMaxMarginPercent = 10000;

// The first two tests are the UTF-16 surrogate ranges. Control codes below 31, and 127, are
// measured and drawn as a space.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool AsSpace(char16_t c) { return c < 31 || c == 127; }

// NaN and infinite margins become 0. Finite margins are clamped to plus or minus
// kMaxMarginPercent.
double SaneMargin(double v) { return std::isfinite(v) ? std::clamp(v, -kMaxMarginPercent, kMaxMarginPercent) : 0.0; }

// Drops the top byte and flips the RGB bits, so 0x00FF0000 becomes 0x0000FFFF.
TColor Inverted(TColor c) { return (c & 0xFFFFFF) ^ 0xFFFFFF; }

}  // namespace

// A height of 0 is taken as -12. The zoomed value is truncated, and infinite or NaN results take
// the limit with the height's sign. The value is then clamped, and a result of 0 becomes 1 with
// that sign so a font is never asked for with height 0. For example, -10 at zoom 0.05 truncates to
// 0 and comes back as -1.
int32_t QXZoomedFontHeight(int32_t height, double z) {
  const double h = height == 0 ? -12.0 : double(height);
  double v = std::trunc(h * z);
  if (!std::isfinite(v)) v = h < 0 ? -kMaxDrawnFontHeight : kMaxDrawnFontHeight;
  int32_t r = int32_t(std::clamp(v, double(-kMaxDrawnFontHeight), double(kMaxDrawnFontHeight)));
  if (r == 0) r = h < 0 ? -1 : 1;
  return r;
}

// ---------------------------------------------------------------------------
// Font metrics cache

TQXFontMetricsCache::TQXFontMetricsCache(TMeasurerFactory factory) : fFactory(std::move(factory)) {}

std::shared_ptr<TQXFontMetricsCache> TQXFontMetricsCache::Platform() {
  // Kept to the end of the process: its platform fonts must not be released
  // after the application object is gone.
  static auto* cache = new std::shared_ptr<TQXFontMetricsCache>(
      std::make_shared<TQXFontMetricsCache>([] { return std::make_unique<qx::TQXQtTextMeasurer>(); }));
  return *cache;
}

// Each face owns its own measurer set to its font, and reads the metrics once here. NaN in the
// ASCII table marks an advance that has not been measured yet.
TQXFontMetricsCache::TFace::TFace(std::unique_ptr<qx::TQXTextMeasurer> m, const LogFont& font)
    : fMeasurer(std::move(m)), fFont(font) {
  fMeasurer->SetFont(font);
  fMetrics = fMeasurer->Metrics();
  fAscii.fill(std::numeric_limits<double>::quiet_NaN());
}

double TQXFontMetricsCache::TFace::Advance(char16_t c) {
  // Codes below 128 go to a fixed table that is filled lazily. All other codes go to a map that is
  // emptied entirely once it holds 8192 entries.
  if (c < 128) {
    double& a = fAscii[c];
    if (std::isnan(a)) a = fMeasurer->Advance(c);
    return a;
  }
  auto it = fOther.find(c);
  if (it != fOther.end()) return it->second;
  if (fOther.size() >= 8192) fOther.clear();
  return fOther.emplace(c, fMeasurer->Advance(c)).first->second;
}

// Mixes whole field values, not bytes, with xor followed by a multiply. The face name is mixed up
// to its first NUL only, so bytes left after the terminator do not change the hash.
size_t TQXFontMetricsCache::Hash::operator()(const LogFont& f) const noexcept {
  size_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(uint32_t(f.lfHeight));
  mix(uint32_t(f.lfWidth));
  mix(uint32_t(f.lfEscapement));
  mix(uint32_t(f.lfWeight));
  mix(uint64_t(f.lfItalic) | uint64_t(f.lfUnderline) << 8 | uint64_t(f.lfStrikeOut) << 16 |
      uint64_t(f.lfQuality) << 24 | uint64_t(f.lfPitchAndFamily) << 32);
  for (char16_t c : f.lfFaceName) {
    if (!c) break;
    mix(c);
  }
  return h;
}

// When the map reaches 256 faces it is emptied entirely. Faces still held by a control through a
// shared_ptr stay alive, but a later Get for the same font builds a new face.
std::shared_ptr<TQXFontMetricsCache::TFace> TQXFontMetricsCache::Get(const LogFont& font) {
  auto it = fFaces.find(font);
  if (it != fFaces.end()) return it->second;
  // Zooming and editing may ask for many sizes: the cache stays small.
  if (fFaces.size() >= 256) fFaces.clear();
  auto face = std::make_shared<TFace>(fFactory(), font);
  fFaces.emplace(font, face);
  return face;
}

// ---------------------------------------------------------------------------
// The text and its formats

TQXTextControl::TQXTextControl() : TQXTextControl(TQXFontMetricsCache::Platform()) {}

TQXTextControl::TQXTextControl(std::shared_ptr<TQXFontMetricsCache> fonts) : fFonts(std::move(fonts)) {
  fDefaultFont = qx::MakeLogFont(u"Arial", 11);
  fInsertingCharInfo = DefaultCharInfo();
}

// Takes the text and formats as given. They are not normalized to the text length until Init or
// Layout runs. The change range is set to the whole text.
void TQXTextControl::SetContent(std::u16string text, std::vector<TQXCharInfo> formats, std::vector<int32_t> refs) {
  fTextWide = std::move(text);
  fFormats.formats = std::move(formats);
  fFormats.refs = std::move(refs);
  InvalidateFrom(0);
  fLines.clear();
  fLayoutDirty = true;
  ++fVersion;
  fChangedFrom = 0;
  fChangedTo = INT32_MAX;
}

TQXTextControl::TContent TQXTextControl::ReleaseContent() {
  // Moved-from strings and vectors are only valid with unspecified contents, so each one is
  // cleared explicitly afterwards.
  TContent c{std::move(fTextWide), std::move(fFormats.formats), std::move(fFormats.refs)};
  fTextWide.clear();
  fFormats.formats.clear();
  fFormats.refs.clear();
  InvalidateFrom(0);
  fLines.clear();
  fPosX.clear();
  fPosY.clear();
  fSelStart = fSelStop = fInsertPos = fAnchor = 0;
  fLayoutDirty = true;
  ++fVersion;
  return c;
}

TQXCharInfo TQXTextControl::DefaultCharInfo() const {
  return TQXCharInfo::FromFont(fDefaultFont, fDefaultFontColor, fDefaultFontBrushColor, fDefaultFontBrushStyle,
                               fDefaultAlign);
}

// Resets selection and caret and fits the format references to the text length. Positions of -1
// mark characters that have not been laid out.
void TQXTextControl::Init() {
  fSelStart = fSelStop = fInsertPos = fAnchor = 0;
  fLayoutDirty = true;
  ++fVersion;
  const size_t n = fTextWide.size();
  fFormats.Normalize(n, DefaultCharInfo());
  InvalidateFrom(0);
  fPosX.assign(n, -1.0);
  fPosY.assign(n, -1.0);
  fLines.clear();
  fInsertingCharInfo = DefaultCharInfo();
}

// fFormatFaces is indexed by format number, so it is emptied whenever the format list changes.
void TQXTextControl::RemoveUnreferenced() {
  fFormats.RemoveUnreferenced();
  fFormatFaces.clear();
}

// Only lowers fValidTo and never raises it; a negative index counts as 0. Invalidating from 0 also
// drops the cached faces, so a font change builds new ones.
void TQXTextControl::InvalidateFrom(int32_t i) {
  size_t from = size_t(std::max(i, 0));
  // A pair is measured as one: both units go.
  if (from > 0 && from < fTextWide.size() && IsLow(fTextWide[from]) && IsHigh(fTextWide[from - 1])) --from;
  fValidTo = std::min(fValidTo, from);
  if (from == 0) {
    fFormatFaces.clear();
    fDefaultFace.reset();
  }
}

// No formats gives the inserting format. An index outside the refs, or a ref outside the format
// list, falls back to format 0.
const TQXCharInfo& TQXTextControl::FormatOf(int32_t i) const {
  const auto& f = fFormats.formats;
  const auto& r = fFormats.refs;
  if (f.empty()) return fInsertingCharInfo;
  int32_t k = i >= 0 && size_t(i) < r.size() ? r[size_t(i)] : 0;
  if (k < 0 || size_t(k) >= f.size()) k = 0;
  return f[size_t(k)];
}

// A locked font, or a text with no formats, measures everything with the default font. A negative
// i becomes a huge size_t and falls back to format 0. Each format's face is fetched once and keeps
// the default font's lfQuality.
TQXFontMetricsCache::TFace& TQXTextControl::FaceOf(int32_t i) {
  if (fFontLocked || fFormats.formats.empty()) {
    if (!fDefaultFace) fDefaultFace = fFonts->Get(fDefaultFont);
    return *fDefaultFace;
  }
  int32_t k = size_t(i) < fFormats.refs.size() ? fFormats.refs[size_t(i)] : 0;
  if (k < 0 || size_t(k) >= fFormats.formats.size()) k = 0;
  if (fFormatFaces.size() < fFormats.formats.size()) fFormatFaces.resize(fFormats.formats.size());
  auto& face = fFormatFaces[size_t(k)];
  if (!face) {
    LogFont lf = fFormats.formats[size_t(k)].ToLogFont();
    lf.lfQuality = fDefaultFont.lfQuality;
    face = fFonts->Get(lf);
  }
  return *face;
}

// ---------------------------------------------------------------------------
// Settings

void TQXTextControl::SetDefaultFont(const LogFont& font, TColor color) {
  LogFont f = font;
  // Rotation is cleared, and measurements are dropped only when the font really differs.
  f.lfEscapement = f.lfOrientation = 0;
  if (!(f == fDefaultFont)) InvalidateFrom(0);
  fDefaultFont = f;
  fDefaultFontColor = color;
}

void TQXTextControl::SetDefaultFontBrush(TColor color, TBrushStyle style) {
  fDefaultFontBrushColor = color;
  fDefaultFontBrushStyle = style;
}

void TQXTextControl::SetBrush(TColor color, TBrushStyle style) {
  fBrushColor = color;
  fBrushStyle = style;
}

void TQXTextControl::SetBorderPen(TColor color, TPenStyle style, double width) {
  fBorderColor = color;
  fBorderStyle = style;
  fBorderWidth = width;
}

// A zoom that is zero, negative or not finite becomes 1.
void TQXTextControl::SetZoom(double z) { fZoom = std::isfinite(z) && z > 0 ? z : 1.0; }

void TQXTextControl::SetMargins(double left, double top, double right, double bottom) {
  fMarginLeft = SaneMargin(left);
  fMarginTop = SaneMargin(top);
  fMarginRight = SaneMargin(right);
  fMarginBottom = SaneMargin(bottom);
}

void TQXTextControl::SetFontLocked(bool v) {
  // Both settings change every character's measure, so any change invalidates from 0.
  if (v != fFontLocked) InvalidateFrom(0);
  fFontLocked = v;
}

void TQXTextControl::SetFixedHeight(int32_t v) {
  if (v != fFixedHeight) InvalidateFrom(0);
  fFixedHeight = v;
}

// The ends are ordered and then clamped, while the anchor keeps start. In a text of 5,
// SetSelection(9, 3) selects 3..5 with the anchor at 5.
void TQXTextControl::SetSelection(int32_t start, int32_t stop) {
  const int32_t n = TextLength();
  fSelStart = std::clamp(std::min(start, stop), 0, n);
  fSelStop = std::clamp(std::max(start, stop), 0, n);
  fAnchor = std::clamp(start, 0, n);
  ++fVersion;
}

void TQXTextControl::SetInsertPos(int32_t pos) {
  fInsertPos = std::clamp(pos, 0, TextLength());
  // Without a selection the anchor follows the caret.
  if (fSelStart == fSelStop) fAnchor = fInsertPos;
  // The caret is placed by the layout.
  fLayoutDirty = true;
}

// ---------------------------------------------------------------------------
// Layout

void TQXTextControl::Measure() {
  const size_t n = fTextWide.size();
  // The arrays follow the text length. fValidTo is capped so the loop never starts past the end.
  if (fWidth.size() != n) {
    fWidth.resize(n);
    fHeight.resize(n);
    fDescent.resize(n);
    fLeading.resize(n);
    fValidTo = std::min(fValidTo, n);
  }
  size_t i = fValidTo;
  // Measuring may not begin on the low half of a pair. The pair's width goes on the high unit, and
  // the low unit gets width 0 but the same height.
  if (i > 0 && i < n && IsLow(fTextWide[i]) && IsHigh(fTextWide[i - 1])) --i;
  for (; i < n; ++i) {
    TQXFontMetricsCache::TFace& face = FaceOf(int32_t(i));
    const qx::TQXFontMetrics& m = face.Metrics();
    const char16_t c = fTextWide[i];
    // A nonzero fFixedHeight replaces the font height of every character.
    const int32_t h = fFixedHeight != 0 ? fFixedHeight : m.Height;
    auto store = [&](size_t k, double w) {
      fWidth[k] = w;
      fHeight[k] = h;
      fDescent[k] = m.Descent;
      fLeading[k] = m.InternalLeading;
    };
    if (IsHigh(c) && i + 1 < n && IsLow(fTextWide[i + 1])) {
      store(i, face.AdvanceOf(std::u16string_view(fTextWide).substr(i, 2)));
      store(++i, 0.0);
    } else {
      store(i, face.Advance(AsSpace(c) ? u' ' : c));
    }
  }
  fValidTo = n;
}

// Finds the last line whose start is at most i, and returns -1 before the first line. It relies on
// fLines being in start order, which is how Layout appends them.
int32_t TQXTextControl::LineOf(int32_t i) const {
  auto it = std::upper_bound(fLines.begin(), fLines.end(), i,
                             [](int32_t v, const TQXTextLine& l) { return v < l.start; });
  if (it == fLines.begin()) return -1;
  return int32_t(it - fLines.begin()) - 1;
}

// Rebuilds all lines, positions and the caret from scratch for a box of W by H.
void TQXTextControl::Layout(int32_t W, int32_t H) {
  fLastW = W;
  fLastH = H;
  fLayoutDirty = false;
  fLines.clear();
  fFormattedString.clear();
  fIdealHeight = 0;
  fBoxH = H;
  const size_t n = fTextWide.size();
  // Refs that do not match the text length are normalized before anything reads them.
  if (fFormats.refs.size() != n || (n > 0 && fFormats.formats.empty())) {
    fFormats.Normalize(n, DefaultCharInfo());
    InvalidateFrom(0);
  }
  fPosX.assign(n, -1.0);
  fPosY.assign(n, -1.0);
  fCaretX = fCaretY = 0;
  fCaretH = 0;
  // A box one pixel wide or tall, or smaller, is left with no lines and the caret at 0.
  if (W <= 1 || H <= 1) return;
  Measure();

  const double w = W, h = H;
  // Margins are percentages of the box, with a one pixel inset on each side. For W = 200 with
  // margins of 10 left and 5 right, fMl = 21 and fUsableW = 168.
  fMl = std::trunc(w * fMarginLeft / 100) + 1;
  fMt = std::trunc(h * fMarginTop / 100) + 1;
  fUsableW = std::trunc(w - w * fMarginRight / 100 - w * fMarginLeft / 100) - 2;
  fUsableH = std::trunc(h - h * fMarginBottom / 100 - h * fMarginTop / 100) - 2;
  const std::u16string& t = fTextWide;

  auto alignOf = [&](int32_t i) -> TQXAlignment {
    if (fFontLocked) return fDefaultAlign;
    return i < 0 ? fInsertingCharInfo.align : FormatOf(i).align;
  };
  auto alignOffset = [&](TQXAlignment a, double right) {
    switch (a) {
      case qxjRight: return fUsableW - right - 1;
      case qxjCenter: return std::trunc((fUsableW - right) / 2);
      default: return 0.0;
    }
  };

  double y = fMt;
  size_t i = 0;
  while (i < n) {
    TQXTextLine L;
    L.start = int32_t(i);
    L.top = y;
    // Where the line ends.
    double x = 0;
    for (size_t j = i;; ++j) {
      if (j >= n) {
        L.drawEnd = L.end = int32_t(n);
        break;
      }
      const char16_t c = t[j];
      if (c == u'\n') {
        L.drawEnd = int32_t(j);
        L.end = int32_t(j + 1);
        L.endedByLineFeed = true;
        break;
      }
      // A line breaks when the next character would come within 2 pixels of the usable width.
      if (x + fWidth[j] + 2 >= fUsableW) {
        if (j == i) {
          // Not even one character fits: it takes the line alone, so the
          // text always moves on.
          const size_t k = j + (IsHigh(c) && j + 1 < n && IsLow(t[j + 1]) ? 2 : 1);
          L.drawEnd = L.end = int32_t(k);
          break;
        }
        size_t s = j;
        while (s > i && t[s] != u' ') --s;
        if (s > i) {
          L.drawEnd = int32_t(s);
          L.end = int32_t(s + 1);  // the space at the break starts no line
        } else {
          L.drawEnd = L.end = int32_t(j);
        }
        break;
      }
      x += fWidth[j];
    }
    // Height, positions within the line, alignment.
    int32_t lh = 0, ld = 0;
    // Height and descent include the line feed or break space that ends the line.
    for (int32_t k = L.start; k < L.end; ++k) {
      lh = std::max(lh, fHeight[size_t(k)]);
      ld = std::max(ld, fDescent[size_t(k)]);
    }
    L.height = lh;
    L.descent = ld;
    // `right` is the right edge of the last character that is not a space, so trailing spaces do
    // not move the alignment.
    double xr = 0, right = 0;
    bool ink = false;
    for (int32_t k = L.start; k < L.drawEnd; ++k) {
      fPosX[size_t(k)] = xr;
      if (t[size_t(k)] != u' ') {
        right = xr + fWidth[size_t(k)];
        ink = true;
      }
      xr += fWidth[size_t(k)];
    }
    // A line feed or break space sits at the end of the line.
    for (int32_t k = L.drawEnd; k < L.end; ++k) fPosX[size_t(k)] = xr;
    // Alignment is taken from the line's last character.
    const TQXAlignment a = alignOf(L.end - 1);
    L.offset = alignOffset(a, right);
    // Only justified lines that wrap, are not the last and are not ended by a line feed get
    // stretched. With fUsableW = 168 and right = 83, the factor is 168 / 84 = 2.
    if (a == qxjJustify && !L.endedByLineFeed && size_t(L.end) < n && ink) {
      // A line of spaces has nothing to spread.
      const double f = fUsableW / (right + 1);
      if (std::isfinite(f) && f > 0) L.stretch = f;
    }
    for (int32_t k = L.start; k < L.end; ++k) {
      // Positions are in unzoomed box coordinates.
      fPosX[size_t(k)] = fMl + L.offset + fPosX[size_t(k)] * L.stretch;
      fPosY[size_t(k)] = y;
    }
    fIdealHeight = std::max(fIdealHeight, qx::Trunc(y + lh));
    // Only lines that lie wholly inside the box go into the formatted string, each one followed by
    // CRLF.
    if (fWriteFormattedString && L.top >= 0 && L.top + L.height <= fBoxH) {
      fFormattedString.append(t, size_t(L.start), size_t(L.drawEnd - L.start));
      fFormattedString += u"\r\n";
    }
    fLines.push_back(L);
    y += double(lh) + fLineSpace;
    i = size_t(L.end);
  }
  // The empty line after a final line feed (or of an empty text) holds the
  // caret; it takes the inserting format.
  if (n == 0 || t[n - 1] == u'\n') {
    TQXTextLine L;
    L.start = L.drawEnd = L.end = int32_t(n);
    L.top = y;
    if (fFixedHeight != 0) {
      L.height = fFixedHeight;
    } else if (fFontLocked) {
      if (!fDefaultFace) fDefaultFace = fFonts->Get(fDefaultFont);
      L.height = fDefaultFace->Metrics().Height;
      L.descent = fDefaultFace->Metrics().Descent;
    } else {
      LogFont lf = fInsertingCharInfo.ToLogFont();
      lf.lfQuality = fDefaultFont.lfQuality;
      const auto face = fFonts->Get(lf);
      L.height = face->Metrics().Height;
      L.descent = face->Metrics().Descent;
    }
    L.offset = alignOffset(alignOf(-1), 0);
    fLines.push_back(L);
  }

  // The caret.
  const int32_t p = std::clamp(fInsertPos, 0, int32_t(n));
  double cx, cy;
  int32_t ch;
  if (size_t(p) < n) {
    const TQXTextLine& L = fLines[size_t(std::max(LineOf(p), 0))];
    cx = fPosX[size_t(p)];
    cy = L.top;
    ch = L.height;
  } else if (fLines.back().start == int32_t(n) && fLines.back().end == int32_t(n)) {
    const TQXTextLine& L = fLines.back();
    cx = fMl + L.offset;
    cy = L.top;
    ch = L.height;
  } else {
    const TQXTextLine& L = fLines.back();
    cx = fPosX[n - 1] + fWidth[n - 1] * L.stretch;
    cy = L.top;
    ch = L.height;
  }
  // Only the caret is scaled by the zoom here; character positions are scaled at paint time.
  fCaretX = cx * fZoom;
  fCaretY = cy * fZoom;
  fCaretH = qx::Trunc(ch * fZoom);
}

// ---------------------------------------------------------------------------
// Painting

void TQXTextControl::PaintTo(TQXCanvas& canvas, int32_t X, int32_t Y, int32_t W, int32_t H, bool drawingAlpha) {
  if (W <= 1 || H <= 1) return;
  // Lays out again on every paint.
  Layout(W, H);
  PaintLaidOut(canvas, X, Y, W, H, drawingAlpha);
}

void TQXTextControl::PaintLaidOut(TQXCanvas& canvas, int32_t X, int32_t Y, int32_t W, int32_t H, bool drawingAlpha,
                                  const TRect* clip) {
  if (W <= 1 || H <= 1) return;
  PaintBackground(canvas, X, Y, W, H, drawingAlpha);
  const uint32_t keepAlign = canvas.TextAlign();
  canvas.SetTextAlign(qx::TA_LEFT | qx::TA_BASELINE);
  const double z = fZoom;
  for (const TQXTextLine& L : fLines) {
    // Skips empty lines and lines that are not wholly inside the box, as the formatted string
    // does.
    if (L.drawEnd <= L.start || L.top < 0 || L.top + L.height > fBoxH) continue;
    // Glyphs reach a little past their cell (italics, accents): a line
    // is drawn when its cell, widened by half its height, meets the clip.
    if (clip && (std::floor((L.top - L.height / 2.0) * z) >= clip->Bottom ||
                 std::ceil((L.top + L.height * 1.5) * z) <= clip->Top))
      continue;
    PaintLine(canvas, L, X, Y, drawingAlpha);
  }
  // The canvas gets back the text alignment it had before.
  canvas.SetTextAlign(keepAlign);
}

void TQXTextControl::PaintBackground(TQXCanvas& canvas, int32_t X, int32_t Y, int32_t W, int32_t H,
                                     bool drawingAlpha) {
  const double z = fZoom;
  // Scales the box by the zoom. Insetting by half the pen width keeps the border inside the box.
  const int64_t bw = qx::Round64(W * z), bh = qx::Round64(H * z);
  const double pw = std::ceil(fBorderWidth * z);
  const bool penClear = fBorderColor == clNone || !(pw > 0) || fBorderStyle == TPenStyle::psClear;
  const TColor penColor = fForceDefaultColors && !drawingAlpha ? fDefaultFontColor : fBorderColor;
  qx::TQXPen& pen = canvas.Pen();
  qx::TQXBrush& brush = canvas.Brush();
  pen.SetStyle(penClear ? TPenStyle::psClear : fBorderStyle);
  pen.SetWidth(penClear ? 1.0 : std::min(pw, 1e6));
  pen.SetColor(penColor);
  const int64_t r = qx::Round64((penClear ? 1.0 : pw) / 2);
  // Coordinates are computed in 64 bits and saturated into int32_t.
  auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const int32_t left = sat(X + r), top = sat(Y + r), right = sat(X + bw - r - 1), bottom = sat(Y + bh - r - 1);
  const bool brushOn = fBrushStyle != TBrushStyle::bsClear && fBrushColor != clNone;
  if (brushOn && fFillColor2 != clNone && fFillColor2 != fBrushColor && bw > 0 && bh > 0) {
    // A gradient in at most 256 bands from the first colour to the second.
    const bool vertical = fGradientDir == gdVertical;
    const int64_t len = vertical ? bh : bw;
    const int64_t bands = std::min<int64_t>(len, 256);
    brush.SetStyle(TBrushStyle::bsSolid);
    for (int64_t b = 0; b < bands; ++b) {
      // Each band runs from len*b/bands to len*(b+1)/bands, so the bands cover the length with no
      // gap or overlap. With len = 1000 and 256 bands, band 0 covers 0..3 and band 1 covers 3..7.
      const int64_t s = len * b / bands, e = len * (b + 1) / bands;
      const double f = bands > 1 ? double(b) / double(bands - 1) : 0.0;
      auto mix = [&](int shift) {
        // Each colour byte is interpolated on its own, from the brush colour at f = 0 to
        // fFillColor2 at f = 1.
        const int a = int(fBrushColor >> shift & 0xFF), c = int(fFillColor2 >> shift & 0xFF);
        return TColor(std::clamp(qx::Round(a + (c - a) * f), 0, 255)) << shift;
      };
      brush.SetColor(mix(0) | mix(8) | mix(16));
      canvas.FillRect(vertical ? TRect{sat(X), sat(Y + s), sat(X + bw), sat(Y + e)}
                               : TRect{sat(X + s), sat(Y), sat(X + e), sat(Y + bh)});
    }
    brush.SetStyle(TBrushStyle::bsClear);
    // The border is drawn over the bands with a clear brush, so the gradient shows through.
    if (!penClear) canvas.Rectangle(left, top, right, bottom);
    return;
  }
  if (!brushOn && penClear) return;
  brush.SetColor(fBrushColor);
  brush.SetStyle(brushOn ? fBrushStyle : TBrushStyle::bsClear);
  canvas.Rectangle(left, top, right, bottom);
}

// Draws the line in runs of characters that share the selection state and format ref. Each run
// gets its own font, colours and positions.
void TQXTextControl::PaintLine(TQXCanvas& canvas, const TQXTextLine& L, int32_t X, int32_t Y, bool drawingAlpha) {
  const double z = fZoom;
  // Glyphs go to whole pixels, as the platform's text output puts them:
  // each character at its own position rounded, on the baseline rounded.
  const double baseY = Y + std::nearbyint(L.Baseline() * z);
  const int32_t selA = fSelStart, selB = fSelStop;
  auto selected = [&](int32_t k) { return k >= selA && k < selB; };
  auto refOf = [&](int32_t k) {
    return fFontLocked || fFormats.formats.empty() ? -1 : fFormats.refs[size_t(k)];
  };
  // A locked font draws every run with the default format.
  const TQXCharInfo lockedInfo = fFontLocked ? DefaultCharInfo() : TQXCharInfo();
  int32_t k = L.start;
  while (k < L.drawEnd) {
    const bool sel = selected(k);
    const int32_t ref = refOf(k);
    int32_t e = k + 1;
    while (e < L.drawEnd && selected(e) == sel && refOf(e) == ref) ++e;
    const TQXCharInfo& f = fFontLocked ? lockedInfo : FormatOf(k);
    LogFont lf = f.ToLogFont();
    lf.lfQuality = fDefaultFont.lfQuality;
    lf.lfHeight = QXZoomedFontHeight(f.height, z);
    canvas.SetFont(lf);
    TColor text = f.color, back = f.brushColor;
    TBrushStyle backStyle = f.brushStyle;
    if (fForceDefaultColors) {
      text = fDefaultFontColor;
      back = fBrushColor;
    }
    if (drawingAlpha) text = 0x02FFFFFF;
    if (sel) {
      // Selected text and its background are both inverted, and the background is always filled.
      text = Inverted(text);
      back = Inverted(back);
      backStyle = TBrushStyle::bsSolid;
    }
    // The run's positions, spread over the line when it is justified.
    fRunText.assign(fTextWide, size_t(k), size_t(e - k));
    // Control codes are drawn as spaces. Positions are rounded after zooming and are relative to
    // X.
    fRunXs.resize(size_t(e - k));
    for (int32_t c = k; c < e; ++c) {
      char16_t& ch = fRunText[size_t(c - k)];
      if (AsSpace(ch)) ch = u' ';
      fRunXs[size_t(c - k)] = std::nearbyint(fPosX[size_t(c)] * z);
    }
    if (backStyle == TBrushStyle::bsSolid) {
      // The cells of the run's font, reaching the next character across
      // the gaps justification leaves.
      const qx::TQXFontMetrics m = canvas.FontMetrics();
      const double x0 = X + fPosX[size_t(k)] * z;
      const double x1 = e < L.drawEnd ? X + fPosX[size_t(e)] * z
                                      : X + (fPosX[size_t(e - 1)] + fWidth[size_t(e - 1)] * L.stretch) * z;
      canvas.Brush().SetColor(back);
      canvas.Brush().SetStyle(TBrushStyle::bsSolid);
      canvas.FillRect(TRect{qx::Round(x0), qx::Round(baseY - m.Ascent), qx::Round(x1), qx::Round(baseY + m.Descent)});
    }
    canvas.SetFontColor(text);
    canvas.ExtTextOut(X, baseY, fRunText, fRunXs);
    k = e;
  }
}
