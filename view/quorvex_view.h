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
#include <span>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "io/io_view_link.h"
#include "io/progress.h"
#include "bitmap/bitmap.h"
#include "view/coord_tables.h"
#include "view/layers.h"
#include "view/render.h"
#include "view/view_host.h"
#include "view/view_input.h"
#include "view/view_selection.h"

class TIOParams;
class TQuorvexIO;
struct TQXParsedLayers;
class TQuorvexView;
namespace qx {
class TQXCanvas;
class TQXStream;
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

// What an undo step records (the image-processing undo shares the list
// with the vector layer's objects in the shared undo mode).
enum TQXUndoSource : uint8_t {
  qxuUnknown,
  qxuImage,
  qxuSelection,
  qxuObject,
  qxuLayer,
  qxuFullLayer,
  qxuObjectsAndLayers,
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
  // ---- layers (view_layers.cpp) -------------------------------------------
  // Layer 0 is the image layer on the view's bitmap, from construction to
  // destruction: nothing removes it.
  int LayersCount() const { return int(fLayers.size()); }
  // Null outside 0 .. LayersCount - 1.
  TQXLayer* Layer(int index) const;
  TQXImageLayer* ImageLayer() const;
  int GetLayersCurrent() const { return fLayersCurrent; }
  // Values outside the list are ignored.
  virtual void SetLayersCurrent(int value);
  TQXLayer* CurrentLayer() const { return Layer(fLayersCurrent); }
  // Appends a layer of the kind over (posX, posY, width, height) of the
  // bitmap; an image layer shows srcBitmap (copied with doCopyBitmap, else
  // taken over), or a new bitmap of width x height filled with Background.
  // The new layer becomes current (and, with selLayer, the only selected
  // one). Returns its index.
  int LayersAddEx(TQXLayerKind kind, double posX, double posY, double width, double height,
                  TQXBitmap* srcBitmap = nullptr, bool doCopyBitmap = true, bool doSaveUndo = false,
                  bool assignDefaults = true, bool selLayer = false);
  int LayersAdd(TQXLayerKind kind = qxlkImage) { return LayersAddEx(kind, 0, 0, -1, -1); }
  // Appends a layer made elsewhere (the layers stream); it becomes current.
  int LayersAdd(std::unique_ptr<TQXLayer> layer);
  // Frees layer lyrIndex; index 0 and indexes outside the list are ignored.
  // With swapBackgroundProps nothing differs here (no layer editing).
  void LayersRemoveEx(int lyrIndex, bool saveUndo, bool callLayerNotify, bool swapBackgroundProps);
  // The overridable removal (the vector layer drops the layer's objects first).
  virtual void LayersRemove(int lyrIndex, bool swapBackgroundProps = false);
  // Removes every layer but 0; with clearLayer0 layer 0 also returns to its
  // defaults (box hidden, locked, at (0, 0), not resized) and its image is cleared.
  void LayersClear(bool clearLayer0);
  // Moves layer `from` to index `to` (layer 0 stays first).
  void LayersMove(int from, int to);
  // The rectangle enclosing layer 0 (unless excludeLayer0) and the other
  // layers (only selected ones with selOnly); cropped layers are first cut
  // to layer 0's rectangle.
  TQXRectangle LayersRect(bool selOnly, bool excludeLayer0) const;
  int MaxLayerWidth() const { return LayersRect(false, false).width; }
  int MaxLayerHeight() const { return LayersRect(false, false).height; }
  // Every layer is cut to layer 0's rectangle.
  bool GetLayersCropped() const { return fLayersCropped; }
  void SetLayersCropped(bool v);
  // Draws all layers into destination at zoom 100 with the top-left corner
  // of LayersRect at (0, 0); with adjustBitmap destination first takes that
  // size (new area filled with Background).
  void LayersDrawTo(TQXBitmap& destination, bool adjustBitmap);
  // Merges every layer into layer 0 (nothing with a single layer). With
  // alphaCompositing the result keeps an alpha channel where nothing
  // covered it; otherwise it lies over Background.
  void LayersMergeAll(bool alphaCompositing);
  // The alpha-composited merge of all layers into destination; the view is
  // left as it is.
  void LayersSaveMergedTo(TQXBitmap& destination, bool fastOutput = false);
  // ---- layers stream (layers_io.cpp) ---------------------------------------
  // Writes the layer list as a layers stream at the stream's position (it
  // must be seekable). compressionFormat: -1 the raw block through zlib, -2
  // the raw block as it is, or a file format code of the front end (1 is
  // written as 8, PNG). False, with the reason, when a write failed.
  bool LayersSaveToStream(qx::TQXStream& stream, int compressionFormat, bool selectedOnly = false,
                          bool excludeLayer0 = false, bool excludeImageLayers = false, bool saveThumbnail = false,
                          TQXProgressEvent progressEvent = nullptr, std::string* reason = nullptr);
  // Reads a layers stream: without append it replaces every layer (layer 0
  // in place, when the stream has it), with append it adds the stream's
  // layers on top. The whole stream is read before anything changes: a
  // stream that fails leaves the view as it was and returns false (the
  // reason in `reason`); a record from newer software or of a version no
  // software wrote raises EQXException with its fixed message, the view
  // unchanged.
  bool LayersLoadFromStream(qx::TQXStream& stream, bool append = false, TQXProgressEvent progressEvent = nullptr,
                            std::string* reason = nullptr);
  // The two halves of a load, for callers that read more than the layers
  // before committing (the "all" stream): Parse changes nothing; Commit
  // puts what Parse read into the view, and sets the front end's
  // parameters when the view has one.
  bool LayersParseStream(qx::TQXStream& stream, bool append, TQXParsedLayers& parsed,
                         TQXProgressEvent progressEvent = nullptr) const;
  void LayersCommitParsed(TQXParsedLayers& parsed, bool append);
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
  // Counts the calls of Update and UpdateRect, locked or not: a picture kept
  // from one frame to the next is current while the count has not moved.
  uint64_t GetChangeStamp() const { return fChangeStamp; }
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
  // The filter frames are drawn with now: none while a press with
  // DelayZoomFilter lasts.
  TResampleFilter GetActualZoomFilter() const { return fZoomFilterDelayed ? rfNone : fZoomFilter; }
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
  virtual void TimerTick(int id);
  // The client size changed.
  void Resized();


