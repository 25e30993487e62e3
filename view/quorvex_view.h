// TQuorvexView: the zoomable, scrollable image view. It owns its bitmap as
// layer 0, relates client pixels to bitmap pixels (zoom, view origin,
// centring, scroll bars, coordinate tables) and composes each frame into a
// back buffer that is then copied to the window.
//
// The window itself is reached through a TQXViewHost (view/view_host.h): the
// windowed control implements it, and so does the window-less
// TQXOffscreenHost. Without a host the view is "not parented": the image area
// is taken as 50 x 50 and nothing is painted, but PaintToEx still composes.
//
// Zoom is a double percentage (100 = one client pixel per bitmap pixel). The
// view origin ViewX/ViewY is in zoomed pixels. Where a formula rounds, Round
// is to nearest with ties to even and Trunc is toward zero (core/qx_round.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/geometry.h"
#include "io/io_view_link.h"
#include "view/bitmap/bitmap.h"
#include "view/coord_tables.h"
#include "view/layers.h"
#include "view/render.h"
#include "view/view_host.h"

class TIOParams;
class TQuorvexIO;
class TQuorvexView;
namespace qx {
class TQXCanvas;
}

enum TQXUpdateReason : uint8_t {
  qxurDefault,
  qxurScrolled,
  qxurZoomed,
  qxurSelectionChanged,
  qxurComponentStuffChanged,
  qxurImageEdited,
  qxurIO,
};

enum TQXHAlign : uint8_t { qxhLeft, qxhCenter, qxhRight };
enum TQXVAlign : uint8_t { qxvTop, qxvCenter, qxvBottom };
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TQXScrollCommand : uint8_t {
  qxscPosition,
  qxscBottom,
  qxscTop,
  qxscLineDown,
  qxscLineUp,
  qxscPageDown,
  qxscPageUp,
};

enum TQXDisplayOption : uint8_t {
  qxdoDisableAutoFitWhenZoom = 1,
  qxdoMaintainAROnZoomSelect = 2,
  qxdoPaintWhenOffScreen = 4,
};
using TQXDisplayOptions = uint8_t;  // a set of TQXDisplayOption

enum TQXBackgroundStyle : uint8_t {
  qxbsSolid,
  qxbsHorizontal,
  qxbsVertical,
  qxbsFDiagonal,
  qxbsBDiagonal,
  qxbsCross,
  qxbsDiagCross,
  qxbsChessboard,
  qxbsDiagonals,
  qxbsCropped,
  qxbsCropShadow,
  qxbsGradient,
  qxbsSoftShadow,
  qxbsPhotoLike,
  qxbsBlurredImage,
};


// Measurement units; the ordinals are stored in files.
enum TQXUnits : uint8_t {
  qxuPixels = 0,
  qxuInches = 1,
  qxuKM = 2,
  qxuMeters = 3,
  qxuCentimeters = 4,
  qxuMillimeters = 5,
  qxuMicrons = 6,
  qxuNanometers = 7,
  qxuFeet = 8,
  qxuYards = 9,
  qxuMiles = 10,
};

struct TQXRectangle {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const TQXRectangle&, const TQXRectangle&) = default;
};

// Per-bar scrolling steps: LineStep and PageStep in bitmap pixels (-1: one
// pixel, one image area); Tracking: the image follows the dragged thumb.
struct TQXScrollBarParams {
  int LineStep = -1;
  int PageStep = -1;
  bool Tracking = true;
};

// Window messages the input/output front end posts from its worker threads.
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t QX_WM_UPDATE = WM_USER + 7000;    // run Update
constexpr uint32_t QX_WM_PROGRESS = WM_USER + 7003;  // wParam = percentage
constexpr uint32_t QX_WM_FINISHWORK = WM_USER + 7004;

// The largest zoomed image side, in pixels, a zoom may produce. Past it the
// client <-> bitmap arithmetic would leave 32-bit integers.
constexpr int64_t kQXMaxZoomedSize = int64_t(1) << 30;

// Id of the view's 210 ms timer that restores full quality after a scroll.
constexpr int kQXStableTimerId = 1;
constexpr int kQXStableTimerInterval = 210;

