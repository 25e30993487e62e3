// Text measurement behind an interface, so layout code can be tested with a
// fixed fake font and run with the real one.
#pragma once

#include <memory>
#include <string_view>

#include "platform/logfont.h"

class QFont;

namespace qx {

struct TQXTextSize {
  int32_t cx = 0;
  int32_t cy = 0;
  friend bool operator==(const TQXTextSize&, const TQXTextSize&) = default;
};

// Whole-pixel metrics of the selected font, as the platform reports them:
// Height = Ascent + Descent; InternalLeading = Height - em size.
struct TQXFontMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
  int32_t InternalLeading = 0;
  int32_t AveCharWidth = 0;
};

class TQXTextMeasurer {
 public:
  virtual ~TQXTextMeasurer() = default;
  virtual void SetFont(const LogFont& font) = 0;
  virtual const LogFont& Font() const = 0;
  virtual TQXFontMetrics Metrics() = 0;
  // Advance of one UTF-16 unit, in pixels (fractional for real fonts).
  virtual double Advance(char16_t ch) = 0;
  // Advance of a few units drawn as one (a surrogate pair); the sum of
  // their advances unless the font knows better.
  virtual double AdvanceOf(std::u16string_view units);
  // Width (sum of advances, rounded) and height (the font height) of a line.
  virtual TQXTextSize TextExtent(std::u16string_view text) = 0;
};

// A font whose metrics are simple integers, for display-free layout tests.
// With em = the em size in pixels (|lfHeight|, or 4/5 of a positive cell height,
// 12 when 0): Ascent = em, Descent = em / 4, advances: space em / 4,
// 'M', 'W', 'm', 'w' em, every other unit em / 2; bold adds 1 to each advance.
class TQXFakeTextMeasurer : public TQXTextMeasurer {
 public:
  TQXFakeTextMeasurer() = default;
  explicit TQXFakeTextMeasurer(const LogFont& f) { SetFont(f); }
  void SetFont(const LogFont& font) override;
  const LogFont& Font() const override { return fFont; }
  TQXFontMetrics Metrics() override;
  double Advance(char16_t ch) override;
  TQXTextSize TextExtent(std::u16string_view text) override;
  int32_t EmSize() const { return fEm; }

 private:
  LogFont fFont;
  int32_t fEm = 12;
};

// Real fonts through the platform's font system.
class TQXQtTextMeasurer : public TQXTextMeasurer {
 public:
  TQXQtTextMeasurer();
  explicit TQXQtTextMeasurer(const LogFont& f);
  ~TQXQtTextMeasurer() override;
  void SetFont(const LogFont& font) override;
  const LogFont& Font() const override;
  TQXFontMetrics Metrics() override;
  double Advance(char16_t ch) override;
  double AdvanceOf(std::u16string_view units) override;
  TQXTextSize TextExtent(std::u16string_view text) override;
  const QFont& QtFont() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// How glyph outlines are fitted to the pixel grid, for every font made from
// a description from then on. Full (the default) fits outlines and advances
// to whole pixels, as the platform the drawings were designed on does, so
// text drawn glyph by glyph at whole-pixel positions keeps an even rhythm;
// Vertical keeps glyphs crisp with linear advances; None draws the outlines
// as designed, which other renderers without hinting reproduce.
enum class TQXTextHinting : uint8_t { Vertical, None, Full };
void SetTextHinting(TQXTextHinting hinting);
TQXTextHinting TextHinting();

// The platform font for a description. lfHeight < 0 is the em height in
// pixels; > 0 the cell height (ascent + descent), scaled to an em size by the
// face's em / cell ratio; 0 a 12-pixel em. The escapement is not part of the
// font: the canvas rotates text by it.
QFont LogFontToQFont(const LogFont& lf);
// The description of a platform font (em height in pixels, negative).
LogFont QFontToLogFont(const QFont& f);

}  // namespace qx
