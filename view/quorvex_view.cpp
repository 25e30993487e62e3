// The view's geometry: image area, placement, view origin, zoom, scroll bars,
// coordinate tables, fit, and the Update cycle. Painting is in view_paint.cpp.
#include "view/quorvex_view.h"
#include "view/layers_io.h"

#include <algorithm>
#include <cmath>

#include "core/qx_exception.h"
#include "core/qx_round.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"

using qx::Round;
using qx::Round64;
using qx::TRect;
using qx::Trunc;
using qx::Trunc64;

namespace {

// v <= lo gives lo, else v >= hi gives hi: when hi < lo the result is lo.
int ClampView(int v, int lo, int hi) {
  // Every caller here passes 0 as lo and a GetMaxViewXY result as hi, which is never negative, so
  // hi >= lo in practice. Example: ClampView(-2, 0, 7) gives 0 and ClampView(9, 0, 7) gives 7.
  if (v <= lo) return lo;
  if (v >= hi) return hi;
  return v;
}

// Restores a value when a scope ends, also when an exception passes.
template <typename T>
struct Restore {
  T& ref;
  T saved;
  // The value is copied when the guard is built, and the destructor writes that copy back. A flag
  // set after construction therefore lasts only until the scope closes.
  explicit Restore(T& r) : ref(r), saved(r) {}
  ~Restore() { ref = saved; }
};

// Entries the client -> bitmap tables keep past the image area.
constexpr int kTableSlack = 4096;

}  // namespace

TQuorvexView::TQuorvexView() {
  QXViewAnnounce(this);
  // Paired with the UnlockUpdate at the end of the constructor. Update returns at once while
  // fUpdateLocked is above zero, so no update pass runs while the bitmap and layers are still half
  // built.
  LockUpdate();
  fBitmap = std::make_unique<TQXBitmap>();
  fBitmap->SetOwner(this);
  fBitmap->SetLocation(qxFile);
  // A 1 x 1 image is what IsEmpty treats as no image, so the view starts empty but with a valid
  // bitmap.
  fBitmap->Allocate(1, 1, qx24RGB);
  // Matches the 1 x 1 bitmap, so UpdateLayersRect finds no size change on the first update.
  fLayersRect = TQXRectangle{0, 0, 1, 1};
  // Layer 0 draws fBitmap. UpdateLayersRect later takes fLayersRect from this layer's size.
  fLayers.push_back(std::make_unique<TQXImageLayer>(this, fBitmap.get()));
  fLayers[0]->fVisibleBox = false;
  fLayers[0]->fLocked = true;
  // The back buffer uses the layout the window takes without conversion
  // (b, g, r, 255); what it shows is the same as a 24-bit frame.
  fBackBuffer = std::make_unique<TQXBitmap>();
  // Only an initial size; the back buffer is reallocated elsewhere.
  fBackBuffer->Allocate(10, 10, qx32RGB);
  UnlockUpdate();
}

TQuorvexView::~TQuorvexView() {
  // Undoes the QXViewAnnounce made in the constructor.
  QXViewWithdraw(this);
  // Switches off the stable timer on the host before the view goes.
  if (fHost && fTimerRunning) fHost->SetTimer(kQXStableTimerId, kQXStableTimerInterval, false);
  StopAutoScroll();
  StopAntsTimer();
  // fIO was built on fBitmap.get(). It is told and reset here, in the body, so its workers are
  // gone before the bitmap member is destroyed.
  if (fIO) {
    // Stops and joins its workers before the bitmap goes.
    fIO->ViewBitmapChanged(TQXViewBitmapChange::Destroying);
    fIO.reset();
  }
}

void TQuorvexView::SetHost(TQXViewHost* host) {
  // Timers belong to the old host, so they are stopped before fHost is replaced.
  if (fHost && fTimerRunning) fHost->SetTimer(kQXStableTimerId, kQXStableTimerInterval, false);
  StopAutoScroll();
  StopAntsTimer();
  fTimerRunning = false;
  fHost = host;
  // The new host shows no scroll bars yet, so SetupScrollBar must not assume any are visible.
  fHScrollBarVisible = fVScrollBarVisible = false;
  fUpdateReason = qxurComponentStuffChanged;
  // Runs a full pass so extents, tables and scroll bars are computed against the new host.
  Update();
  UpdateAntsTimer();
}

// ---------------------------------------------------------------------------
// Window and image area

bool TQuorvexView::IsParented() const { return fHost && fHost->IsParented(); }
// Without a host, the stored fWidth and fHeight stand in for the window size.
int TQuorvexView::Width() const { return fHost ? fHost->Width() : fWidth; }
int TQuorvexView::Height() const { return fHost ? fHost->Height() : fHeight; }

int TQuorvexView::ClientWidth() const {
  // When painting off screen, the whole control counts as client area.
  if (fDisplayOptions & qxdoPaintWhenOffScreen) return Width();
  // An unparented view, or one without a window handle, has a fixed 50 x 50 client area. This
  // keeps the geometry defined before a window exists.
  if (!IsParented() || !fHost->HandleAllocated()) return 50;
  return fHost->ClientWidth();
}

int TQuorvexView::ClientHeight() const {
  if (fDisplayOptions & qxdoPaintWhenOffScreen) return Height();
  if (!IsParented() || !fHost->HandleAllocated()) return 50;
  return fHost->ClientHeight();
}

// No rulers are shown, so the image area is the client area.
int TQuorvexView::ImageAreaWidth() const { return ClientWidth(); }
int TQuorvexView::ImageAreaHeight() const { return ClientHeight(); }

// ---------------------------------------------------------------------------
// Image and layers

TQXBitmap* TQuorvexView::GetAlphaChannel() { return fBitmap->IsEmpty() ? nullptr : fBitmap->GetAlphaChannel(); }
bool TQuorvexView::HasAlphaChannel() const { return fBitmap->HasAlphaChannel(); }

void TQuorvexView::RemoveAlphaChannel(bool merge) {
  // The background colour is passed along for merging the channel into the image when merge is
  // true.
  fBitmap->RemoveAlphaChannel(merge, QXColorToRGB(fBackground));
  Update();
}

bool TQuorvexView::IsEmpty() const {
  // Both sides must be under 2 to count as empty. A 1 x 1 bitmap is empty, but 1 x 5 is not.
  return fBitmap->IsEmpty() || (fBitmap->GetWidth() < 2 && fBitmap->GetHeight() < 2);
}

