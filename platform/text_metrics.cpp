/*
 * Measures text for layout through two interchangeable measurers. The fake one derives integer
 * metrics from an em size. The real one wraps a platform font and its metrics. LogFontToQFont
 * turns a font description into a platform font, using the process-wide hinting choice and, for
 * positive cell heights, a cached em-per-cell ratio per family and style. The real measurer
 * rebuilds its font only when the description or the hinting differs from what it last built, so a
 * hinting change reaches it at its next SetFont.
 */
#include "platform/text_metrics.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QStringList>
#include <atomic>
#include <QString>
#include <cmath>
#include <map>
#include <mutex>

#include "core/qx_round.h"

namespace qx {

namespace {

QString ToQString(std::u16string_view s) {
  // QChar and char16_t are both 16-bit UTF-16 units, so the view is reinterpreted in place rather
  // than converted.
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

// Em-to-cell ratio of a family, measured once at a large size so rounding
// does not disturb it.
double EmPerCell(const QFont& base) {
  static std::mutex lock;  // fonts may be measured off the user-interface thread
  static std::map<QString, double> cache;
  // Only family, bold and italic tell entries apart; weights other than bold, and every other
  // attribute, share one ratio.
  const QString key = base.family() + (base.bold() ? "|b" : "") + (base.italic() ? "|i" : "");
  std::lock_guard<std::mutex> g(lock);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  QFont f(base);
  f.setPixelSize(2048);
  QFontMetricsF m(f);
  const double cell = m.ascent() + m.descent();
  // Example: ascent 1900 plus descent 460 gives a cell of 2360, so the ratio is 2048 / 2360, about
  // 0.868. A cell of zero falls back to 1.
  const double r = cell > 0 ? 2048.0 / cell : 1.0;
  cache.emplace(key, r);
  return r;
}

// Atomic, so measurers on other threads can read it while the user-interface thread sets it.
std::atomic<TQXTextHinting> gHinting{TQXTextHinting::Full};

}  // namespace

void SetTextHinting(TQXTextHinting hinting) { gHinting = hinting; }
TQXTextHinting TextHinting() { return gHinting; }

double TQXTextMeasurer::AdvanceOf(std::u16string_view units) {
  double w = 0;
  for (char16_t c : units) w += Advance(c);
  return w;
}

// ---- fake ----

void TQXFakeTextMeasurer::SetFont(const LogFont& font) {
  fFont = font;
  // INT32_MIN has no positive int32 counterpart, so it maps to INT32_MAX and is then capped. A
  // positive cell height of 20 gives 16.
  if (font.lfHeight < 0)
    fEm = font.lfHeight == INT32_MIN ? INT32_MAX : -font.lfHeight;
  else if (font.lfHeight > 0)
    fEm = std::max<int32_t>(1, static_cast<int32_t>(int64_t(font.lfHeight) * 4 / 5));
  else
    fEm = 12;
  // The cap keeps Ascent + Descent, at most 125000, far from int32 overflow.
  fEm = std::min<int32_t>(fEm, 100000);
}

TQXFontMetrics TQXFakeTextMeasurer::Metrics() {
  TQXFontMetrics m;
  m.Ascent = fEm;
  m.Descent = fEm / 4;
  m.Height = m.Ascent + m.Descent;
  m.InternalLeading = m.Height - fEm;
  m.AveCharWidth = fEm / 2;
  return m;
}

double TQXFakeTextMeasurer::Advance(char16_t ch) {
  int32_t a;
  if (ch == u' ')
    a = fEm / 4;
  else if (ch == u'M' || ch == u'W' || ch == u'm' || ch == u'w')
    a = fEm;
  else
    a = fEm / 2;
  // Bold widens every unit by one pixel, including spaces.
  if (fFont.lfWeight >= FW_BOLD) ++a;
  return a;
}

TQXTextSize TQXFakeTextMeasurer::TextExtent(std::u16string_view text) {
  int64_t w = 0;
  for (char16_t c : text) w += static_cast<int64_t>(Advance(c));
  // Advances are summed in 64 bits and saturated, so long lines at a large em cannot wrap around.
  return {static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX)), Metrics().Height};
}

// ---- Qt ----

