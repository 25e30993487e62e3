// The view's picture as a list of layers. Layer 0 is always the image layer
// that shows the view's own bitmap; further kinds of layers (and placing
// layers anywhere but at the origin) come with the layers proper.
#pragma once

#include <memory>

#include "view/render.h"

class TQXBitmap;

class TQXLayer {
 public:
  virtual ~TQXLayer() = default;

  bool Visible = true;
  int Transparency = 255;  // 255 = opaque
  double Opacity = 1.0;
  TQXRenderOperation Operation = qxlNormal;
  bool Selected = false;

  virtual bool IsImageLayer() const { return false; }
  // Width and height of what the layer shows, in bitmap pixels.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Draws the layer into dst; `p` carries the rectangles and maps the view
  // computed for it.
  virtual void PaintTo(TQXBitmap& dst, const TQXRenderParams& p) = 0;
};

class TQXImageLayer : public TQXLayer {
 public:
  explicit TQXImageLayer(TQXBitmap* bitmap) : fBitmap(bitmap) {}

  bool IsImageLayer() const override { return true; }
  int Width() const override;
  int Height() const override;
  void PaintTo(TQXBitmap& dst, const TQXRenderParams& p) override;

  TQXBitmap* Bitmap() const { return fBitmap; }
  void SetBitmap(TQXBitmap* bitmap) { fBitmap = bitmap; }
  // A filter of the layer's own, used instead of the view's when set.
  bool UseResampleFilter = false;
  TResampleFilter ResampleFilter = rfNone;

 private:
  TQXBitmap* fBitmap;  // owned by the view
};
