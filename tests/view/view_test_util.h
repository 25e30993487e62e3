// A view in a window-less host, and image helpers shared by the view tests.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "view/quorvex_view.h"

// The host is declared first so it outlives the view.
struct ViewRig {
  TQXOffscreenHost host;
  std::unique_ptr<TQuorvexView> owned;
  TQuorvexView& view;
  explicit ViewRig(int width, int height, int border = 0, int bar = 17,
                   std::unique_ptr<TQuorvexView> v = nullptr)
      : host(width, height, border, bar),
        owned(v ? std::move(v) : std::make_unique<TQuorvexView>()),
        view(*owned) {
    host.Attach(&view);
    view.SetHost(&host);
  }
};

// Sets the view's image to w x h qx24RGB random pixels and runs Update.
inline void SetRandomImage(TQuorvexView& v, int w, int h, uint32_t seed = 1) {
  TQXBitmap* b = v.GetBitmap();
  b->Allocate(w, h, qx24RGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int i = 0; i < 3 * w; ++i) row[i] = uint8_t(rng());
  }
  v.Update();
}

// A frame of the view's client size, composed by PaintToEx.
inline std::unique_ptr<TQXBitmap> Frame(TQuorvexView& v, TQXPixelFormat pf = qx24RGB) {
  auto f = std::make_unique<TQXBitmap>();
  f->Allocate(v.ClientWidth(), v.ClientHeight(), pf);
  v.PaintToEx(*f, nullptr, true, true);
  return f;
}

inline bool SameRGB(TRGB a, TRGB b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