QFont LogFontToQFont(const LogFont& lf) {
  QFont f;
  const std::u16string face = lf.FaceName();
  if (!face.empty()) f.setFamilies(QStringList{ToQString(face)});
  switch (gHinting.load()) {
    case TQXTextHinting::None: f.setHintingPreference(QFont::PreferNoHinting); break;
    case TQXTextHinting::Full: f.setHintingPreference(QFont::PreferFullHinting); break;
    default: f.setHintingPreference(QFont::PreferVerticalHinting); break;
  }
  f.setKerning(false);  // the platform's plain text output does not kern
  // A weight of zero or less means normal; anything above 1000 is capped there.
  int w = lf.lfWeight <= 0 ? FW_NORMAL : std::min(lf.lfWeight, 1000);
  f.setWeight(static_cast<QFont::Weight>(w));
  f.setItalic(lf.lfItalic != 0);
  f.setUnderline(lf.lfUnderline != 0);
  f.setStrikeOut(lf.lfStrikeOut != 0);
  // The high nibble of the pitch-and-family byte selects the family kind; other values leave the
  // style hint alone.
  switch (lf.lfPitchAndFamily & 0xF0) {
    case 0x10: f.setStyleHint(QFont::Serif); break;       // roman
    case 0x20: f.setStyleHint(QFont::SansSerif); break;   // swiss
    case 0x30: f.setStyleHint(QFont::Monospace); break;   // modern
    case 0x40: f.setStyleHint(QFont::Cursive); break;     // script
    case 0x50: f.setStyleHint(QFont::Decorative); break;  // decorative
    default: break;
  }
  // Other quality values keep the font's default style strategy.
  if (lf.lfQuality == NONANTIALIASED_QUALITY)
    f.setStyleStrategy(QFont::NoAntialias);
  else if (lf.lfQuality == ANTIALIASED_QUALITY || lf.lfQuality >= CLEARTYPE_QUALITY)
    f.setStyleStrategy(QFont::PreferAntialias);

  int64_t em;
  if (lf.lfHeight < 0) {
    em = -int64_t(lf.lfHeight);
  } else if (lf.lfHeight > 0) {
    // Example: cell height 20 with ratio 0.868 gives 17.36, so a 17-pixel em.
    em = std::llround(std::nearbyint(lf.lfHeight * EmPerCell(f)));
  } else {
    em = 12;
  }
  // Beyond this the font system gives up; a record from a file may ask for anything.
  em = std::clamp<int64_t>(em, 1, 16384);
  f.setPixelSize(static_cast<int>(em));
  if (lf.lfWidth > 0) {
    QFontMetricsF m(f);
    const double avg = m.averageCharWidth();
    if (avg > 0) {
      // The stretch is the requested average width as a percentage of the natural one: 8 over 10
      // gives 80, clamped to 1..4000.
      const double s = std::nearbyint(lf.lfWidth * 100.0 / avg);
      f.setStretch(static_cast<int>(std::clamp(s, 1.0, 4000.0)));
    }
  }
  return f;
}

LogFont QFontToLogFont(const QFont& f) {
  LogFont lf;
  QFontInfo info(f);
  // The resolved pixel size, at least 1, is negated so it reads back as an em height.
  lf.lfHeight = -std::max(1, info.pixelSize());
  // Only two weights survive the round trip: demibold and heavier become bold, everything else
  // normal.
  lf.lfWeight = f.weight() >= QFont::DemiBold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = f.italic() ? 1 : 0;
  lf.lfUnderline = f.underline() ? 1 : 0;
  lf.lfStrikeOut = f.strikeOut() ? 1 : 0;
  const QString fam = f.family();
  lf.SetFaceName(std::u16string_view(reinterpret_cast<const char16_t*>(fam.utf16()),
                                     static_cast<size_t>(fam.size())));
  return lf;
}

struct TQXQtTextMeasurer::Impl {
  LogFont lf;
  QFont font;
  std::unique_ptr<QFontMetricsF> m;
  int emPixels = 12;
  TQXTextHinting hinting = TQXTextHinting::Full;
};

TQXQtTextMeasurer::TQXQtTextMeasurer() : d(std::make_unique<Impl>()) { SetFont(LogFont{}); }
TQXQtTextMeasurer::TQXQtTextMeasurer(const LogFont& f) : d(std::make_unique<Impl>()) { SetFont(f); }
TQXQtTextMeasurer::~TQXQtTextMeasurer() = default;

void TQXQtTextMeasurer::SetFont(const LogFont& font) {
  // Drawing sets the font of every object; most share one.
  if (d->m && font == d->lf && d->hinting == gHinting.load()) return;
  d->hinting = gHinting.load();
  d->lf = font;
  d->font = LogFontToQFont(font);
  // The clamped em size in pixels, which Metrics subtracts from the height to get the internal
  // leading.
  d->emPixels = d->font.pixelSize();
  d->m = std::make_unique<QFontMetricsF>(d->font);
}

const LogFont& TQXQtTextMeasurer::Font() const { return d->lf; }
const QFont& TQXQtTextMeasurer::QtFont() const { return d->font; }

TQXFontMetrics TQXQtTextMeasurer::Metrics() {
  TQXFontMetrics r;
  // The small epsilon stops rounding noise such as 12.0000001 from becoming 13, while 12.3 still
  // rounds up to 13.
  r.Ascent = static_cast<int32_t>(std::ceil(d->m->ascent() - 1e-6));
  r.Descent = static_cast<int32_t>(std::ceil(d->m->descent() - 1e-6));
  r.Height = r.Ascent + r.Descent;
  r.InternalLeading = r.Height - d->emPixels;
  r.AveCharWidth = static_cast<int32_t>(std::nearbyint(d->m->averageCharWidth()));
  return r;
}

double TQXQtTextMeasurer::Advance(char16_t ch) {
  return d->m->horizontalAdvance(QChar(ch));
}

double TQXQtTextMeasurer::AdvanceOf(std::u16string_view units) {
  // The units are measured as one string, so a surrogate pair gets the width of its single glyph
  // rather than of two halves.
  return units.empty() ? 0.0 : d->m->horizontalAdvance(ToQString(units));
}

TQXTextSize TQXQtTextMeasurer::TextExtent(std::u16string_view text) {
  const double w = text.empty() ? 0.0 : d->m->horizontalAdvance(ToQString(text));
  // The width is rounded to the nearest pixel and saturated into int32.
  return {SaturateCast<int32_t>(std::nearbyint(w)), Metrics().Height};
}

}  // namespace qx