  // ---- pixel selection (view/view_selection.cpp) ---------------------------
  // Bitmap pixels of the image (layer 0). The shapes take their corners as
  // pixels (inclusive); mode says how they meet what is selected already.
  // A selection made before the image changed size no longer counts.
  bool GetSelected() const {
    return !fSel.Mask.IsEmpty() && fSel.Mask.Width() == fBitmap->GetWidth() &&
           fSel.Mask.Height() == fBitmap->GetHeight();
  }
  const TQXMask& GetSelectionMask() const { return fSel.Mask; }
  // The selection's bounding rectangle, inclusive (0, 0, -1, -1 when none).
  int SelX1() const { return fSel.Mask.X1(); }
  int SelY1() const { return fSel.Mask.Y1(); }
  int SelX2() const { return fSel.Mask.X2(); }
  int SelY2() const { return fSel.Mask.Y2(); }
  bool IsPointInsideSelection(int x, int y) const { return fSel.Mask.IsPointInside(x, y); }
  void Select(int x1, int y1, int x2, int y2, TQXSelectionMode mode = qxsmReplace);
  void SelectEllipse(int x1, int y1, int x2, int y2, TQXSelectionMode mode = qxsmReplace);
  void SelectPolygon(std::span<const qx::TPoint> points, TQXSelectionMode mode = qxsmReplace);
  // The colour region around (x, y) within MagicWandTolerance; the number
  // of pixels it holds, -1 when the point lies outside the image.
  int64_t SelectMagicWand(int x, int y, TQXSelectionMode mode = qxsmReplace);
  int GetMagicWandTolerance() const { return fMagicWandTolerance; }
  void SetMagicWandTolerance(int v) { fMagicWandTolerance = v; }
  // Clears the selection and any polygon being drawn.
  void DeSelect();
  // The selected polygons (separator X = kQXPolySelSeparator) and whether
  // one is still being drawn.
  const std::vector<qx::TPoint>& GetPolySelPoints() const { return fSel.Points; }
  bool GetPolySelDrawing() const { return fSel.Drawing; }
  // The image's pixels over the selection's bounding rectangle into dest
  // (same pixel format); with fillBackground, pixels outside the selection
  // take Background. False, dest untouched, without a selection.
  bool CopySelectionToBitmap(TQXBitmap& dest, bool fillBackground);
  // Every outline of the selection (see QXTraceMaskOutlines).
  std::vector<qx::TPoint> TraceSelectionOutlines() const { return QXTraceMaskOutlines(fSel.Mask); }
  // The selection's marching ants and the shape being drawn, on the window.
  void PaintSelectionOverlay(qx::TQXCanvas& canvas);
  // Where the marching ants stand (0 .. kQXAntsPeriod - 1).
  int GetAntsPhase() const { return fSel.AntsPhase; }
  // The pointer moved over a selected pixel (client coordinates).
  std::function<void(TQuorvexView* sender, TShiftState shift, int x, int y)> OnMouseInSel;
  TNotifyEvent OnSelectionChange;