void TQuorvexView::Clear() {
  if (!fBitmap->IsEmpty()) {
    // 24- and 32-bit images are filled with the background as a rectangle. Any other format gets
    // Fill with the RGB value as a number.
    if (fBitmap->GetPixelFormat() == qx24RGB || fBitmap->GetPixelFormat() == qx32RGB)
      QXFillRect(*fBitmap, TRect{0, 0, fBitmap->GetWidth(), fBitmap->GetHeight()}, fBackground);
    else
      fBitmap->Fill(double(QXColorToRGB(fBackground)));
  }
  // This also runs Update through RemoveAlphaChannel.
  RemoveAlphaChannel(false);
  // Source 2 also clears fTempDisableAutoFit (see ImageChange).
  ImageChange(2);
}

void TQuorvexView::Blank() {
  fBitmap->Allocate(1, 1, qx24RGB);
  Clear();
  // Cleared after Clear, because ImageChange inside Clear may have set fImageSet to true.
  fImageSet = false;
}

void TQuorvexView::ImageChange(int changeSource) {
  fModified = true;
  // Sources 0 (IOUpdate) and 2 (Clear) let auto-fit work again after a zoom suspended it.
  if (changeSource == 0 || changeSource == 2) fTempDisableAutoFit = false;
  if (OnImageChange) OnImageChange(this);
  if (OnImageChangeEx) OnImageChangeEx(this, changeSource);
  // A change made while the reason is qxurComponentStuffChanged does not mark the image as set.
  if (fUpdateReason != qxurComponentStuffChanged) fImageSet = true;
}

// ---------------------------------------------------------------------------
// Resolution and scale

TQuorvexIO& TQuorvexView::IO() {
  // Created on first use and bound to fBitmap. Progress and finish callbacks from the IO object
  // are passed on with the view as sender.
  if (!fIO) {
    fIO = std::make_unique<TQuorvexIO>(fBitmap.get());
    fIO->SetAttachedQuorvex(this);
    fIO->OnProgress = [this](void*, int per) {
      if (OnProgress) OnProgress(this, per);
    };
    fIO->OnFinishWork = [this](void*) {
      if (OnFinishWork) OnFinishWork(this);
    };
  }
  return *fIO;
}

TIOParams& TQuorvexView::Params() { return IO().Params(); }

void TQuorvexView::IOPost(uint32_t, std::function<void()> task) {
  // With a host, the task goes to the host's queue. Without one, it waits in fTasks until
  // RunPostedTasks is called.
  if (fHost) {
    fHost->PostTask(std::move(task));
    return;
  }
  std::lock_guard<std::mutex> lock(fTaskLock);
  fTasks.push_back(std::move(task));
}

int TQuorvexView::RunPostedTasks() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(fTaskLock);
    // Swapping under the lock and running outside it lets a task post again without blocking.
    // Tasks posted during the run wait for the next call.
    tasks.swap(fTasks);
  }
  for (auto& t : tasks) t();
  // The count is of tasks run in this call only.
  return int(tasks.size());
}

void TQuorvexView::IOUpdate() {
  // Marks the pass as IO-caused, then reports the change with source 0, which re-enables auto-fit.
  fUpdateReason = qxurIO;
  Update();
  ImageChange(0);
}

void TQuorvexView::IOClearModified() {
  // Only a single-layer view counts as saved by the IO.
  if (fLayers.size() == 1) fModified = false;
}

// Going through Params creates the IO object if it does not exist yet.
int TQuorvexView::GetDpiX() { return Params().DpiX(); }
int TQuorvexView::GetDpiY() { return Params().DpiY(); }
void TQuorvexView::SetDpiX(int value) { Params().SetDpiX(value); }
void TQuorvexView::SetDpiY(int value) { Params().SetDpiY(value); }
void TQuorvexView::SetDPI(int dpiX, int dpiY) {
  SetDpiX(dpiX);
  SetDpiY(dpiY);
}

void TQuorvexView::SetScaleX(double value) {
  if (value == fScaleX) return;
  fScaleX = value;
  // Scale only affects what is drawn, so only an invalidate is needed; no Update runs.
  if (fHost) fHost->Invalidate(nullptr);
}

void TQuorvexView::SetScaleY(double value) {
  if (value == fScaleY) return;
  fScaleY = value;
  if (fHost) fHost->Invalidate(nullptr);
}

void TQuorvexView::SetScale(int pixelsX, double valueX, int pixelsY, double valueY, TQXUnits units) {
  double u;
  // u is the number of the given units per inch.
  switch (units) {
    case qxuInches: u = 1; break;
    case qxuKM: u = 0.0000254; break;
    case qxuMeters: u = 0.0254; break;
    case qxuCentimeters: u = 2.54; break;
    case qxuMillimeters: u = 25.4; break;
    case qxuMicrons: u = 25400; break;
    case qxuNanometers: u = 25400000; break;
    case qxuFeet: u = 1.0 / 12; break;
    case qxuYards: u = 1.0 / 36; break;
    case qxuMiles: u = 1.0 / 63360; break;
    // Any unit outside the listed cases is rejected by an exception, and the scales stay
    // unchanged.
    default: throw EQXException("Invalid TQXUnit");
  }
  // dpi * value / u is the pixel span of the value at the image's resolution. Example: 300 dpi
  // with 2.54 cm gives 300 pixels, so pixelsX = 600 makes fScaleX 2.
  fScaleX = pixelsX / (GetDpiX() * valueX / u);
  fScaleY = pixelsY / (GetDpiY() * valueY / u);
  Update();
}

// ---------------------------------------------------------------------------
// Placement and the visible part

bool TQuorvexView::UpdateLayersRect() {
  auto* layer = ImageLayer();
  // Rebinds the image layer to the current fBitmap before reading the layer's size.
  layer->SetBitmap(fBitmap.get());
  TQXRectangle r{0, 0, layer->Width(), layer->Height()};
  // The caller learns whether the placement rectangle moved or changed size.
  bool changed = !(r == fLayersRect);
  fLayersRect = r;
  return changed;
}