class TQuorvexView : private TQXIOViewLink {
 public:
  using TNotifyEvent = std::function<void(TQuorvexView* sender)>;
  using TViewChangingEvent = std::function<void(TQuorvexView* sender, int change, double newValue)>;
  using TViewChangeEvent = std::function<void(TQuorvexView* sender, int change)>;
  using TImageChangeEvent = std::function<void(TQuorvexView* sender, int changeSource)>;
  using TDrawBackgroundEvent =
      std::function<void(TQuorvexView* sender, TQXBitmap& dest, const qx::TRect& rc, bool& handled)>;
  using TDrawLayerEvent = std::function<void(TQuorvexView* sender, TQXBitmap& dest, int layerIndex)>;
  using TProgressEvent = std::function<void(TQuorvexView* sender, int per)>;

  TQuorvexView();
  virtual ~TQuorvexView();
  TQuorvexView(const TQuorvexView&) = delete;
  TQuorvexView& operator=(const TQuorvexView&) = delete;

  // ---- the window ----------------------------------------------------------
  // The host is not owned. Installing one runs Update.
  void SetHost(TQXViewHost* host);
  TQXViewHost* Host() const { return fHost; }
  bool IsParented() const;
  // Outer size of the control (105 x 105 until a host gives its own).
  int Width() const;
  int Height() const;
  int ClientWidth() const;
  int ClientHeight() const;
  int ImageAreaWidth() const;
  int ImageAreaHeight() const;

  // ---- image and layers ---------------------------------------------------
  // The image shown (layer 0).
  TQXBitmap* GetBitmap() { return fBitmap.get(); }
  TQXBitmap* GetQXBitmap() { return fBitmap.get(); }
  TQXBitmap* GetAlphaChannel();
  bool HasAlphaChannel() const;
  // Drops the alpha channel (merged over Background when merge), then Update.
  virtual void RemoveAlphaChannel(bool merge);
  int LayersCount() const { return int(fLayers.size()); }
  TQXLayer* Layer(int index) const;
  TQXImageLayer* ImageLayer() const;
  // Width and height of the image rectangle (layer 0's).
  int MaxLayerWidth() const { return fLayersRect.width; }
  int MaxLayerHeight() const { return fLayersRect.height; }
  // True when the bitmap is empty or smaller than 2 pixels both ways.
  bool IsEmpty() const;
  // Fills the image with Background, drops its alpha channel, Update, ImageChange(2).
  void Clear();
  // Back to a 1 x 1 image, cleared.
  void Blank();
  bool GetImageSet() const { return fImageSet; }
  bool GetModified() const { return fModified; }
  void SetModified(bool value) { fModified = value; }
  // Marks the image changed (0 = loaded, 2 = assigned or cleared) and tells
  // whoever listens.
  virtual void ImageChange(int changeSource);

  // ---- input/output --------------------------------------------------------
  // The view's front end, created on the first request and bound to the
  // view's bitmap; loads end in the view's Update and ImageChange(0), and its
  // progress and finish events reach the view's OnProgress and OnFinishWork.
  TQuorvexIO& IO();
  bool HasIO() const { return fIO != nullptr; }
  // Tasks the front end posted while the view had no window; run on the
  // user-interface thread. Returns how many ran.
  int RunPostedTasks();

  // ---- resolution and scale -----------------------------------------------
  // The resolution lives in the front end's parameters.
  TIOParams& Params();
  int GetDpiX();
  int GetDpiY();
  virtual void SetDpiX(int value);
  virtual void SetDpiY(int value);
  virtual void SetDPI(int dpiX, int dpiY);
  double GetScaleX() const { return fScaleX; }
  double GetScaleY() const { return fScaleY; }
  void SetScaleX(double value);
  void SetScaleY(double value);
  void SetScale(int pixels, double value, TQXUnits units) { SetScale(pixels, value, pixels, value, units); }
  void SetScale(int pixelsX, double valueX, int pixelsY, double valueY, TQXUnits units);

  // ---- zoom and view origin -----------------------------------------------
  double GetZoom() const { return fZoomX; }
  double GetZoomX() const { return fZoomX; }
  double GetZoomY() const { return fZoomY; }
  // Values that are not finite, <= 0, or that would make a zoomed side pass
  // kQXMaxZoomedSize are ignored (after the changing notification).
  void SetZoom(double v);
  void SetZoomX(double v);
  void SetZoomY(double v);
  virtual void SetZoomNoUpdate(double v);
  virtual void SetZoomXNoUpdate(double v);
  virtual void SetZoomYNoUpdate(double v);
  // Whether v is a zoom the view accepts for its current image.
  bool IsValidZoom(double v, bool xAxis, bool yAxis) const;
  void ZoomAt(int x, int y, double zoomVal, bool center);

