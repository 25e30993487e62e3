// Resampling a bitmap to another size with a filter: separable two-pass
// filtering (rows first, then columns) through per-column and per-row
// contribution tables of fixed-point weights.
//
// Geometry. A source rectangle of SrcWidth x SrcHeight pixels is mapped onto
// a destination of DstWidth x DstHeight pixels; destination pixel i takes its
// centre from source position SrcX + (i + 0.5) * SrcWidth / DstWidth. Only a
// window of that destination is computed, and any window holds exactly the
// pixels the whole result holds there, so a picture made in pieces equals the
// one made at once. Source pixels outside the clamp rectangle repeat its edge.
//
// Filters. Each has its customary kernel and radius (in source pixels when
// enlarging): triangle (= linear = bilinear) 1, Hermite 1, bell 1.5,
// B-spline 2, Lanczos3 3, Mitchell (B = C = 1/3) 2, bicubic (Catmull-Rom) 2.
// When reducing, the kernel is widened by the reduction factor, so every
// source pixel counts (area-correct). rfFastLinear is a plain 2 x 2 bilinear
// interpolation that does not widen. rfNone and rfNearest (nearest
// neighbour) are the callers' own paths and are refused here.
//
// Weights of one output pixel sum to exactly one unit, so a constant picture
// stays exactly constant under every filter and scale. Colours with an alpha
// channel are filtered premultiplied by alpha, so transparent pixels never
// darken their opaque neighbours.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/geometry.h"
#include "view/render.h"

// ---- kernels ------------------------------------------------------------------

// Whether the filter interpolates (anything but rfNone and rfNearest).
bool QXIsSmoothFilter(TResampleFilter f);
// The kernel's radius in source pixels at scale 1 (0 for the nearest filters).
double QXFilterSupport(TResampleFilter f);
// The kernel at distance x (in source pixels at scale 1). rfFastLinear is
// the triangle.
double QXFilterWeight(TResampleFilter f, double x);

// ---- contribution tables ----------------------------------------------------------

// One unit of weight.
constexpr int kQXResampleBits = 14;
constexpr int kQXResampleOne = 1 << kQXResampleBits;

// The contributions of one axis to a window of output pixels. Every output
// reads Taps consecutive source pixels (trailing weights may be 0) starting
// at SrcFirst + First[i]; all of them lie in [SrcFirst, SrcFirst + SrcCount)
// inside the clamp range.
struct TQXResampleAxis {
  int Taps = 0;
  int SrcFirst = 0, SrcCount = 0;
  std::vector<int> First;          // per output
  std::vector<int16_t> Weights;    // per output, Taps each, summing to kQXResampleOne
  // The same weights two by two as 32-bit words (low half first, a missing
  // last one 0): (Taps + 1) / 2 per output, for paired multiply-adds.
  std::vector<int32_t> Pairs;
};

// The table for outputs [outStart, outStart + outCount) of a destination of
// dstLen pixels showing srcLen source pixels from srcPos, clamped to
// [clampLo, clampHi). Needs srcLen > 0, dstLen > 0, clampHi > clampLo.
TQXResampleAxis QXResampleAxis(TResampleFilter f, double srcPos, double srcLen, int64_t dstLen, int64_t outStart,
                               int outCount, int clampLo, int clampHi);

// ---- streaming resampler ----------------------------------------------------------

struct TQXResampleGeometry {
  int SrcX = 0, SrcY = 0, SrcWidth = 0, SrcHeight = 0;
  int64_t DstWidth = 0, DstHeight = 0;
  // The window of the destination to compute.
  int64_t OutX = 0, OutY = 0;
  int OutWidth = 0, OutHeight = 0;
  // Half-open; an empty rectangle means the source rectangle.
  qx::TRect Clamp{0, 0, 0, 0};
};

// Where the source rows come from. Channels is 1, 3 or 4 bytes per pixel;
// with Premultiplied, 4 channels are b, g, r and alpha (straight), filtered
// premultiplied and given back straight.
class TQXResampleSource {
 public:
  virtual ~TQXResampleSource() = default;
  virtual int Channels() const = 0;
  virtual bool Premultiplied() const { return false; }
  // Pixels [x0, x0 + count) of row y: either a pointer into the source or
  // `scratch` (count * Channels() bytes) filled. Called from several threads
  // at once, each with its own scratch.
  virtual const uint8_t* Row(int y, int x0, int count, uint8_t* scratch) = 0;
};

// Output row j of the window (0-based), OutWidth * Channels() bytes, with
// 16 more readable bytes after them. Called from several threads at once,
// each row once.
using TQXResampleEmit = std::function<void(int j, const uint8_t* row)>;

// Computes the window. Returns false (and emits nothing) for an empty
// geometry or a filter of the nearest family.
bool QXResample(TResampleFilter f, const TQXResampleGeometry& g, TQXResampleSource& src, const TQXResampleEmit& emit);

// ---- bitmaps ----------------------------------------------------------------

// The source as drawing reads it: any format as 24-bit colour (palette, gray
// window, bilevel...) with, when withAlpha and the source has an alpha
// channel that is not Full, that alpha (4 channels, premultiplied).
std::unique_ptr<TQXResampleSource> QXDisplaySource(TQXBitmap& src, bool withAlpha);

// The window of the resampled source as a new bitmap of OutWidth x OutHeight:
// qx8g for a qx8g source without alpha, qx32RGB (fourth byte resampled as
// alpha) for a qx32RGB source, qx24RGB for the others (through the display
// source). An alpha channel that is not Full is resampled with the colours
// and attached. Null for an empty geometry, a nearest filter or no memory.
std::unique_ptr<TQXBitmap> QXResampleBitmap(TQXBitmap& src, TResampleFilter f, const TQXResampleGeometry& g);
// The same through the display source: always qx24RGB, with the resampled
// alpha channel when withAlpha and the source has one that is not Full.
std::unique_ptr<TQXBitmap> QXResampleDisplay(TQXBitmap& src, TResampleFilter f, const TQXResampleGeometry& g,
                                             bool withAlpha);

// The 2 x 2 or 4 x 4 interpolation of one point of a 24-bit bitmap with an
// alpha channel at continuous position (u, v) (pixel centres at k + 0.5):
// bilinear for rfTriangle and its kin, bicubic (Catmull-Rom) for the cubic
// and wider filters. Pixels outside the bitmap are transparent. Writes the
// colour (unpremultiplied) and the alpha.
void QXSampleRGBA(TQXBitmap& src, TQXBitmap& alpha, TResampleFilter f, double u, double v, TRGB& out,
                  uint8_t& outAlpha);

// Spreads n 3-byte pixels into 4-byte ones with the fourth byte 255. `s`
// must be readable 4 bytes past its n pixels.
void QXRowBGRToBGRX(const uint8_t* s, uint8_t* d, int n);
