// The view's picture as an ordered list of layers: layer 0, always the image
// layer on the view's own bitmap, is drawn first and every other layer lies
// over it. A layer has a kind, a place and size in the view's bitmap pixels,
// and the appearance the view honours when it paints it (visibility,
// transparency, opacity, blend operation, mask).
//
// The stored fields keep their record names (fPosX, fTransparency ...): the
// layers stream reads and writes them one by one. What is derived from them
// (PosX, Width, the conversions) goes through member functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "view/layer_types.h"
#include "view/render.h"

class TQXBitmap;
class TQuorvexView;

// A font as layers keep it: name, character set, colour, height, style set
// (bold 1, italic 2, underline 4, strikeout 8).
struct TQXLayerFont {
  std::u16string Name = u"Arial";
  uint8_t Charset = 1;  // the default character set
  TColor Color = clBlack;
  int32_t Height = -13;
  uint8_t Style = 0;
  friend bool operator==(const TQXLayerFont&, const TQXLayerFont&) = default;
};

// A 16-byte identifier, newly generated for every layer created.
struct TQXGuid {
  uint8_t Bytes[16] = {};
  static TQXGuid New();
  friend bool operator==(const TQXGuid&, const TQXGuid&) = default;
};

class TQXLayer {
 public:
  TQXLayer(TQuorvexView* owner, TQXLayerKind kind);
  virtual ~TQXLayer();
  TQXLayer(const TQXLayer&) = delete;
  TQXLayer& operator=(const TQXLayer&) = delete;

  // A new layer of the kind (an image layer gets a bitmap of its own).
  static std::unique_ptr<TQXLayer> Create(TQuorvexView* owner, TQXLayerKind kind);

  TQuorvexView* GetOwner() const { return fOwner; }
  void SetOwner(TQuorvexView* owner) { fOwner = owner; }
  TQXLayerKind GetKind() const { return fKind; }
  bool IsImageLayer() const { return fKind == qxlkImage; }

  // ---- geometry, in bitmap pixels of the view ------------------------------
  // Trunc of the stored position (an angle layer: its real position less the
  // label offset).
  virtual int PosX() const;
  virtual int PosY() const;
  // Shown size: max(1, Round(resized size)); an image layer that was never
  // resized shows its bitmap's size.
  virtual int Width() const;
  virtual int Height() const;
  // The size of what the layer holds (an image layer: its bitmap's).
  virtual int OriginalWidth() const { return Width(); }
  virtual int OriginalHeight() const { return Height(); }
  void SetPos(double x, double y) {
    fPosX = x;
    fPosY = y;
  }
  // Places the layer over (x, y, width, height) of the view's bitmap.
  void SetRect(double x, double y, double width, double height);
  // The layer's rectangle (PosX, PosY, PosX + Width, PosY + Height).
  qx::TRect Rect() const;

  // Client <-> layer pixels through the owner's conversions. 0 when the
  // layer has no owner or (to client) no size.
  int ConvXScr2Bmp(int x) const;
  int ConvYScr2Bmp(int y) const;
  int ConvXBmp2Scr(int x) const;
  int ConvYBmp2Scr(int y) const;

  // ---- content ------------------------------------------------------------
  // Copies the common fields (not the owner, kind or GUID); descendants copy
  // theirs when the source is of their kind.
  virtual void Assign(const TQXLayer& source);
  // The pixels the layer shows at its original size: an image layer's
  // bitmap; other kinds draw into a cache kept until Update. Null when there
  // is nothing to show.
  virtual TQXBitmap* ContentBitmap();
  // A copy of what the layer shows, createWidth x createHeight (-1 = the
  // layer's Width / Height), 24-bit, with an alpha channel when enableAlpha.
  // useDisplayAR fits the copy in that size keeping the layer's aspect ratio.
  virtual void CopyToBitmap(TQXBitmap& dest, int createWidth, int createHeight, bool enableAlpha,
                            bool useDisplayAR);
  // Draws the layer into dst; `p` holds its destination and source
  // rectangles. The layer's transparency, opacity and operation apply.
  virtual void PaintTo(TQXBitmap& dst, const TQXRenderParams& p);
  // Drops cached drawing state (the view calls it from Update).
  virtual void Update();