void TQuorvexView::UpdateExtents() {
  const int aw = ImageAreaWidth(), ah = ImageAreaHeight();
  // These are the zoomed image sizes in client pixels. fExtX and fExtY are the visible parts,
  // capped to the image area.
  fZZWW = Round(fLayersRect.width * fZoomD100X);
  fZZHH = Round(fLayersRect.height * fZoomD100Y);
  fOffX = fOffY = 0;
  fExtX = std::min(fZZWW, aw);
  fExtY = std::min(fZZHH, ah);
  switch (fImageHorizAlignment) {
    // Example: an 800-wide area with a 500-wide zoomed image gives fOffX = 150 - fLayersRect.x. An
    // image wider than the area is not offset, apart from the layer rectangle's x.
    case qxhCenter: fOffX = fExtX < aw ? (aw - fExtX) / 2 - fLayersRect.x : -fLayersRect.x; break;
    case qxhRight:
      // Right alignment moves the image only when it fits; otherwise it starts at 0, like left
      // alignment.
      if (fExtX < aw) fOffX = aw - fZZWW;
      break;
    case qxhLeft: break;
  }
  switch (fImageVertAlignment) {
    case qxvCenter: fOffY = fExtY < ah ? (ah - fExtY) / 2 - fLayersRect.y : -fLayersRect.y; break;
    case qxvBottom:
      if (fExtY < ah) fOffY = ah - fZZHH;
      break;
    case qxvTop: break;
  }
}

void TQuorvexView::GetMinViewXY(int& mx, int& my) const { mx = my = 0; }

void TQuorvexView::GetMaxViewXY(int& mx, int& my) {
  const int aw = ImageAreaWidth(), ah = ImageAreaHeight();
  const int W = fLayersRect.width, H = fLayersRect.height;
  int zw = Trunc(W * fZoomD100X), zh = Trunc(H * fZoomD100Y);
  // One more source pixel lets the last column or row scroll fully into view.
  if (fZoomX != fZoomY) {
    if (zw > aw + 10) zw = Trunc((W + 1) * fZoomD100X);
    if (zh > ah + 10) zh = Trunc((H + 1) * fZoomD100Y);
  } else if (zw > aw + 10 && zh > ah + 10 && fScrollBars != ssNone) {
    zw = Trunc((W + 1) * fZoomD100X);
    zh = Trunc((H + 1) * fZoomD100Y);
  }
  mx = my = 0;
  if (zw <= 0 || zh <= 0) return;
  // The origin can run up to the zoomed size minus the area.
  mx = zw - aw;
  my = zh - ah;
  // An origin that still maps to bitmap column 0 gives nothing to scroll.
  if (mx < 0 || XScr2Bmp(mx, false) == 0) mx = 0;
  if (my < 0 || YScr2Bmp(my, false) == 0) my = 0;
  if (fZoomX != fZoomY) {
    // These tests use the whole control's size, not the image area.
    if (zw <= Width()) mx = 0;
    if (zh <= Height()) my = 0;
  } else if (zw <= Width() && zh <= Height()) {
    mx = my = 0;
  }
  // When one zoomed pixel is wider than the image area, the extra source
  // pixel above would let the origin pass the end of the zoomed image and
  // show nothing: the origin stays on the image.
  mx = std::min(mx, std::max(0, Round(W * fZoomD100X) - 1));
  my = std::min(my, std::max(0, Round(H * fZoomD100Y) - 1));
}

int TQuorvexView::SnapViewX(int v) {
  const int i = std::max(0, v);
  // This moves the origin back to the first client column of the bitmap column it falls in. For
  // example, if Scr2Bmp(10) is 2 and Bmp2Scr(2) is 8, the origin snaps to 8. Outside the table it
  // is only kept at 0 or more.
  if (i < fZZWW && fXTable.Exists() && fXScr2BmpSize > 0 && i < fXTable.Scr2BmpSize())
    return fXTable.Bmp2Scr(fXTable.Scr2Bmp(i));
  return i;
}

int TQuorvexView::SnapViewY(int v) {
  const int i = std::max(0, v);
  if (i < fZZHH && fYTable.Exists() && fYScr2BmpSize > 0 && i < fYTable.Scr2BmpSize())
    return fYTable.Bmp2Scr(fYTable.Scr2Bmp(i));
  return i;
}

void TQuorvexView::UpdateVisibleArea() {
  const int W = fLayersRect.width, H = fLayersRect.height;
  // fo1x/fo1y are the first visible bitmap column/row, fo2x/fo2y the bitmap span, and frx/fry that
  // span's client size.
  fo1x = fo1y = fo2x = fo2y = 0;
  if (fZZWW != 0) {
    const double r = double(W) / fZZWW;
    // Example: W = 1000 at 200 % gives fZZWW = 2000 and r = 0.5, so an origin of 100 starts at
    // bitmap column 50, and an 800-wide extent covers 400 columns.
    fo1x = Round(SnapViewX(fViewX) * r);
    fo2x = Round(fExtX * r);
    // Rounding can push the span one column past the bitmap, so it is trimmed back.
    if (fo1x + fo2x > W) fo2x -= 1;
  }
  if (fZZHH != 0) {
    const double r = double(H) / fZZHH;
    fo1y = Round(SnapViewY(fViewY) * r);
    fo2y = Round(fExtY * r);
    if (fo1y + fo2y > H) fo2y -= 1;
  }
  if (fZoomX > 100) {
    // Above 100 %, the client width is taken from whole bitmap columns. Below or at 100 %, it is
    // simply the visible extent.
    frx = Trunc(fo2x * fZoomD100X);
    // A partly visible last column is drawn whole and clipped.
    if (frx < fExtX && fo1x + fo2x + 1 <= W) {
      fo2x += 1;
      frx = Trunc(fo2x * fZoomD100X);
    }
  } else {
    frx = fExtX;
  }
  if (fZoomY > 100) {
    fry = Trunc(fo2y * fZoomD100Y);
    if (fry < fExtY && fo1y + fo2y + 1 <= H) {
      fo2y += 1;
      fry = Trunc(fo2y * fZoomD100Y);
    }
  } else {
    fry = fExtY;
  }
  // Nothing visible is an empty rectangle, never a negative one.
  if (fo2x <= 0 || frx <= 0 || fo1x >= W) fo2x = frx = 0;
  if (fo2y <= 0 || fry <= 0 || fo1y >= H) fo2y = fry = 0;
}