  // ---- mouse and keyboard (view/view_input.cpp) ----------------------------
  // The window delivers its input here, in client pixels. A subclass that
  // overrides a handler calls the view's first (the view keeps the anchors
  // the subclass reads). Events named On... fire first, as the platform's
  // own handling would.
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  // A left double click, before the MouseDown that carries ssDouble.
  virtual void DblClick();
  // The wheel message: delta in wheel units (positive = away from the
  // user). Partial deltas of high-resolution wheels and touchpads add up
  // until they make a whole notch; a zero delta (horizontal scrolling) does
  // nothing. Returns false when the message did nothing here.
  virtual bool MouseWheel(TShiftState shift, int delta, int x, int y);
  // One wheel step at client point (x, y); only the sign of wheelDelta counts.
  virtual void MouseWheelAction(int wheelDelta, int x, int y, bool ctrlDown);
  // Asked before a key goes to KeyDown: true when the view claims it (the
  // arrow keys scroll here).
  virtual bool WantSpecialKey(uint16_t key, TShiftState shift);
  virtual void KeyDown(uint16_t& key, TShiftState shift);
  virtual void KeyUp(uint16_t& key, TShiftState shift);
  virtual void KeyPress(char16_t& key);
  // A key message as the window receives it: WantSpecialKey, KeyDown, then
  // OnVirtualKey. Key up: KeyUp, then OnVirtualKey.
  void KeyDownMessage(uint16_t& key, TShiftState shift);
  void KeyUpMessage(uint16_t& key, TShiftState shift);
  virtual void MouseEnter();
  virtual void MouseLeave();
  // The window gained or lost the focus: it repaints.
  virtual void FocusChanged(bool focused);
  // One arrow-key step of 1 pixel, 10 with Shift: moves (with Ctrl resizes)
  // the selected layers when a layer above the image is current, otherwise
  // scrolls the view.
  virtual void ProcessArrowKey(uint16_t key, TShiftState shift);
  // The auto-scroll step while dragging: when the pointer is past the image
  // area, the view scrolls by the overshoot and the anchors follow. While
  // the pointer stays out and a button is held, a timer repeats the step
  // (re-delivering the pointer as a move) until the button is released, the
  // pointer comes back or the view reaches its limit.
  void AutoScrollToMouse();
  bool GetMouseMoveScrolling() const { return fMouseMoveScrolling; }
  bool AutoScrollRunning() const { return fAutoScrollTimer; }
  // Moves the move anchors (fMMove, fPred, fPredL) by -dx, -dy.
  virtual void ShiftMouseAnchors(int dx, int dy);

