#include "view/layer_effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/qx_round.h"
#include "view/compositing.h"
#include "view/layers.h"
#include "view/resample.h"
#include "view/soft_shadow.h"

namespace {

// Pictures larger than this are not made: they would not fit a frame.
constexpr int64_t kMaxPicturePixels = int64_t(1) << 26;

bool Rotates(const TQXLayer& l) {
  return std::isfinite(l.fRotate) && std::fmod(l.fRotate, 360.0) != 0.0;
}

// A 24-bit copy of the content with an alpha channel of its size; opaque
// unless useAlpha and the content has alpha of its own.
std::unique_ptr<TQXBitmap> Working(TQXBitmap& content, bool useAlpha) {
  auto w = std::make_unique<TQXBitmap>();
  w->SetLocation(qxMemory);
  w->Assign(content);
  if (w->GetPixelFormat() != qx24RGB) w->SetPixelFormat(qx24RGB);
  if (w->IsEmpty()) return nullptr;
  TQXBitmap* a = w->GetAlphaChannelOpt();
  const bool ownAlpha = useAlpha && a && a->GetWidth() == w->GetWidth() && a->GetHeight() == w->GetHeight();
  if (!ownAlpha) {
    w->RemoveAlphaChannel(false);
    w->GetAlphaChannel()->Fill(255.0);
  }
  return w;
}

std::unique_ptr<TQXBitmap> Blank(int64_t w, int64_t h) {
  if (w <= 0 || h <= 0 || w * h > kMaxPicturePixels) return nullptr;
  auto b = std::make_unique<TQXBitmap>();
  b->SetLocation(qxMemory);
  if (!b->Allocate(int(w), int(h), qx24RGB)) return nullptr;
  b->Fill(0.0);
  b->GetAlphaChannel()->Fill(0.0);
  b->GetAlphaChannel()->SetFull(false);
  return b;
}

// Turns src by `deg` about (cx, cy) (content pixels). kx, ky are the shown
// pixels per content pixel: the turn is made in shown proportions. Each
// output pixel samples the content where its centre comes from: the pixel
// there (rfNone, rfNearest), or the interpolation of its neighbours (bilinear,
// bicubic for the wider filters), which smooths the turned edges. What comes
// from outside is transparent.
std::unique_ptr<TQXBitmap> Rotated(TQXBitmap& src, double deg, double cx, double cy, double kx, double ky,
                                   TResampleFilter filter, int& offX, int& offY) {
  const bool smooth = QXIsSmoothFilter(filter);
  const int sw = src.GetWidth(), sh = src.GetHeight();
  const double a = deg * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double Cx = cx * kx, Cy = cy * ky;
  // Forward, shown pixels: x' = Cx + c(x - Cx) + s(y - Cy), y' = Cy - s(x - Cx) + c(y - Cy).
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (int k = 0; k < 4; ++k) {
    const double x = (k & 1 ? sw : 0) * kx - Cx, y = (k & 2 ? sh : 0) * ky - Cy;
    const double X = (Cx + c * x + s * y) / kx, Y = (Cy - s * x + c * y) / ky;
    minX = std::min(minX, X), maxX = std::max(maxX, X);
    minY = std::min(minY, Y), maxY = std::max(maxY, Y);
  }
  // Snap tiny float errors so a quarter turn keeps its exact size.
  constexpr double kEps = 1e-7;
  // An interpolated edge reaches up to a pixel further.
  const int64_t grow = smooth ? 1 : 0;
  const int64_t l = int64_t(std::floor(minX + kEps)) - grow, t = int64_t(std::floor(minY + kEps)) - grow;
  const int64_t r = int64_t(std::ceil(maxX - kEps)) + grow, b = int64_t(std::ceil(maxY - kEps)) + grow;
  auto out = Blank(r - l, b - t);
  if (!out) return nullptr;
  offX = int(l);
  offY = int(t);
  TQXBitmap* sa = src.GetAlphaChannel();
  TQXBitmap* oa = out->GetAlphaChannel();
  const int ow = out->GetWidth(), oh = out->GetHeight();
  for (int j = 0; j < oh; ++j) {
    TRGB* o = static_cast<TRGB*>(out->GetScanLine(j));
    uint8_t* oal = static_cast<uint8_t*>(oa->GetScanLine(j));
    const double y = (double(t) + j + 0.5) * ky - Cy;
    for (int i = 0; i < ow; ++i) {
      const double x = (double(l) + i + 0.5) * kx - Cx;
      // Inverse turn back into the content.
      if (smooth) {
        QXSampleRGBA(src, *sa, filter, (Cx + c * x - s * y) / kx, (Cy + s * x + c * y) / ky, o[i], oal[i]);
        continue;
      }
      const double u = std::floor((Cx + c * x - s * y) / kx + kEps);
      const double v = std::floor((Cy + s * x + c * y) / ky + kEps);
      if (u < 0 || v < 0 || u >= sw || v >= sh) continue;
      o[i] = static_cast<const TRGB*>(src.GetScanLine(int(v)))[int(u)];
      oal[i] = static_cast<const uint8_t*>(sa->GetScanLine(int(v)))[int(u)];
    }
  }
  return out;
}

// The picture with room for the shadow around it, the shadow cast under it.
std::unique_ptr<TQXBitmap> Shadowed(TQXBitmap& src, const TQXVSoftShadow& sh, double kx, double ky, int& offX,
                                    int& offY) {
  // Offsets and radius are in view bitmap pixels; the picture is in content pixels.
  constexpr double kOffLimit = 1 << 20;
  const int32_t ox = qx::Round(qx::ClampD(sh.OffsetX / kx, -kOffLimit, kOffLimit));
  const int32_t oy = qx::Round(qx::ClampD(sh.OffsetY / ky, -kOffLimit, kOffLimit));
  const double r = qx::ClampD(sh.Radius, 0.0, kQXShadowMaxRadius) * 2.0 / (kx + ky);
  const int64_t m = QXSoftShadowMargin(ox, oy, r);
  const int w = src.GetWidth(), h = src.GetHeight();
  auto out = Blank(w + 2 * m, h + 2 * m);
  if (!out) return nullptr;
  TQXBitmap* sa = src.GetAlphaChannel();
  TQXBitmap* oa = out->GetAlphaChannel();
  for (int y = 0; y < h; ++y) {
    std::memcpy(static_cast<TRGB*>(out->GetScanLine(int(y + m))) + m, src.GetScanLine(y), size_t(w) * 3);
    std::memcpy(static_cast<uint8_t*>(oa->GetScanLine(int(y + m))) + m, sa->GetScanLine(y), size_t(w));
  }
  QXSoftShadow(*out, qx::TRect{int(m), int(m), int(m + w - 1), int(m + h - 1)}, ox, oy, r, sh.ShadowColor,
               sh.Intensity);
  offX -= int(m);
  offY -= int(m);
  return out;
}

}  // namespace