  // ---- stored fields --------------------------------------------------------
  TQXGuid fGuid;
  std::u16string fName;
  int32_t fTag = 0;
  int32_t fGroupIndex = 0;

  double fPosX = 0, fPosY = 0;
  double fResizedWidth = 0, fResizedHeight = 0;  // 0 (image layers) = the bitmap's size
  double fRotate = 0;
  double fRotateCenterX = 0.5, fRotateCenterY = 0.5;
  double fOriginalAspectRatio = 1.0;
  bool fAspectRatioLocked = false;
  qx::TRect ClientAreaBox;       // client pixels where the layer was last drawn
  TQXDrawingInfo fDrawingInfo;   // rectangles of the last drawing

  bool fVisible = true;
  bool fVisibleBox = true;
  bool fSelectable = true;
  bool fLocked = false;
  bool fSelected = false;
  bool fCropped = false;
  bool fDrawOuter = false;
  bool fAntiAlias = true;
  int32_t fTransparency = 255;  // 255 = opaque; painting clamps to 0..255
  double fOpacity = 1.0;        // painting clamps to 0..1 (NaN = 0)
  double fFillOpacity = 1.0;
  TQXRenderOperation fOperation = qxlNormal;
  // A mask layer is not drawn: its gray level (alpha included) limits how
  // much of the layer right below it shows (255 = all); inverted, the reverse.
  bool fIsMask = false;
  bool fMaskInverted = false;
  int32_t fAlphaEdgeFeathering = 0;
  TColor fBorderColor = clBlack;
  int32_t fBorderWidth = 0;
  TColor fFillColor = clWhite;
  TColor fFillColor2 = clNone;
  TQXLayerGradient fFillGradient = grdNone;
  TQXVSoftShadow SoftShadow;

  // The layer's user data: exactly UserData.size() bytes.
  std::vector<uint8_t> UserData;
  int32_t GetUserDataLen() const { return int32_t(UserData.size()); }

  int32_t fLayerSize = 0;  // bytes of the record last written or read
  bool fModified = false;

 protected:
  // Cache of a non-image layer's drawing (see ContentBitmap).
  std::unique_ptr<TQXBitmap> fCache;
  // Draws the layer's own content into a fresh 24-bit bitmap with alpha of
  // OriginalWidth x OriginalHeight; nothing by default.
  virtual void DrawContent(TQXBitmap& target);

 private:
  TQuorvexView* fOwner;
  TQXLayerKind fKind;
};

class TQXImageLayer : public TQXLayer {
 public:
  // Over a bitmap owned elsewhere (layer 0: the view's), or, with a null
  // bitmap, over a new bitmap of its own.
  explicit TQXImageLayer(TQuorvexView* owner, TQXBitmap* bitmap = nullptr);
  ~TQXImageLayer() override;

  int Width() const override;
  int Height() const override;
  int OriginalWidth() const override;
  int OriginalHeight() const override;
  void Assign(const TQXLayer& source) override;
  TQXBitmap* ContentBitmap() override { return fBitmap; }

  TQXBitmap* Bitmap() const { return fBitmap; }
  // Shows another bitmap; with freeOnDestroy the layer takes it over.
  void SetBitmap(TQXBitmap* bitmap, bool freeOnDestroy = false);
  bool GetFreeBitmapOnDestroy() const { return fFreeBitmapOnDestroy; }

  TQXLayerMagnification Magnify;
  TResampleFilter fResampleFilter = rfNone;
  bool fUseResampleFilter = false;