  // Anchors, in client pixels (see the fields below).
  int MouseDownX() const { return fMouseDownX; }
  int MouseDownY() const { return fMouseDownY; }
  int HSX0() const { return fHSX0; }
  int HSY0() const { return fHSY0; }
  int HSX1() const { return fHSX1; }
  int HSY1() const { return fHSY1; }
  int HSVX1() const { return fHSVX1; }
  int HSVY1() const { return fHSVY1; }
  int MMoveX() const { return fMMoveX; }
  int MMoveY() const { return fMMoveY; }
  int PredX() const { return fPredX; }
  int PredY() const { return fPredY; }
  int PredLX() const { return fPredLX; }
  int PredLY() const { return fPredLY; }
  int LastMouseMoveX() const { return fLastMouseMoveX; }
  int LastMouseMoveY() const { return fLastMouseMoveY; }
  // The press point in bitmap pixels (fHSX0, fHSY0 converted).
  int MouseDownBmpX() { return XScr2Bmp(fHSX0); }
  int MouseDownBmpY() { return YScr2Bmp(fHSY0); }

  // Interaction sets. The setters are virtual: a subclass with modes of its
  // own clears them when the view takes a mode.
  TQXMouseInteract GetMouseInteractGeneral() const { return fMsInteractGeneral; }
  virtual void SetMouseInteractGeneral(TQXMouseInteract value);
  TQXMouseInteractLayers GetMouseInteractLayers() const { return fMsInteractLayers; }
  virtual void SetMouseInteractLayers(TQXMouseInteractLayers value);

  TQXMouseWheelParams& MouseWheelParams() { return fMouseWheelParams; }
  void SetMouseWheelParams(const TQXMouseWheelParams& value) { fMouseWheelParams = value; }
  double GetMouseScrollRate() const { return fMouseScrollRate; }
  void SetMouseScrollRate(double value) { fMouseScrollRate = value; }
  TQXShiftLock GetShiftKeyLock() const { return fShiftKeyLock; }
  void SetShiftKeyLock(TQXShiftLock value) { fShiftKeyLock = value; }
  bool GetEnableShiftKey() const { return fEnableShiftKey; }
  void SetEnableShiftKey(bool value) { fEnableShiftKey = value; }
  TQXSelectionOptions GetSelectionOptions() const { return fSelectionOptions; }
  void SetSelectionOptions(TQXSelectionOptions value) { fSelectionOptions = value; }
  TQXLayerOptions GetLayerOptions() const { return fLayerOptions; }
  void SetLayerOptions(TQXLayerOptions value) { fLayerOptions = value; }

  // Cursors. Cursor is what the view shows when no interaction shows its
  // own; SetTempCursor shows an interaction cursor (with alsoScreen also as
  // the global cursor, so it stays while the mouse is captured) and
  // RestoreCursor goes back to Cursor.
  TCursor GetCursor() const { return fLCursor; }
  void SetCursor(TCursor value);
  void SetTempCursor(TCursor cursor, bool alsoScreen);
  void RestoreCursor();
  // The cursor the control shows now.
  TCursor GetCurrentCursor() const { return fCursor; }
  bool GetAutoCursors() const { return fAutoCursors; }
  void SetAutoCursors(bool value) { fAutoCursors = value; }
  TQXCursorShape GetZoneCursor() const { return fZoneCursor; }
  void SetZoneCursor(TQXCursorShape value);
  // Above 9999: width = value div 10000, height = value mod 10000.
  int GetZoneCursorSize() const;
  void SetZoneCursorSize(int value);