  int GetViewX() const { return fViewX; }
  int GetViewY() const { return fViewY; }
  void SetViewX(int v);
  void SetViewY(int v);
  void SetViewXY(int x, int y);
  void GetMinViewXY(int& mx, int& my) const;
  void GetMaxViewXY(int& mx, int& my);

  TQXHAlign GetImageHorizAlignment() const { return fImageHorizAlignment; }
  TQXVAlign GetImageVertAlignment() const { return fImageVertAlignment; }
  void SetImageHorizAlignment(TQXHAlign v);
  void SetImageVertAlignment(TQXVAlign v);
  bool GetCenter() const { return fImageHorizAlignment == qxhCenter && fImageVertAlignment == qxvCenter; }
  void SetCenter(bool v);

  // ---- conversions --------------------------------------------------------
  // Client <-> bitmap. currentLayer = true asks the current layer's own
  // conversion; with only the image layer that is the same mapping.
  int XScr2Bmp(int x, bool currentLayer = false);
  int YScr2Bmp(int y, bool currentLayer = false);
  int XBmp2Scr(int x, bool currentLayer = false);
  int YBmp2Scr(int y, bool currentLayer = false);
  void GetRenderRectangles(int& xDst, int& yDst, int& dxDst, int& dyDst, int& xSrc, int& ySrc,
                           int& dxSrc, int& dySrc);

  int GetOffsetX() const { return fOffX; }
  int GetOffsetY() const { return fOffY; }
  int GetExtentX() const { return fExtX; }
  int GetExtentY() const { return fExtY; }
  int GetZoomedWidth() const { return fZZWW; }
  int GetZoomedHeight() const { return fZZHH; }

  // ---- scroll bars --------------------------------------------------------
  TScrollStyle GetScrollBars() const { return fScrollBars; }
  virtual void SetScrollBars(TScrollStyle v);
  bool GetScrollBarsAlwaysVisible() const { return fScrollBarsAlwaysVisible; }
  void SetScrollBarsAlwaysVisible(bool v);
  TQXScrollBarParams& HScrollBarParams() { return fHScrollBarParams; }
  TQXScrollBarParams& VScrollBarParams() { return fVScrollBarParams; }
  double GetRXScroll() const { return fRXScroll; }
  double GetRYScroll() const { return fRYScroll; }
  bool DoHorizScroll(TQXScrollCommand command, int position);
  bool DoVertScroll(TQXScrollCommand command, int position);
  // A scroll-bar message from the window: command, and for thumb messages
  // the 16-bit thumb position (`thumbTrack` while dragging).
  void ScrollMessage(TQXScrollBarKind bar, TQXScrollCommand command, int thumbPos = 0,
                     bool thumbTrack = false, bool endScroll = false);

  // ---- fit ----------------------------------------------------------------
  void Fit(bool stretchSmall = true);
  double GetIdealZoom();
  void GetIdealZoom(double& x, double& y);
  double GetAutoFitZoom(bool autoStretch, bool autoShrink);
  void GetFitMargins(int& left, int& top, int& right, int& bottom, bool useBorderX, bool useBorderY);
  bool GetAutoShrink() const { return fAutoShrink; }
  bool GetAutoStretch() const { return fAutoStretch; }
  void SetAutoShrink(bool v);
  void SetAutoStretch(bool v);
  bool GetAutoFit() const { return fAutoShrink && fAutoStretch; }
  void SetAutoFit(bool v);
  TQXDisplayOptions GetDisplayOptions() const { return fDisplayOptions; }
  void SetDisplayOptions(TQXDisplayOptions v) { fDisplayOptions = v; }

  // ---- update and locks ---------------------------------------------------
  // Recomputes geometry and repaints, unless updates are locked.
  virtual void Update();
  void UpdateNoPaint();
  void LockUpdate() { ++fUpdateLocked; }
  // Unlocking the last lock runs Update when `update` is true.
  void UnlockUpdate(bool update = true);
  void UnlockUpdateEx() {
    if (fUpdateLocked > 0) --fUpdateLocked;
  }
  int GetLockUpdateCount() const { return fUpdateLocked; }
  virtual void LockPaint() { ++fLockPaint; }
  // Decrements; Update at 0. Returns the new count.
  virtual int UnlockPaint();
  // Decrements only.
  virtual int NPUnlockPaint();
  int GetLockPaintCount() const { return fLockPaint; }
  TQXUpdateReason GetUpdateReason() const { return fUpdateReason; }
  void SetUpdateReason(TQXUpdateReason r) { fUpdateReason = r; }
  // A scroll or zoom started (false) or ended (true): full quality waits.
  void SetStable(bool stable);
  int GetStable() const { return fStable; }
  int GetStable2() const { return fStable2; }