void TQuorvexView::UpdateCoordinateTables() {
  const int W = fLayersRect.width, H = fLayersRect.height;
  // The tables are rebuilt only when zoom, visible size or layer size changes. A scroll alone just
  // moves the windows further down.
  if (fZoomX != fLutLastZoomX || fZoomY != fLutLastZoomY || frx != fLutLastFRX || fry != fLutLastFRY ||
      W != fLutLastMaxLayerWidth || H != fLutLastMaxLayerHeight) {
    fXTable.Clear();
    fYTable.Clear();
    fXScr2Bmp = fYScr2Bmp = fXBmp2Scr = fYBmp2Scr = nullptr;
    fXScr2BmpSize = fYScr2BmpSize = fXBmp2ScrSize = fYBmp2ScrSize = 0;
    // This leaves every size at 0, so each conversion takes its formula branch.
    if (frx <= 0 || fry <= 0 || fBitmap->GetWidth() == 0 || fBitmap->GetHeight() == 0) return;
    fXScr2BmpSize = frx;
    // The bitmap -> client table holds as many entries as there are bitmap columns in frx client
    // pixels.
    fXBmp2ScrSize = Trunc(frx * f100DZoomX);
    fYScr2BmpSize = fry;
    fYBmp2ScrSize = Trunc(fry * f100DZoomY);
    // At a deep zoom one partly visible pixel makes frx far wider than the
    // window; the tables then stop a little past the image area and points
    // beyond them take the formula branch.
    fXScr2BmpSize = std::min(fXScr2BmpSize, ImageAreaWidth() + kTableSlack);
    fYScr2BmpSize = std::min(fYScr2BmpSize, ImageAreaHeight() + kTableSlack);
    // The zoomed size plus the visible size plus 1 lets a window that starts anywhere up to fZZWW
    // still hold frx entries.
    const int64_t nx = int64_t(fZZWW) + frx + 1, ny = int64_t(fZZHH) + fry + 1;
    const int64_t mx = Trunc64(double(nx) * f100DZoomX) + 1, my = Trunc64(double(ny) * f100DZoomY) + 1;
    fXTable.Build(fZoomX, fZoomD100X, f100DZoomX, nx, mx, W);
    fYTable.Build(fZoomY, fZoomD100Y, f100DZoomY, ny, my, H);
    fLutLastZoomX = fZoomX;
    fLutLastZoomY = fZoomY;
    fLutLastFRX = frx;
    fLutLastFRY = fry;
    fLutLastMaxLayerWidth = W;
    fLutLastMaxLayerHeight = H;
  }
  // This is reached also when nothing was rebuilt. With no table, the windows stay null.
  if (fXScr2BmpSize <= 0) return;
  // Client column k (past the offset) shows zoomed column a + k. Bitmap
  // column b therefore starts at client column Bmp2Scr[b] - a: the bitmap ->
  // client window holds the global entries from the first visible column on,
  // and the conversion subtracts a. (Reading the table from index 0 instead,
  // as if the mapping were the same at every origin, puts a column one pixel
  // off at zooms like 75 %, where the first visible column is not Round(a x
  // W / zoomed width).)
  fXSnap = SnapViewX(fViewX);
  fXScr2Bmp = fXTable.Scr2BmpWindow(fXSnap, fXScr2BmpSize);
  fXBmp2Scr = fXTable.Bmp2ScrWindow(fo1x, fXBmp2ScrSize);
  fYSnap = SnapViewY(fViewY);
  fYScr2Bmp = fYTable.Scr2BmpWindow(fYSnap, fYScr2BmpSize);
  fYBmp2Scr = fYTable.Bmp2ScrWindow(fo1y, fYBmp2ScrSize);
}

void TQuorvexView::GetRenderRectangles(int& xDst, int& yDst, int& dxDst, int& dyDst, int& xSrc, int& ySrc,
                                       int& dxSrc, int& dySrc) {
  // Brings placement, visible area and tables up to date first, so both rectangles match the
  // current origin and zoom.
  UpdateLayersRect();
  UpdateVisibleArea();
  UpdateCoordinateTables();
  // The destination is in client pixels at the image offset. The source is the visible bitmap
  // rectangle.
  xDst = fOffX;
  yDst = fOffY;
  dxDst = frx;
  dyDst = fry;
  xSrc = fo1x;
  ySrc = fo1y;
  dxSrc = fo2x;
  dySrc = fo2y;
}

// ---------------------------------------------------------------------------
// Conversions

int TQuorvexView::XScr2Bmp(int x, bool currentLayer) {
  // With currentLayer set and a current layer present, that layer's own mapping is used instead of
  // the view's.
  if (currentLayer && CurrentLayer()) return CurrentLayer()->ConvXScr2Bmp(x);
  const int64_t d = int64_t(x) - fOffX;
  // Inside the window, the table answers directly. Beyond it, the formula is used. Example: at 200
  // % with d = 1000 past the table, the result is Trunc(500 + fo1x).
  if (d >= 0 && d < fXScr2BmpSize) return fXScr2Bmp[d];
  return Trunc(double(d) * f100DZoomX + fo1x);
}

int TQuorvexView::YScr2Bmp(int y, bool currentLayer) {
  if (currentLayer && CurrentLayer()) return CurrentLayer()->ConvYScr2Bmp(y);
  const int64_t d = int64_t(y) - fOffY;
  if (d >= 0 && d < fYScr2BmpSize) return fYScr2Bmp[d];
  return Trunc(double(d) * f100DZoomY + fo1y);
}

int TQuorvexView::XBmp2Scr(int x, bool currentLayer) {
  if (currentLayer && CurrentLayer()) return CurrentLayer()->ConvXBmp2Scr(x);
  const int64_t d = int64_t(x) - fo1x;
  // The table entry is a global zoomed column. Subtracting the snapped origin and adding the
  // offset turns it into a client column.
  if (d >= 0 && d < fXBmp2ScrSize) return fOffX + fXBmp2Scr[d] - fXSnap;
  // The formula branch shifts x by the origin in bitmap units before zooming.
  const int64_t s = int64_t(x) + Round64(-SnapViewX(fViewX) * f100DZoomX);
  return Round(double(s) * fZoomD100X + fOffX);
}

int TQuorvexView::YBmp2Scr(int y, bool currentLayer) {
  if (currentLayer && CurrentLayer()) return CurrentLayer()->ConvYBmp2Scr(y);
  const int64_t d = int64_t(y) - fo1y;
  if (d >= 0 && d < fYBmp2ScrSize) return fOffY + fYBmp2Scr[d] - fYSnap;
  const int64_t s = int64_t(y) + Round64(-SnapViewY(fViewY) * f100DZoomY);
  return Round(double(s) * fZoomD100Y + fOffY);
}

// ---------------------------------------------------------------------------
// Zoom

bool TQuorvexView::IsValidZoom(double v, bool xAxis, bool yAxis) const {
  // NaN fails every comparison, so it must be caught before "v <= 0".
  if (!std::isfinite(v) || v <= 0 || !std::isfinite(100.0 / v)) return false;
  // v is a percentage, and f is the factor applied to the layer size.
  const double f = v / 100;
  // Each axis is checked only when asked, so a one-axis zoom is not refused because of the other
  // axis's size.
  if (xAxis && fLayersRect.width * f > double(kQXMaxZoomedSize)) return false;
  if (yAxis && fLayersRect.height * f > double(kQXMaxZoomedSize)) return false;
  return true;
}