 private:
  TQXBitmap* fBitmap = nullptr;
  bool fFreeBitmapOnDestroy = false;
};

class TQXShapeLayer : public TQXLayer {
 public:
  explicit TQXShapeLayer(TQuorvexView* owner) : TQXLayer(owner, qxlkShape) {}
  void Assign(const TQXLayer& source) override;
  TQXShape fShape = qxsRectangle;
  int32_t fShapeModifier = 0;

 protected:
  void DrawContent(TQXBitmap& target) override;
};

class TQXLineLayer : public TQXLayer {
 public:
  explicit TQXLineLayer(TQuorvexView* owner) : TQXLayer(owner, qxlkLine) {}
  void Assign(const TQXLayer& source) override;
  TColor fLineColor = clRed;
  int32_t fLineWidth = 3;
  TColor fLineFillColor = clWhite;
  TQXLayerFont fLabelFont;
  std::u16string fLabelText;
  TQXAlignment fLabelAlignment = qxjCenter;
  TQXLineLabelPos fLabelPosition = qxlpHide;
  TQXShape fLabelShape = qxsRectangle;
  bool fReadOnly = false;
  int32_t fShapeSize = 20;
  TQXLineEndShape fStartShape = qxesNone, fEndShape = qxesNone;
  double fLineLength = 0, fLastLineLength = 0;
  bool fAutoSize = true;
  bool fIsRuler = false;
  TQXUnits fRulerUnits = qxuPixels;
  double fLabelHorzMargin = 0, fLabelVertMargin = 0;
  TQXTextOverflow fTextOverflow = qxoTruncate;

 protected:
  void DrawContent(TQXBitmap& target) override;
};

class TQXPolylineLayer : public TQXLayer {
 public:
  explicit TQXPolylineLayer(TQuorvexView* owner) : TQXLayer(owner, qxlkPolyline) {}
  void Assign(const TQXLayer& source) override;
  // Vertices in the layer's own pixels (0 .. OriginalWidth, 0 .. OriginalHeight).
  std::vector<qx::TPoint> fPolyPoints;
  bool fPolylineClosed = false;
  bool fAutoSize = true;

 protected:
  void DrawContent(TQXBitmap& target) override;
};

class TQXTextLayer : public TQXLayer {
 public:
  explicit TQXTextLayer(TQuorvexView* owner) : TQXLayer(owner, qxlkText) {}
  void Assign(const TQXLayer& source) override;
  std::u16string fText;
  TQXShape fBorderShape = qxsRectangle;
  TQXLayerFont fFont;
  bool fAutoSize = false;
  bool fReadOnly = false;
  TQXAlignment fAlignment = qxjLeft;
  TQXLayout fLayout = qxlTop;
  bool fWordWrap = true;
  double fHorzMargin = 0, fVertMargin = 0;
  TQXTextOverflow fTextOverflow = qxoTruncate;
  bool fIsRuler = false;
  TQXUnits fRulerUnits = qxuPixels;
  double fBorderRotate = 0;

 protected:
  void DrawContent(TQXBitmap& target) override;
};

class TQXAngleLayer : public TQXLayer {
 public:
  explicit TQXAngleLayer(TQuorvexView* owner) : TQXLayer(owner, qxlkAngle) {}
  void Assign(const TQXLayer& source) override;
  int PosX() const override;
  int PosY() const override;
  int Width() const override;
  int Height() const override;
  TQXLayerFont fLabelFont;
  std::u16string fLabelText;
  int32_t fLabelDecimalPlaces = 1;
  TQXAngleMode fAngleMode = qxaNormal;
  qx::TPoint fPoints[3] = {};  // in the layer's own pixels
  double fRealPosX = 0, fRealPosY = 0, fRealWidth = 0, fRealHeight = 0;
  double fWasRotate = 0;
  qx::TRect fOffset;  // room the label takes around the three points

 protected:
  void DrawContent(TQXBitmap& target) override;
};