  // ---- painting -----------------------------------------------------------
  // The window's paint entry: composes when needed and blits the clip.
  virtual void Paint();
  // Makes the back buffer current for rc and blits rc to the window.
  void PaintRect(const qx::TRect& rc);
  // Composes a frame of the current view into bmp (any bitmap of the client
  // size). updRect limits the work (half-open); null = everything.
  virtual void PaintToEx(TQXBitmap& bmp, const qx::TRect* updRect, bool drawBackground, bool drawGadgets);
  // PaintToEx with background and gadgets.
  void PaintTo(TQXBitmap& bmp) { PaintToEx(bmp, nullptr, true, true); }
  // Marks the back buffer stale and invalidates rclip; with updateNow the
  // window paints at once.
  void UpdateRect(const qx::TRect& rclip, bool updateNow);
  TQXBitmap& BackBuffer() { return *fBackBuffer; }
  // Drawn on the window after every paint, over the frame: figures that
  // follow the mouse without changing the frame (rubber bands).
  virtual void PaintOverlay(qx::TQXCanvas& /*canvas*/) {}

  TColor GetBackground() const { return fBackground; }
  virtual void SetBackground(TColor v);
  TQXBackgroundStyle GetBackgroundStyle() const { return fBackgroundStyle; }
  void SetBackgroundStyle(TQXBackgroundStyle v);
  TColor GetGradientEndColor() const { return fGradientEndColor; }
  void SetGradientEndColor(TColor v);
  int GetChessboardSize() const { return fChessboardSize; }
  void SetChessboardSize(int v);
  // Paints the background style over (0, 0, width, height) of bmp.
  void DrawBackgroundTo(TQXBitmap& bmp, const qx::TRect* clip);

  TResampleFilter GetZoomFilter() const { return fZoomFilter; }
  void SetZoomFilter(TResampleFilter v);
  bool GetDelayZoomFilter() const { return fDelayZoomFilter; }
  void SetDelayZoomFilter(bool v) { fDelayZoomFilter = v; }
  bool GetEnableAlphaChannel() const { return fEnableAlphaChannel; }
  void SetEnableAlphaChannel(bool v);
  int GetMinBitmapSize() const { return fMinBitmapSize; }
  void SetMinBitmapSize(int v);

  // ---- messages and timers from the host ----------------------------------
  // A message posted to the window (QX_WM_*); true when handled.
  bool HandleMessage(uint32_t msg, intptr_t wParam, intptr_t lParam);
  // Posts a message to the view's window; any thread. False without a host.
  bool PostMessage(uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);
  void TimerTick(int id);
  // The client size changed.
  void Resized();

  // ---- events -------------------------------------------------------------
  TViewChangingEvent OnViewChanging;  // 0 = ViewX, 1 = ViewY, 2 = zoom, before
  TViewChangeEvent OnViewChange;      // 0 = moved, 1 = zoomed, after
  TNotifyEvent OnImageChange;
  TImageChangeEvent OnImageChangeEx;
  TDrawBackgroundEvent OnDrawBackground;
  TDrawLayerEvent OnDrawLayer;
  TNotifyEvent OnDrawBackBuffer;
  TNotifyEvent OnPaint;
  TProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

 protected:
  // Called right after layer `layerIndex` is drawn into bmp; the vector
  // layer draws the objects anchored to that layer here.
  virtual void AfterDrawLayer(int layerIndex, TQXBitmap& bmp, const qx::TRect* updRect);
  // Called after all layers are drawn into bmp (the vector layer's objects).
  virtual void AfterDrawLayers(TQXBitmap& bmp, const qx::TRect* updRect, bool drawBackground,
                               bool drawGadgets);
  virtual void DoViewChange(int change);
  virtual void DoViewChanging(int change, double newValue);
  // What Update does last, once the locks allow it.
  virtual void DoUpdate() {}

  bool UpdateLayersRect();
  virtual void UpdateExtents();
  virtual void UpdateVisibleArea();
  virtual void UpdateCoordinateTables();
  int SnapViewX(int v);
  int SnapViewY(int v);