void TQuorvexView::SetOneZoomNoUpdate(bool xAxis, double v) {
  // Keeps the bitmap point at the centre of the image area fixed. The half
  // area is an unsigned shift here (ZoomAt divides with sign instead).
  const int area = xAxis ? ImageAreaWidth() : ImageAreaHeight();
  const int64_t hw = int64_t(uint32_t(area) >> 1);
  const int view = xAxis ? fViewX : fViewY, off = xAxis ? fOffX : fOffY;
  const double d100 = xAxis ? f100DZoomX : f100DZoomY;
  // Example: an 800-wide area gives hw = 400. At view 0, offset 0 and 100 %, bx is 400. Moving to
  // 200 % gives nv = 800 - 400 = 400, so bitmap column 400 stays in the middle.
  const int64_t bx = Round64(double(hw + view - off) * d100);
  const int nv = Trunc(double(bx) * (v / 100) - double(hw));
  int mx, my;
  GetMaxViewXY(mx, my);
  if (xAxis) {
    fViewX = ClampView(nv, 0, mx);
    fZoomX = v;
    fZoomD100X = v / 100;
    f100DZoomX = 100 / v;
  } else {
    fViewY = ClampView(nv, 0, my);
    fZoomY = v;
    fZoomD100Y = v / 100;
    f100DZoomY = 100 / v;
  }
}

void TQuorvexView::SetZoomNoUpdate(double v) {
  if (!IsValidZoom(v, true, true)) return;
  const int aw = ImageAreaWidth(), ah = ImageAreaHeight();
  // Same centre-keeping as SetOneZoomNoUpdate, for both axes at once. Here the zoom fields are
  // written before GetMaxViewXY, so the limit uses the new zoom.
  const int64_t hw = int64_t(uint32_t(aw) >> 1), hh = int64_t(uint32_t(ah) >> 1);
  const int64_t bx = Round64(double(hw + fViewX - fOffX) * f100DZoomX);
  const int64_t by = Round64(double(hh + fViewY - fOffY) * f100DZoomY);
  const int nx = Trunc(double(bx) * (v / 100) - double(hw));
  const int ny = Trunc(double(by) * (v / 100) - double(hh));
  fZoomX = fZoomY = v;
  fZoomD100X = fZoomD100Y = v / 100;
  f100DZoomX = f100DZoomY = 100 / v;
  int mx, my;
  GetMaxViewXY(mx, my);
  fViewX = ClampView(nx, 0, mx);
  fViewY = ClampView(ny, 0, my);
}

void TQuorvexView::SetZoomXNoUpdate(double v) {
  if (IsValidZoom(v, true, false)) SetOneZoomNoUpdate(true, v);
}

void TQuorvexView::SetZoomYNoUpdate(double v) {
  if (IsValidZoom(v, false, true)) SetOneZoomNoUpdate(false, v);
}

void TQuorvexView::ZoomAxes(bool x, bool y, double v) {
  // Listeners hear of the request before it is checked, so they also see values that are then
  // refused.
  DoViewChanging(2, v);
  if (!IsValidZoom(v, x, y)) return;
  // Nothing happens when every requested axis already has this zoom.
  if ((!x || v == fZoomX) && (!y || v == fZoomY)) return;
  // With qxdoDisableAutoFitWhenZoom, auto-fit is switched off for good. Otherwise it is only
  // suspended until ImageChange with source 0 or 2, or an auto-fit setter.
  if (fDisplayOptions & qxdoDisableAutoFitWhenZoom) {
    fAutoShrink = fAutoStretch = false;
  } else {
    fTempDisableAutoFit = true;
  }
  // Starts the delay counts, so a delayed zoom filter or selection waits until the view is still.
  SetStable(false);
  // The paint lock keeps both Update passes from painting. NPUnlockPaint below releases it without
  // a third Update.
  LockPaint();
  if (x && y) SetZoomNoUpdate(v);
  else if (x) SetZoomXNoUpdate(v);
  else SetZoomYNoUpdate(v);
  // The second pass settles scroll bars that appeared or vanished in the first.
  fUpdateReason = qxurZoomed;
  Update();
  fUpdateReason = qxurZoomed;
  Update();
  UpdateVisibleArea();
  UpdateCoordinateTables();
  NPUnlockPaint();
  fUpdateBackBuffer = fFullUpdateRequest = true;
  // Painting is immediate only when no outer LockPaint is still held.
  if (fHost && fLockPaint == 0) fHost->RepaintNow();
  DoViewChange(1);
}

void TQuorvexView::SetZoom(double v) { ZoomAxes(true, true, v); }
void TQuorvexView::SetZoomX(double v) { ZoomAxes(true, false, v); }
void TQuorvexView::SetZoomY(double v) { ZoomAxes(false, true, v); }

void TQuorvexView::ZoomAt(int x, int y, double zoomVal, bool center) {
  LockPaint();
  // The bitmap point under (x, y) is taken before the zoom changes.
  const int bx = XScr2Bmp(x, false), by = YScr2Bmp(y, false);
  SetZoom(zoomVal);
  // This reads fZoomX after SetZoom, so a refused zoom keeps the old factor.
  const double z = fZoomX / 100;
  const int hw = ImageAreaWidth() / 2, hh = ImageAreaHeight() / 2;
  if (center)
    SetViewXY(Trunc(bx * z - hw), Trunc(by * z - hh));
  else
    SetViewXY(Trunc(bx * z - x + z), Trunc(by * z - y + z));
  // Releases the lock taken above; UnlockPaint runs Update once the count reaches 0.
  UnlockPaint();
  UpdateVisibleArea();
  UpdateCoordinateTables();
}

// ---------------------------------------------------------------------------
// View origin

void TQuorvexView::SetViewXY(int x, int y) {
  DoViewChanging(0, x);
  DoViewChanging(1, y);
  // The first test skips the work for an unchanged request. The second one, after clamping, skips
  // a request that clamps to the current origin.
  if (x == fViewX && y == fViewY) return;
  int mx, my;
  GetMaxViewXY(mx, my);
  const int nx = ClampView(x, 0, mx), ny = ClampView(y, 0, my);
  if (nx == fViewX && ny == fViewY) return;
  fViewX = nx;
  fViewY = ny;
  // The conversions follow the new origin at once; a scroll only moves the
  // windows into the tables.
  UpdateVisibleArea();
  UpdateCoordinateTables();
  SetStable(false);
  fUpdateBackBuffer = fFullUpdateRequest = true;
  if (fHost && fLockPaint == 0) fHost->RepaintNow();
  DoViewChange(0);
  if (fHost && (fScrollBars == ssHorizontal || fScrollBars == ssBoth))
    fHost->SetScrollPos(TQXScrollBarKind::sbHorizontal, Trunc(fViewX / fRXScroll));
  if (fHost && (fScrollBars == ssVertical || fScrollBars == ssBoth))
    fHost->SetScrollPos(TQXScrollBarKind::sbVertical, Trunc(fViewY / fRYScroll));
}