bool QXLayerHasEffects(const TQXLayer& l) {
  return l.fAlphaEdgeFeathering > 0 || Rotates(l) || l.SoftShadow.Enabled;
}

TQXLayerPicture QXLayerPictureOf(const TQXLayer& layer, TQXBitmap& content, bool useAlpha,
                                 TResampleFilter rotationFilter) {
  TQXLayerPicture pic;
  if (!QXLayerHasEffects(layer) || content.IsEmpty()) return pic;
  const int cw = content.GetWidth(), ch = content.GetHeight();
  if (int64_t(cw) * ch > kMaxPicturePixels) return pic;
  auto w = Working(content, useAlpha);
  if (!w) return pic;
  // Shown pixels per content pixel.
  const double kx = double(std::max(1, layer.Width())) / cw;
  const double ky = double(std::max(1, layer.Height())) / ch;
  int offX = 0, offY = 0;
  if (layer.fAlphaEdgeFeathering > 0) FeatherAlphaEdges(*w, layer.fAlphaEdgeFeathering);
  if (Rotates(layer)) {
    const double cx = qx::ClampD(layer.fRotateCenterX, -16.0, 16.0) * cw;
    const double cy = qx::ClampD(layer.fRotateCenterY, -16.0, 16.0) * ch;
    w = Rotated(*w, layer.fRotate, cx, cy, kx, ky, rotationFilter, offX, offY);
    if (!w) return pic;
  }
  if (layer.SoftShadow.Enabled) {
    w = Shadowed(*w, layer.SoftShadow, kx, ky, offX, offY);
    if (!w) return pic;
  }
  w->GetAlphaChannel()->SetFull(false);
  pic.Bitmap = std::move(w);
  pic.OffX = offX;
  pic.OffY = offY;
  return pic;
}