 private:
  // TQXIOViewLink: what the front end needs of the view.
  TQXBitmap* IOBitmap() override { return fBitmap.get(); }
  void IOPost(uint32_t message, std::function<void()> task) override;
  void IOUpdate() override;
  void IOClearModified() override;
  void DoUpdateWork();
  void SetupScrollBar(TQXScrollBarKind bar, int maxView);
  bool DoScroll(bool horiz, TQXScrollCommand command, int position);
  void SetOneZoomNoUpdate(bool xAxis, double v);
  void ZoomAxes(bool x, bool y, double v);
  void SetOneView(bool horiz, int v);
  void TimerStep();
  void DrawBackground(TQXBitmap& bmp, const qx::TRect* updRect, bool firstLayerOpaqueCover);
  void PaintRectInner(const qx::TRect& rc);

  TQXViewHost* fHost = nullptr;
  int fWidth = 105, fHeight = 105;  // without a host

  std::unique_ptr<TQXBitmap> fBitmap;
  std::vector<std::unique_ptr<TQXLayer>> fLayers;
  std::unique_ptr<TQXBitmap> fBackBuffer;
  std::unique_ptr<TQuorvexIO> fIO;  // after the bitmap: goes first
  std::mutex fTaskLock;
  std::vector<std::function<void()>> fTasks;  // posted without a window

  TQXUpdateReason fUpdateReason = qxurDefault;
  TColor fBackground = clBtnFace;
  TQXBackgroundStyle fBackgroundStyle = qxbsSolid;
  TColor fGradientEndColor = clBtnShadow;
  int fChessboardSize = 16;
  bool fGradientEndColorSet = false;
  bool fBackgroundHandled = false;

  double fZoomX = 100, fZoomY = 100;
  double fZoomD100X = 1, fZoomD100Y = 1, f100DZoomX = 1, f100DZoomY = 1;
  int fViewX = 0, fViewY = 0;
  TQXRectangle fLayersRect{0, 0, 1, 1};
  int fZZWW = 0, fZZHH = 0;
  int fExtX = 0, fExtY = 0;
  int fOffX = 0, fOffY = 0;
  int fo1x = 0, fo1y = 0, fo2x = 0, fo2y = 0, frx = 0, fry = 0;
  TQXHAlign fImageHorizAlignment = qxhCenter;
  TQXVAlign fImageVertAlignment = qxvCenter;
  double fRXScroll = 1, fRYScroll = 1;
  TScrollStyle fScrollBars = ssBoth;
  bool fHScrollBarVisible = false, fVScrollBarVisible = false;
  bool fScrollBarsAlwaysVisible = false;
  TQXScrollBarParams fHScrollBarParams, fVScrollBarParams;

  int fLockPaint = 0;
  int fUpdateLocked = 0;
  bool fUpdateBackBuffer = true;
  bool fFullUpdateRequest = true;
  bool fInsideUpdate = false;
  bool fUpdateInsideUpdate = false;
  bool fBlockPaint = false;
  bool fUpdateInvalidate = true;
  bool fRunNestedPass = false;  // the next Update is the settling pass
  bool fUpdateAgain = false;    // Update was asked for during Update
  bool fInsidePaint = false;
  bool fPaintRequestedInsidePaint = false;

  bool fAutoShrink = false, fAutoStretch = false, fTempDisableAutoFit = false;
  TQXDisplayOptions fDisplayOptions = qxdoMaintainAROnZoomSelect;

  // Coordinate tables and the windows into them.
  TQXCoordTable fXTable, fYTable;
  const int* fXScr2Bmp = nullptr;
  const int* fYScr2Bmp = nullptr;
  const int* fXBmp2Scr = nullptr;
  const int* fYBmp2Scr = nullptr;
  int fXSnap = 0, fYSnap = 0;  // SnapViewX/Y of the origin the windows were set for
  int fXScr2BmpSize = 0, fYScr2BmpSize = 0, fXBmp2ScrSize = 0, fYBmp2ScrSize = 0;
  double fLutLastZoomX = -1, fLutLastZoomY = -1;
  int fLutLastFRX = -1, fLutLastFRY = -1, fLutLastMaxLayerWidth = -1, fLutLastMaxLayerHeight = -1;

  int fStable = 0, fStable2 = 0, fDelayZoomTicks = 4, fDelayAniSelTicks = 2;
  bool fTimerRunning = false;
  TResampleFilter fZoomFilter = rfNone;
  bool fDelayZoomFilter = false;
  bool fEnableAlphaChannel = true;
  int fMinBitmapSize = 2;

  bool fImageSet = false, fModified = false;
  int fBitmapWidth = 0, fBitmapHeight = 0;
  double fScaleX = 1, fScaleY = 1;
};