void TQuorvexView::SetOneView(bool horiz, int v) {
  // Same as SetViewXY for one axis. Only that axis's scroll bar is moved.
  DoViewChanging(horiz ? 0 : 1, v);
  int& cur = horiz ? fViewX : fViewY;
  if (v == cur) return;
  int mx, my;
  GetMaxViewXY(mx, my);
  const int nv = ClampView(v, 0, horiz ? mx : my);
  if (nv == cur) return;
  cur = nv;
  UpdateVisibleArea();
  UpdateCoordinateTables();
  SetStable(false);
  fUpdateBackBuffer = fFullUpdateRequest = true;
  if (fHost && fLockPaint == 0) fHost->RepaintNow();
  DoViewChange(0);
  if (fHost && horiz && (fScrollBars == ssHorizontal || fScrollBars == ssBoth))
    fHost->SetScrollPos(TQXScrollBarKind::sbHorizontal, Trunc(fViewX / fRXScroll));
  if (fHost && !horiz && (fScrollBars == ssVertical || fScrollBars == ssBoth))
    fHost->SetScrollPos(TQXScrollBarKind::sbVertical, Trunc(fViewY / fRYScroll));
}

void TQuorvexView::SetViewX(int v) { SetOneView(true, v); }
void TQuorvexView::SetViewY(int v) { SetOneView(false, v); }

void TQuorvexView::SetImageHorizAlignment(TQXHAlign v) {
  fImageHorizAlignment = v;
  fUpdateReason = qxurScrolled;
  Update();
}

void TQuorvexView::SetImageVertAlignment(TQXVAlign v) {
  fImageVertAlignment = v;
  fUpdateReason = qxurScrolled;
  Update();
}

void TQuorvexView::SetCenter(bool v) {
  fImageHorizAlignment = v ? qxhCenter : qxhLeft;
  fImageVertAlignment = v ? qxvCenter : qxvTop;
  fUpdateReason = qxurScrolled;
  Update();
}

// ---------------------------------------------------------------------------
// Scroll bars

void TQuorvexView::SetScrollBars(TScrollStyle v) {
  fScrollBars = v;
  // A bar that the new style no longer allows is hidden at once. The Update below sets up the bars
  // that remain.
  if (fHost && fHScrollBarVisible && (v == ssNone || v == ssVertical)) {
    fHost->SetScrollBar(TQXScrollBarKind::sbHorizontal, TQXScrollBarState{});
    fHScrollBarVisible = false;
  }
  if (fHost && fVScrollBarVisible && (v == ssNone || v == ssHorizontal)) {
    fHost->SetScrollBar(TQXScrollBarKind::sbVertical, TQXScrollBarState{});
    fVScrollBarVisible = false;
  }
  fUpdateReason = qxurComponentStuffChanged;
  Update();
}

void TQuorvexView::SetScrollBarsAlwaysVisible(bool v) {
  fScrollBarsAlwaysVisible = v;
  fUpdateReason = qxurComponentStuffChanged;
  Update();
}

// Called only from DoUpdateWork, inside its fHost check, so fHost is not null here.
void TQuorvexView::SetupScrollBar(TQXScrollBarKind bar, int maxView) {
  const bool horiz = bar == TQXScrollBarKind::sbHorizontal;
  bool& visible = horiz ? fHScrollBarVisible : fVScrollBarVisible;
  // With no scroll range, the bar is either shown disabled (always-visible) or hidden if it was
  // showing.
  if (maxView < 1) {
    if (fScrollBarsAlwaysVisible) {
      visible = true;
      TQXScrollBarState s;
      s.Visible = true;
      s.Enabled = false;
      fHost->SetScrollBar(bar, s);
    } else if (visible) {
      visible = false;
      fHost->SetScrollBar(bar, TQXScrollBarState{});
    }
    return;
  }
  visible = true;
  const int area = horiz ? ImageAreaWidth() : ImageAreaHeight();
  double& scale = horiz ? fRXScroll : fRYScroll;
  // The bar always spans 0..65535, and scale is the pixels per unit. Example: area 800 and maxView
  // 1200 give a Page of 26214, and an origin of 600 sits at 19660.
  scale = (double(area) + maxView) / 65536;
  TQXScrollBarState s;
  s.Visible = true;
  s.Enabled = true;
  s.Min = 0;
  s.Max = 65535;
  s.Page = Trunc(area / scale);
  s.Position = Trunc((horiz ? fViewX : fViewY) / scale);
  fHost->SetScrollBar(bar, s);
}

bool TQuorvexView::DoScroll(bool horiz, TQXScrollCommand command, int position) {
  const double zd = horiz ? fZoomD100X : fZoomD100Y;
  // One line is one bitmap pixel in client pixels, and at least 1.
  const int step = std::max(Trunc(zd), 1);
  const TQXScrollBarParams& bp = horiz ? fHScrollBarParams : fVScrollBarParams;
  const int cur = horiz ? fViewX : fViewY;
  const int area = horiz ? ImageAreaWidth() : ImageAreaHeight();
  int64_t v = cur;
  switch (command) {
    case qxscPosition: v = position; break;
    case qxscBottom: {
      int mx, my;
      GetMaxViewXY(mx, my);
      v = horiz ? mx : my;
      break;
    }
    case qxscTop: v = 0; break;
    // A LineStep or PageStep of -1 means the default: one line, or one whole area for a page.
    case qxscLineDown: v = int64_t(cur) + (bp.LineStep == -1 ? step : int64_t(step) * bp.LineStep); break;
    case qxscLineUp: v = int64_t(cur) - (bp.LineStep == -1 ? step : int64_t(step) * bp.LineStep); break;
    case qxscPageDown: v = int64_t(cur) + (bp.PageStep == -1 ? area : int64_t(step) * bp.PageStep); break;
    case qxscPageUp: v = int64_t(cur) - (bp.PageStep == -1 ? area : int64_t(step) * bp.PageStep); break;
  }
  // The int64 sums may pass the int range, so they are clamped before being handed to SetViewX or
  // SetViewY.
  v = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
  if (horiz) SetViewX(int(v));
  else SetViewY(int(v));
  // Reports whether the origin actually moved after clamping.
  return (horiz ? fViewX : fViewY) != cur;
}