  using TZoomEvent = std::function<void(TQuorvexView* sender, double& newZoom)>;
  using TSpecialKeyEvent =
      std::function<void(TQuorvexView* sender, uint16_t charCode, TShiftState shift, bool& handled)>;
  using TVirtualKeyEvent =
      std::function<void(TQuorvexView* sender, uint32_t virtualKey, uint32_t keyData, bool keyDown)>;
  using TSetCursorEvent = std::function<void(TQuorvexView* sender, TCursor& cursor)>;
  using TMouseEvent =
      std::function<void(TQuorvexView* sender, TMouseButton button, TShiftState shift, int x, int y)>;
  using TMouseMoveEvent = std::function<void(TQuorvexView* sender, TShiftState shift, int x, int y)>;
  using TMouseWheelEvent =
      std::function<void(TQuorvexView* sender, TShiftState shift, int wheelDelta, int x, int y, bool& handled)>;
  using TMouseWheelUpDownEvent =
      std::function<void(TQuorvexView* sender, TShiftState shift, int x, int y, bool& handled)>;
  using TKeyEvent = std::function<void(TQuorvexView* sender, uint16_t& key, TShiftState shift)>;
  using TKeyPressEvent = std::function<void(TQuorvexView* sender, char16_t& key)>;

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
  TZoomEvent OnZoomIn;
  TZoomEvent OnZoomOut;
  TSpecialKeyEvent OnSpecialKey;
  TVirtualKeyEvent OnVirtualKey;
  TSetCursorEvent OnSetCursor;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TMouseWheelEvent OnMouseWheel;
  TMouseWheelUpDownEvent OnMouseWheelDown;
  TMouseWheelUpDownEvent OnMouseWheelUp;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  // An undo step was saved (the vector layer fires it with qxuObject after
  // each snapshot of its objects).
  using TQXSaveUndoEvent = std::function<void(TQuorvexView* sender, TQXUndoSource source)>;
  TQXSaveUndoEvent OnSaveUndo;
  // The image-processing component's undo list, when one is attached:
  // records one step of the given source. The vector layer's shared undo
  // mode and merging the layers by code go through it; without it they
  // record nothing.
  std::function<void(TQXUndoSource source)> RecordUndoStep;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnDblClick;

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
  // The front end's resolution changed (a load, or its DpiX/DpiY setters);
  // the vector layer's measures follow it here.
  virtual void DpiChanged() {}

  bool UpdateLayersRect();
  virtual void UpdateExtents();
  virtual void UpdateVisibleArea();
  virtual void UpdateCoordinateTables();
  int SnapViewX(int v);
  int SnapViewY(int v);

  // Input state a subclass may need besides the accessors.
  // The client rectangle the current layer was drawn in.
  virtual qx::TRect CurrentLayerClientBox();
  // The press point clamped to CurrentLayerClientBox widened by one pixel
  // right and bottom (how fHSX1, fHSY1 and the move anchors are clamped).
  void ClampToLayerBox(int& x, int& y);
  // Modifier tests: the key held, or its lock in ShiftKeyLock.
  bool ShiftHeld(TShiftState shift) const;
  bool CtrlHeld(TShiftState shift) const;
  bool CanScroll();
  // One of the image-selection modes is in MouseInteractGeneral.
  bool InSelectionMode() const;
  // The selection modes' share of the mouse and key handlers.
  void SelectionMouseDown(TMouseButton button, TShiftState shift, int x, int y);
  void SelectionMouseMove(TShiftState shift, int x, int y, bool captured);
  void SelectionMouseUp(TMouseButton button, TShiftState shift, int x, int y);
  bool SelectionKeyDown(uint16_t key);

