// The composite of an object's cache onto the frame, blended span by span,
// against the view's general renderer drawing the same rectangle with its
// alpha: the same pixels for every render operation, both frame layouts
// and any clip.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vect/object_render.h"
#include "bitmap/bitmap.h"
#include "view/render.h"

using qx::TRect;

namespace {

std::unique_ptr<TQXBitmap> Noise(int w, int h, TQXPixelFormat pf, std::mt19937& rng) {
  auto b = std::make_unique<TQXBitmap>();
  b->Allocate(w, h, pf);
  for (int y = 0; y < h; ++y) {
    auto* r = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int i = 0; i < b->GetRowLen(); ++i) r[i] = uint8_t(rng());
  }
  return b;
}

TEST(CompositeSpans, EqualTheRendererForEveryOperationLayoutAndClip) {
  std::mt19937 rng(3);
  const int W = 67, H = 41;
  // The cache: colours anywhere, alpha in blobs with runs of 0 between them
  // and at the edges, as an object leaves it.
  auto cache = Noise(W, H, qx24RGB, rng);
  TQXBitmap* a = cache->GetAlphaChannel();
  for (int y = 0; y < H; ++y) {
    auto* r = static_cast<uint8_t*>(a->GetScanLine(y));
    for (int x = 0; x < W; ++x) {
      const bool inside = (x - 30) * (x - 30) + (y - 20) * (y - 20) < 300 || (x > 50 && x < 56) || x == 3;
      r[x] = inside ? uint8_t(rng() % 3 == 0 ? 255 : rng()) : 0;
    }
  }
  const TRect rcs[] = {{0, 0, W, H}, {5, 3, 60, 38}};
  const TRect clips[] = {{-100, -100, 1000, 1000}, {12, 7, 44, 30}};
  for (TQXPixelFormat pf : {qx24RGB, qx32RGB})
    for (int op = 0; op < kQXRenderOperationCount; ++op)
      for (const TRect& rc : rcs)
        for (int c = 0; c < 3; ++c) {
          SCOPED_TRACE("op " + std::to_string(op) + (pf == qx32RGB ? ", 32-bit" : ", 24-bit") + ", rect " +
                       std::to_string(rc.Left) + ", clip " + std::to_string(c));
          const TRect* clip = c < 2 ? &clips[c] : nullptr;
          std::mt19937 frameRng(uint32_t(op * 7 + c)), sameRng = frameRng;
          auto want = Noise(80, 50, pf, frameRng);
          auto got = Noise(80, 50, pf, sameRng);
          const int dx = 9, dy = 4;
          a->SetFull(false);
          TQXRenderParams p;
          p.xDst = dx;
          p.yDst = dy;
          p.dxDst = p.dxSrc = rc.Width();
          p.dyDst = p.dySrc = rc.Height();
          p.xSrc = rc.Left;
          p.ySrc = rc.Top;
          p.UpdRect = clip;
          p.EnableAlpha = true;
          p.Operation = TQXRenderOperation(op);
          RenderToTQXBitmap(*cache, *want, p);
          std::vector<TRGB> scratch;
          QXCompositeSpans(*cache, rc, *got, dx, dy, TQXRenderOperation(op), clip, scratch);
          for (int y = 0; y < want->GetHeight(); ++y)
            ASSERT_EQ(0, std::memcmp(want->GetScanLine(y), got->GetScanLine(y), size_t(want->GetRowLen())))
                << "row " << y;
        }
}

}  // namespace