bool TQuorvexView::DoHorizScroll(TQXScrollCommand command, int position) { return DoScroll(true, command, position); }
bool TQuorvexView::DoVertScroll(TQXScrollCommand command, int position) { return DoScroll(false, command, position); }

void TQuorvexView::ScrollMessage(TQXScrollBarKind bar, TQXScrollCommand command, int thumbPos, bool thumbTrack,
                                 bool endScroll) {
  const bool horiz = bar == TQXScrollBarKind::sbHorizontal;
  if (endScroll) {
    // At the end of a scroll, the current origin is applied again.
    DoScroll(horiz, qxscPosition, horiz ? fViewX : fViewY);
    return;
  }
  if (command == qxscPosition) {
    // Thumb-drag positions are ignored unless the bar's params ask for tracking.
    if (thumbTrack && !(horiz ? fHScrollBarParams : fVScrollBarParams).Tracking) return;
    const int pos16 = thumbPos & 0xFFFF;
    // Only the low 16 bits carry the position. They are turned back into pixels with the bar's
    // scale, so 19660 at 2000/65536 gives 600.
    DoScroll(horiz, qxscPosition, Round(pos16 * (horiz ? fRXScroll : fRYScroll)));
    return;
  }
  DoScroll(horiz, command, 0);
}

// ---------------------------------------------------------------------------
// Fit

void TQuorvexView::GetFitMargins(int& left, int& top, int& right, int& bottom, bool useBorderX, bool useBorderY) {
  int ex, ey;
  switch (fBackgroundStyle) {
    // Shadow and cropped styles use fixed margins for their drawn frame.
    case qxbsCropShadow: ex = ey = 5; break;
    case qxbsSoftShadow: ex = ey = 9; break;
    case qxbsCropped: ex = ey = 2; break;  // the 3-D edge
    default:
      // A single border of one pixel (3-D look off).
      ex = useBorderX ? 1 : (Width() - ClientWidth()) / 2;
      ey = useBorderY ? 1 : (Height() - ClientHeight()) / 2;
      break;
  }
  left = right = ex;
  top = bottom = ey;
}

void TQuorvexView::GetIdealZoom(double& x, double& y) {
  const int W = fLayersRect.width, H = fLayersRect.height;
  if (W == 0 || H == 0) {
    x = y = 0;
    return;
  }
  int l, t, r, b;
  GetFitMargins(l, t, r, b, true, true);
  // Example: a control 1000 wide with 1-pixel margins and W = 500 gives 998 / 5 = 199.6 %.
  x = (Width() - l - r) / (W / 100.0);
  y = (Height() - t - b) / (H / 100.0);
}

double TQuorvexView::GetIdealZoom() {
  double x, y;
  GetIdealZoom(x, y);
  return std::min(x, y);
}

double TQuorvexView::GetAutoFitZoom(bool autoStretch, bool autoShrink) {
  int l, t, r, b;
  GetFitMargins(l, t, r, b, false, false);
  const int aw = ClientWidth() - l - r, ah = ClientHeight() - t - b;
  const int W = fLayersRect.width, H = fLayersRect.height;
  // Areas with no room, and images under 2 pixels on a side, get 100 %.
  if (aw < 1 || ah < 1 || W < 2 || H < 2) return 100;
  // The axis that fills more of its area decides. Shrinking applies only when the image is larger,
  // and stretching only when it is smaller.
  if (double(W) / aw > double(H) / ah) {
    if (W > aw) return autoShrink ? GetIdealZoom() : 100;
    return autoStretch ? GetIdealZoom() : 100;
  }
  if (H > ah) return autoShrink ? GetIdealZoom() : 100;
  return autoStretch ? GetIdealZoom() : 100;
}

void TQuorvexView::Fit(bool stretchSmall) {
  if (fLayersRect.width < 2 || fLayersRect.height < 2) return;
  if (fHost) {
    if (fHScrollBarVisible) fHost->SetScrollBar(TQXScrollBarKind::sbHorizontal, TQXScrollBarState{});
    if (fVScrollBarVisible) fHost->SetScrollBar(TQXScrollBarKind::sbVertical, TQXScrollBarState{});
  }
  fHScrollBarVisible = fVScrollBarVisible = false;
  double z = GetIdealZoom();
  // Without stretchSmall, fitting never enlarges past 100 %.
  if (!stretchSmall && z > 100) z = 100;
  SetZoom(z);
}

void TQuorvexView::SetAutoFitFlag(bool& flag, bool v) {
  // Setting the same value still acts while auto-fit is suspended, and it ends the suspension.
  if (v == flag && !fTempDisableAutoFit) return;
  flag = v;
  fTempDisableAutoFit = false;
  // Only with qxdoDisableAutoFitWhenZoom does the change act at once: enabling refits through
  // Update, and disabling goes back to 100 %.
  if (fDisplayOptions & qxdoDisableAutoFitWhenZoom) {
    if (v) Update();
    else SetZoom(100);
  }
}

void TQuorvexView::SetAutoShrink(bool v) { SetAutoFitFlag(fAutoShrink, v); }

void TQuorvexView::SetAutoStretch(bool v) { SetAutoFitFlag(fAutoStretch, v); }

void TQuorvexView::SetAutoFit(bool v) {
  // Sets both flags without an Update; the next Update applies them.
  fAutoShrink = fAutoStretch = v;
  fTempDisableAutoFit = false;
}

// ---------------------------------------------------------------------------
// Update and locks

void TQuorvexView::Update() {
  // The stamp counts every request, including those refused while updates are locked.
  ++fChangeStamp;
  if (fUpdateLocked > 0) return;
  // fRunNestedPass is set by DoUpdateWork when the client size changed. It lets that one nested
  // call run despite fInsideUpdate.
  const bool nestedPass = fRunNestedPass;
  fRunNestedPass = false;
  if (fInsideUpdate && !nestedPass) {
    // Asked again from a handler fired by this Update: the outer pass runs
    // once more when it ends instead of recursing without bound.
    fUpdateAgain = true;
    return;
  }
  // At most two passes. A nested call never repeats; it leaves the repeat to the outer call.
  for (int pass = 0; pass < 2; ++pass) {
    fUpdateAgain = false;
    DoUpdateWork();
    if (!fUpdateAgain || fInsideUpdate) break;
  }
}