 private:
  // TQXIOViewLink: what the front end needs of the view.
  TQXBitmap* IOBitmap() override { return fBitmap.get(); }
  void IOPost(uint32_t message, std::function<void()> task) override;
  void IOUpdate() override;
  void IOClearModified() override;
  void IODpiChanged() override { DpiChanged(); }
  void DoUpdateWork();
  void SetupScrollBar(TQXScrollBarKind bar, int maxView);
  bool DoScroll(bool horiz, TQXScrollCommand command, int position);
  void SetOneZoomNoUpdate(bool xAxis, double v);
  void ZoomAxes(bool x, bool y, double v);
  void SetOneView(bool horiz, int v);
  void TimerStep();
  void DrawBackground(TQXBitmap& bmp, const qx::TRect* updRect, bool firstLayerOpaqueCover);
  void PaintRectInner(const qx::TRect& rc);
  // Shared by SetAutoShrink and SetAutoStretch: flag is one of the two.
  void SetAutoFitFlag(bool& flag, bool v);
  void AutoScrollTick();
  void StopAutoScroll();
  // Runs the ants' timer exactly while there is a selection to mark.
  void UpdateAntsTimer();
  void StopAntsTimer();
  void AntsTick();
  void ScrollDragTo(int x, int y);
  void ClickZoom(TMouseButton button, int x, int y);
  void MovingScroll(int x, int y);
  void RemoveSelectedLayers();
  void MoveSelectedLayersByKey(uint16_t key, int step, bool sizing);
  void LayerShortcut(uint16_t& key, TShiftState shift);
  void SelectOnlyLayer(int index);
  void RestackSelectedLayers(bool up, bool toEnd);
  // Layers (view_layers.cpp): the render rectangles of layer `index` in the
  // current frame (false when it shows nothing), and one layer's drawing
  // with its mask.
  bool LayerRenderParams(int index, TQXRenderParams& p);
  void PaintLayer(int index, TQXBitmap& bmp, const TQXRenderParams& p);

  TQXViewHost* fHost = nullptr;
  int fWidth = 105, fHeight = 105;  // without a host

  std::unique_ptr<TQXBitmap> fBitmap;
  std::vector<std::unique_ptr<TQXLayer>> fLayers;
  int fLayersCurrent = 0;
  bool fLayersCropped = false;
  std::unique_ptr<TQXBitmap> fBackBuffer;
  uint64_t fChangeStamp = 0;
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

  // ---- input ----
  // Anchors, client pixels. fMouseDownX/Y: the last press as received;
  // fHSX0/Y0: the press clamped into the image area [fOffX, fOffX + fExtX];
  // fHSX1/Y1: the press clamped to the current layer's box; fHSVX1/Y1: the
  // view origin at the press; fMMove and fPred: the last pointer clamped
  // like fHSX1; fPredL: the last pointer as received.
  int fMouseDownX = 0, fMouseDownY = 0;
  int fHSX0 = 0, fHSY0 = 0, fHSX1 = 0, fHSY1 = 0, fHSVX1 = 0, fHSVY1 = 0;
  int fMMoveX = 0, fMMoveY = 0, fPredX = 0, fPredY = 0, fPredLX = 0, fPredLY = 0;
  int fLastMouseMoveX = 0, fLastMouseMoveY = 0;
  bool fMouseMoveScrolling = false;
  bool fAutoScrollTimer = false;
  bool fAutoScrollMoved = false;
  bool fScrollDragging = false;  // a miScroll drag showing the hand
  int fWheelRest = 0;            // wheel units short of a whole notch

  TCursor fCursor = crQXCross, fLCursor = crQXCross;
  TCursor fWasScreenCursor = -1;
  bool fFirstTimeSetCursor = true;
  bool fAutoCursors = false;
  TQXCursorShape fZoneCursor = qxcsDefault, fCurrZoneCursor = qxcsDefault;
  qx::TPoint fZoneCursorSize{50, 50}, fCurrZoneCursorSize{50, 50};

  TQXMouseInteract fMsInteractGeneral;
  TQXMouseInteractLayers fMsInteractLayers;
  TQXMouseWheelParams fMouseWheelParams{qxmwZoom};
  double fMouseScrollRate = 1.0;
  TQXShiftLock fShiftKeyLock;
  bool fEnableShiftKey = true;
  TQXSelectionOptions fSelectionOptions = kQXDefaultSelectionOptions;
  TQXLayerOptions fLayerOptions = kQXDefaultLayerOptions;
  TQXViewSelection fSel;
  int fMagicWandTolerance = 16;
  TQXSelectionMode SelectionModeOf(TShiftState shift) const;
  void SelectionChanged();
  void FinishSelectionPolygon();
  void EnsureSelectionMaskSize();
  // The filter in force while a press with DelayZoomFilter lasts.
  bool fZoomFilterDelayed = false;
};