void TQuorvexView::DoUpdateWork() {
  struct Guard {
    TQuorvexView& v;
    bool savedInside;
    // The guard restores fInsideUpdate and resets the reason, also when an exception leaves the
    // pass.
    explicit Guard(TQuorvexView& view) : v(view), savedInside(view.fInsideUpdate) { v.fInsideUpdate = true; }
    ~Guard() {
      v.fInsideUpdate = savedInside;
      v.fUpdateReason = qxurDefault;
    }
  } guard(*this);

  // Layers that draw themselves drop their cached drawing.
  for (auto& l : fLayers)
    if (!l->IsImageLayer()) l->Update();
  UpdateLayersRect();

  if ((fAutoStretch || fAutoShrink) && !fTempDisableAutoFit && fLayersRect.width != 0 &&
      fLayersRect.height != 0) {
    DoViewChanging(2, fZoomX);
    double z = GetAutoFitZoom(fAutoStretch, fAutoShrink);
    // Auto-fit never goes below 1 %.
    if (z < 1) z = 1;
    SetZoomNoUpdate(z);
    UpdateVisibleArea();
    UpdateCoordinateTables();
    DoViewChange(1);
    // Both delay counts restart after an auto-fit zoom.
    fStable = fStable2 = 0;
  }

  if (!fBitmap->IsEmpty()) {
    fBitmapWidth = fBitmap->GetWidth();
    fBitmapHeight = fBitmap->GetHeight();
    // A channel of another size than the image (left over from a resize, or
    // replaced by a caller) is never drawn; it is replaced by an opaque one.
    if (TQXBitmap* a = fBitmap->GetAlphaChannelOpt()) {
      if (a->GetWidth() != fBitmapWidth || a->GetHeight() != fBitmapHeight)
        fBitmap->ReplaceAlphaChannel(TQXBitmap::CreateAsAlphaChannel(fBitmapWidth, fBitmapHeight, qxMemory));
    }
  }

  if (fHost && fHost->HandleAllocated() && IsParented()) {
    const int cw = ClientWidth(), ch = ClientHeight();
    int mx, my;
    GetMaxViewXY(mx, my);
    bool moved = false;
    // A shrunk range can leave the origin past its new maximum, so it is pulled back and listeners
    // are told.
    if (fViewX > mx) {
      DoViewChanging(0, mx);
      fViewX = mx;
      moved = true;
    }
    if (fViewY > my) {
      DoViewChanging(1, my);
      fViewY = my;
      moved = true;
    }
    if (moved) DoViewChange(0);
    try {
      if (fScrollBars == ssHorizontal || fScrollBars == ssBoth) SetupScrollBar(TQXScrollBarKind::sbHorizontal, mx);
      if (fScrollBars == ssVertical || fScrollBars == ssBoth) SetupScrollBar(TQXScrollBarKind::sbVertical, my);
    } catch (...) {
      // The platform's scroll-bar errors do not stop the update.
    }
    // Showing or hiding a bar changes the client size, so one nested pass recomputes the geometry.
    // The flag stops deeper nesting, and the reason is restored because the nested pass's guard
    // resets it.
    if ((ClientWidth() != cw || ClientHeight() != ch) && !fUpdateInsideUpdate) {
      Restore<bool> r(fUpdateInsideUpdate);
      fUpdateInsideUpdate = true;
      const TQXUpdateReason reason = fUpdateReason;
      fRunNestedPass = true;
      Update();
      fUpdateReason = reason;
    }
  }
  // Geometry is kept current also without a window, so PaintToEx and the
  // conversions work off screen (with the 50 x 50 area of an unparented view).
  UpdateExtents();
  UpdateVisibleArea();
  UpdateCoordinateTables();
  fUpdateBackBuffer = fFullUpdateRequest = true;
  // Only a parented view with a handle, not blocked and with invalidation enabled, asks the host
  // to repaint.
  if (IsParented() && fHost->HandleAllocated() && !fBlockPaint && fUpdateInvalidate) fHost->Invalidate(nullptr);
  DoUpdate();
}

void TQuorvexView::UpdateNoPaint() {
  // The Update runs fully but does not invalidate the window. The flag returns to its old value
  // afterwards.
  Restore<bool> r(fBlockPaint);
  fBlockPaint = true;
  Update();
}

void TQuorvexView::UnlockUpdate(bool update) {
  UnlockUpdateEx();
  // Update runs only when this unlock brought the count back to 0 and update is true.
  if (fUpdateLocked == 0 && update) Update();
}

int TQuorvexView::UnlockPaint() {
  if (fLockPaint > 0) --fLockPaint;
  // UnlockPaint brings the view up to date when the last lock goes; NPUnlockPaint below only
  // lowers the count.
  if (fLockPaint == 0) Update();
  return fLockPaint;
}

int TQuorvexView::NPUnlockPaint() {
  if (fLockPaint > 0) --fLockPaint;
  return fLockPaint;
}

void TQuorvexView::SetStable(bool stable) {
  if (!stable) {
    // fStable starts counting only for a delayed zoom filter at a zoom other than 100 %. fStable2
    // always restarts.
    if (fDelayZoomFilter && fZoomFilter != rfNone && (fZoomX != 100 || fZoomY != 100)) fStable = fDelayZoomTicks;
    fStable2 = fDelayAniSelTicks;
    return;
  }
  fStable2 = 0;
  // If a filter delay was pending, clearing it runs Update.
  if (fStable > 0) {
    fStable = 0;
    Update();
  }
}

// ---------------------------------------------------------------------------
// Events, messages

void TQuorvexView::DoViewChange(int change) {
  if (OnViewChange) OnViewChange(this, change);
}

void TQuorvexView::DoViewChanging(int change, double newValue) {
  if (OnViewChanging) OnViewChanging(this, change, newValue);
}

bool TQuorvexView::HandleMessage(uint32_t msg, intptr_t wParam, intptr_t) {
  // Returns whether the message was one of the view's own. Anything else is left to the caller.
  switch (msg) {
    case QXWM_IOUPDATE: Update(); return true;
    case QXWM_IOPROGRESS:
      if (OnProgress) OnProgress(this, int(wParam));
      return true;
    case QXWM_IOFINISHWORK:
      if (OnFinishWork) OnFinishWork(this);
      return true;
    default: return false;
  }
}

bool TQuorvexView::PostMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  // Without a host there is nowhere to post, and false says so.
  if (!fHost) return false;
  fHost->PostMessage(msg, wParam, lParam);
  return true;
}

void TQuorvexView::Resized() {
  // Resizes during an update are ignored, because DoUpdateWork already reruns for client-size
  // changes.
  if (fInsideUpdate) return;
  fUpdateReason = qxurComponentStuffChanged;
  Update();
}
