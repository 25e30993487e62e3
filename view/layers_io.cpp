// The view's side of the layers stream: layers to records and back, the
// load that reads everything before it changes anything, and the layers
// file through the front end.
#include "view/layers_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/global_settings.h"
#include "core/qx_exception.h"
#include "core/qx_round.h"
#include "io/file_formats.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "view/quorvex_view.h"
#include "view/resample.h"

using qx::Round;
using qx::Trunc;

namespace {

// Each font field goes into the record one to one; only the colour changes form, stored as its
// 32-bit integer value.
TQXLayerFontRecord FontRecord(const TQXLayerFont& f) {
  return TQXLayerFontRecord{f.Name, f.Charset, int32_t(f.Color), f.Height, f.Style};
}
// Starts from a default TQXLayerFont and overwrites all five fields, so no default value survives
// the conversion.
TQXLayerFont LayerFont(const TQXLayerFontRecord& f) {
  TQXLayerFont out;
  out.Name = f.Name;
  out.Charset = f.Charset;
  out.Color = TColor(f.Color);
  out.Height = f.Height;
  out.Style = f.Style;
  return out;
}

// Moves an image read from a stream into a layer's bitmap, keeping the
// bitmap object (layer 0's is the view's own).
void TakeImage(TQXBitmap& loaded, TQXBitmap& target) {
  // The black and white levels are read from the loaded image before SwitchTo and set on the
  // target afterwards, so the target ends with the loaded image's levels.
  const double black = loaded.GetBlackValue(), white = loaded.GetWhiteValue();
  loaded.SwitchTo(target);
  target.SetBlackValue(black);
  target.SetWhiteValue(white);
  // A freshly loaded image counts as unmodified.
  target.SetModified(false);
}

}  // namespace

// The record is filled from stored fields, not derived ones. Width and Height come from
// fResizedWidth/Height, so an image layer that was never resized writes 0. The position is
// truncated, so an fPosX of 12.9 is written as 12 and the fraction is lost.
void QXLayerToRecord(TQXLayer& l, TQXLayerRecord& r) {
  r.Kind = uint8_t(l.GetKind());
  std::memcpy(r.Guid, l.fGuid.Bytes, 16);
  r.Width = Round(l.fResizedWidth);
  r.Height = Round(l.fResizedHeight);
  r.Visible = l.fVisible;
  r.VisibleBox = l.fVisibleBox;
  r.Selectable = l.fSelectable;
  r.Transparency = l.fTransparency;
  r.Opacity = l.fOpacity;
  r.FillOpacity = l.fFillOpacity;
  r.X = Trunc(l.fPosX);
  r.Y = Trunc(l.fPosY);
  r.ClientAreaBox[0] = l.ClientAreaBox.Left;
  r.ClientAreaBox[1] = l.ClientAreaBox.Top;
  r.ClientAreaBox[2] = l.ClientAreaBox.Right;
  r.ClientAreaBox[3] = l.ClientAreaBox.Bottom;
  r.Cropped = l.fCropped;
  r.Locked = l.fLocked;
  r.Operation = uint8_t(l.fOperation);
  r.UserData = l.UserData;
  r.Name = l.fName;
  r.IsMask = l.fIsMask;
  r.MaskInverted = l.fMaskInverted;
  r.DrawOuter = l.fDrawOuter;
  r.Rotate = l.fRotate;
  r.RotateCenterX = l.fRotateCenterX;
  r.RotateCenterY = l.fRotateCenterY;
  r.AlphaEdgeFeathering = l.fAlphaEdgeFeathering;
  r.Selected = l.fSelected;
  r.GroupIndex = l.fGroupIndex;
  r.AspectRatioLocked = l.fAspectRatioLocked;
  r.AntiAlias = l.fAntiAlias;
  r.OriginalAspectRatio = l.fOriginalAspectRatio;
  r.Tag = l.fTag;
  r.BorderColor = int32_t(l.fBorderColor);
  r.BorderWidth = l.fBorderWidth;
  r.FillColor = int32_t(l.fFillColor);
  r.FillColor2 = int32_t(l.fFillColor2);
  r.FillGradient = uint8_t(l.fFillGradient);
  r.ShadowEnabled = l.SoftShadow.Enabled;
  r.ShadowRadius = l.SoftShadow.Radius;
  r.ShadowOffsetX = l.SoftShadow.OffsetX;
  r.ShadowOffsetY = l.SoftShadow.OffsetY;
  r.ShadowIntensity = l.SoftShadow.Intensity;
  // The record keeps the shadow colour in blue, green, red order.
  r.ShadowColor[0] = l.SoftShadow.ShadowColor.b;
  r.ShadowColor[1] = l.SoftShadow.ShadowColor.g;
  r.ShadowColor[2] = l.SoftShadow.ShadowColor.r;

  // Each kind class derives straight from TQXLayer, so at most one cast in this chain succeeds and
  // only that kind's fields are added. Kinds share record slots such as Shape, Text, Font,
  // AutoSize and the margins.
  if (auto* il = dynamic_cast<TQXImageLayer*>(&l)) {
    r.MagnifyEnabled = il->Magnify.Enabled;
    r.MagnifyRate = il->Magnify.Rate;
    r.MagnifyStyle = uint8_t(il->Magnify.Style);
    r.MagnifySource = uint8_t(il->Magnify.Source);
    r.ResampleFilter = uint8_t(il->fResampleFilter);
    r.UseResampleFilter = il->fUseResampleFilter;
    // The image reaches the record through the layer's bitmap, so that bitmap must still be in
    // place when the record is written; LayersSaveToStream writes each record right after filling
    // it.
    r.Image = il->Bitmap();
  } else if (auto* sl = dynamic_cast<TQXShapeLayer*>(&l)) {
    r.Shape = uint8_t(sl->fShape);
    r.ShapeModifier = sl->fShapeModifier;
  } else if (auto* ll = dynamic_cast<TQXLineLayer*>(&l)) {
    r.LineColor = int32_t(ll->fLineColor);
    r.LineWidth = ll->fLineWidth;
    r.LineFillColor = int32_t(ll->fLineFillColor);
    r.Font = FontRecord(ll->fLabelFont);
    r.Text = ll->fLabelText;
    r.Alignment = uint8_t(ll->fLabelAlignment);
    r.LabelPosition = uint8_t(ll->fLabelPosition);
    // A line layer stores its label shape in the same Shape slot that shape and text layers use
    // for their own shapes.
    r.Shape = uint8_t(ll->fLabelShape);
    r.ReadOnly = ll->fReadOnly;
    r.ShapeSize = ll->fShapeSize;
    r.StartShape = uint8_t(ll->fStartShape);
    r.EndShape = uint8_t(ll->fEndShape);
    // Only fLastLineLength is written; QXRecordToLayer rebuilds fLineLength from it.
    r.LastLineLength = ll->fLastLineLength;
    r.AutoSize = ll->fAutoSize;
    r.IsRuler = ll->fIsRuler;
    r.RulerUnits = uint8_t(ll->fRulerUnits);
    r.HorzMargin = ll->fLabelHorzMargin;
    r.VertMargin = ll->fLabelVertMargin;
    r.TextOverflow = uint8_t(ll->fTextOverflow);
  } else if (auto* pl = dynamic_cast<TQXPolylineLayer*>(&l)) {
    // Cleared first so the record holds only this layer's vertices, in the layer's own pixels.
    r.Points.clear();
    r.Points.reserve(pl->fPolyPoints.size());
    for (const auto& p : pl->fPolyPoints) r.Points.emplace_back(p.X, p.Y);
    r.PolylineClosed = pl->fPolylineClosed;
    r.AutoSize = pl->fAutoSize;
  } else if (auto* tl = dynamic_cast<TQXTextLayer*>(&l)) {
    r.Text = tl->fText;
    r.Shape = uint8_t(tl->fBorderShape);
    r.Font = FontRecord(tl->fFont);
    r.AutoSize = tl->fAutoSize;
    r.ReadOnly = tl->fReadOnly;
    r.Alignment = uint8_t(tl->fAlignment);
    r.Layout = uint8_t(tl->fLayout);
    r.WordWrap = tl->fWordWrap;
    r.HorzMargin = tl->fHorzMargin;
    r.VertMargin = tl->fVertMargin;
    r.TextOverflow = uint8_t(tl->fTextOverflow);
    r.IsRuler = tl->fIsRuler;
    r.RulerUnits = uint8_t(tl->fRulerUnits);
    r.BorderRotate = tl->fBorderRotate;
  } else if (auto* al = dynamic_cast<TQXAngleLayer*>(&l)) {
    r.Font = FontRecord(al->fLabelFont);
    r.Text = al->fLabelText;
    r.LabelDecimalPlaces = al->fLabelDecimalPlaces;
    r.AngleMode = uint8_t(al->fAngleMode);
    for (int i = 0; i < 3; ++i) {
      r.AnglePoints[i][0] = al->fPoints[i].X;
      r.AnglePoints[i][1] = al->fPoints[i].Y;
    }
    r.RealPosX = al->fRealPosX;
    r.RealPosY = al->fRealPosY;
    r.RealWidth = al->fRealWidth;
    r.RealHeight = al->fRealHeight;
    r.WasRotate = al->fWasRotate;
    r.Offset[0] = al->fOffset.Left;
    r.Offset[1] = al->fOffset.Top;
    r.Offset[2] = al->fOffset.Right;
    r.Offset[3] = al->fOffset.Bottom;
  }
}

// Every record field is taken as written, except those behind a TQXLayerRecordGates check. When
// the record's Version fails a gate, the layer keeps that field as it was: the constructor default
// for a new layer, or the previous value for a reused layer 0.
void QXRecordToLayer(TQXLayerRecord& r, TQXLayer& l) {
  using G = TQXLayerRecordGates;
  const int32_t v = r.Version;
  l.fLayerSize = r.Length;
  std::memcpy(l.fGuid.Bytes, r.Guid, 16);
  l.fResizedWidth = r.Width;
  l.fResizedHeight = r.Height;
  l.fVisible = r.Visible;
  l.fVisibleBox = r.VisibleBox;
  l.fSelectable = r.Selectable;
  l.fTransparency = r.Transparency;
  l.fOpacity = r.Opacity;
  if (G::FillOpacity(v)) l.fFillOpacity = r.FillOpacity;
  l.fPosX = r.X;
  l.fPosY = r.Y;
  l.ClientAreaBox = qx::TRect{r.ClientAreaBox[0], r.ClientAreaBox[1], r.ClientAreaBox[2], r.ClientAreaBox[3]};
  l.fCropped = r.Cropped;
  l.fLocked = r.Locked;
  l.fOperation = TQXRenderOperation(r.Operation);
  // The user data is moved, so the record's copy is no longer usable; each record is consumed
  // once.
  l.UserData = std::move(r.UserData);
  l.fName = r.Name;
  l.fIsMask = r.IsMask;
  if (G::MaskInverted(v)) l.fMaskInverted = r.MaskInverted;
  l.fDrawOuter = r.DrawOuter;
  l.fRotate = r.Rotate;
  l.fRotateCenterX = r.RotateCenterX;
  l.fRotateCenterY = r.RotateCenterY;
  l.fAlphaEdgeFeathering = r.AlphaEdgeFeathering;
  l.fSelected = r.Selected;
  l.fGroupIndex = r.GroupIndex;
  l.fAspectRatioLocked = r.AspectRatioLocked;
  l.fAntiAlias = r.AntiAlias;
  l.fOriginalAspectRatio = r.OriginalAspectRatio;
  if (G::Tag(v)) l.fTag = r.Tag;
  l.fBorderColor = TColor(r.BorderColor);
  l.fBorderWidth = r.BorderWidth;
  l.fFillColor = TColor(r.FillColor);
  l.fFillColor2 = TColor(r.FillColor2);
  l.fFillGradient = TQXLayerGradient(r.FillGradient);
  l.SoftShadow.Enabled = r.ShadowEnabled;
  l.SoftShadow.Radius = r.ShadowRadius;
  l.SoftShadow.OffsetX = r.ShadowOffsetX;
  l.SoftShadow.OffsetY = r.ShadowOffsetY;
  l.SoftShadow.Intensity = r.ShadowIntensity;
  l.SoftShadow.ShadowColor = TRGB{r.ShadowColor[0], r.ShadowColor[1], r.ShadowColor[2]};
  // Loaded layers start out modified, but the image branch below resets this flag, so only
  // non-image layers stay flagged.
  l.fModified = true;

  if (auto* il = dynamic_cast<TQXImageLayer*>(&l)) {
    il->Magnify.Enabled = r.MagnifyEnabled;
    il->Magnify.Rate = r.MagnifyRate;
    il->Magnify.Style = TQXMagnifyStyle(r.MagnifyStyle);
    il->Magnify.Source = TQXMagnifySource(r.MagnifySource);
    il->fResampleFilter = TResampleFilter(r.ResampleFilter);
    il->fUseResampleFilter = r.UseResampleFilter;
    // The decoded image replaces the pixels of the layer's existing bitmap only when both exist.
    // LoadedImage is released either way, so a record whose layer has no bitmap drops its image.
    if (r.LoadedImage && il->Bitmap()) TakeImage(*r.LoadedImage, *il->Bitmap());
    r.LoadedImage.reset();
    il->fModified = false;
    if (il->Bitmap()) il->Bitmap()->SetModified(false);
  } else if (auto* sl = dynamic_cast<TQXShapeLayer*>(&l)) {
    sl->fShape = TQXShape(r.Shape);
    sl->fShapeModifier = r.ShapeModifier;
  } else if (auto* ll = dynamic_cast<TQXLineLayer*>(&l)) {
    ll->fLineColor = TColor(r.LineColor);
    ll->fLineWidth = r.LineWidth;
    ll->fLineFillColor = TColor(r.LineFillColor);
    ll->fLabelFont = LayerFont(r.Font);
    ll->fLabelText = r.Text;
    ll->fLabelAlignment = TQXAlignment(r.Alignment);
    ll->fLabelPosition = TQXLineLabelPos(r.LabelPosition);
    ll->fLabelShape = TQXShape(r.Shape);
    ll->fReadOnly = r.ReadOnly;
    ll->fShapeSize = r.ShapeSize;
    ll->fStartShape = TQXLineEndShape(r.StartShape);
    ll->fEndShape = TQXLineEndShape(r.EndShape);
    ll->fLastLineLength = r.LastLineLength;
    // Versions that pass LineLastLength also restore the current length from the saved last
    // length; older versions leave fLineLength as it was.
    if (G::LineLastLength(v)) ll->fLineLength = r.LastLineLength;
    if (G::LineAutoSize(v)) ll->fAutoSize = r.AutoSize;
    if (G::LineRuler(v)) {
      ll->fIsRuler = r.IsRuler;
      ll->fRulerUnits = TQXUnits(r.RulerUnits);
    }
    if (G::LineMargins(v)) {
      ll->fLabelHorzMargin = r.HorzMargin;
      ll->fLabelVertMargin = r.VertMargin;
      ll->fTextOverflow = TQXTextOverflow(r.TextOverflow);
    }
  } else if (auto* pl = dynamic_cast<TQXPolylineLayer*>(&l)) {
    // Replaces the vertex list rather than adding to it.
    pl->fPolyPoints.clear();
    pl->fPolyPoints.reserve(r.Points.size());
    for (const auto& p : r.Points) pl->fPolyPoints.push_back(qx::TPoint{p.first, p.second});
    pl->fPolylineClosed = r.PolylineClosed;
    if (G::PolylineAutoSize(v)) pl->fAutoSize = r.AutoSize;
  } else if (auto* tl = dynamic_cast<TQXTextLayer*>(&l)) {
    tl->fText = r.Text;
    tl->fBorderShape = TQXShape(r.Shape);
    tl->fFont = LayerFont(r.Font);
    tl->fAutoSize = r.AutoSize;
    tl->fReadOnly = r.ReadOnly;
    tl->fAlignment = TQXAlignment(r.Alignment);
    tl->fLayout = TQXLayout(r.Layout);
    if (G::TextExtras(v)) {
      tl->fWordWrap = r.WordWrap;
      tl->fHorzMargin = r.HorzMargin;
      tl->fVertMargin = r.VertMargin;
      tl->fTextOverflow = TQXTextOverflow(r.TextOverflow);
      tl->fIsRuler = r.IsRuler;
      tl->fRulerUnits = TQXUnits(r.RulerUnits);
    }
    if (G::TextBorderRotate(v)) tl->fBorderRotate = r.BorderRotate;
  } else if (auto* al = dynamic_cast<TQXAngleLayer*>(&l)) {
    al->fLabelFont = LayerFont(r.Font);
    al->fLabelText = r.Text;
    al->fLabelDecimalPlaces = r.LabelDecimalPlaces;
    al->fAngleMode = TQXAngleMode(r.AngleMode);
    for (int i = 0; i < 3; ++i) al->fPoints[i] = qx::TPoint{r.AnglePoints[i][0], r.AnglePoints[i][1]};
    al->fRealPosX = r.RealPosX;
    al->fRealPosY = r.RealPosY;
    al->fRealWidth = r.RealWidth;
    al->fRealHeight = r.RealHeight;
    al->fWasRotate = r.WasRotate;
    al->fOffset = qx::TRect{r.Offset[0], r.Offset[1], r.Offset[2], r.Offset[3]};
  }
  // Update drops the cached drawing, so the next paint uses the fields just set.
  l.Update();
}

// ---------------------------------------------------------------------------
// The view's entries

bool TQuorvexView::LayersSaveToStream(qx::TQXStream& stream, int compressionFormat, bool selectedOnly,
                                      bool excludeLayer0, bool excludeImageLayers, bool saveThumbnail,
                                      TQXProgressEvent progressEvent, std::string* reason) {
  if (progressEvent) progressEvent(this, 0);
  std::vector<int> chosen;
  // Layers are chosen before anything is written, so the header count equals the number of
  // records. A layer is skipped if any one of the three filters applies to it.
  for (int i = 0; i < LayersCount(); ++i) {
    TQXLayer* l = Layer(i);
    if (selectedOnly && !l->fSelected) continue;
    if (excludeImageLayers && l->IsImageLayer()) continue;
    if (excludeLayer0 && i == 0) continue;
    chosen.push_back(i);
  }
  TQXLayersHeader h;
  h.Compression = compressionFormat;
  h.Count = int32_t(chosen.size());
  h.MaxLayerWidth = MaxLayerWidth();
  h.MaxLayerHeight = MaxLayerHeight();
  if (HasIO()) h.Description = fIO->Params().QXN_Description;
  // The header tells the reader whether the first record is layer 0; the flag follows
  // excludeLayer0 alone.
  h.Layer0Written = !excludeLayer0;

  std::unique_ptr<TQXBitmap> thumb;
  const int thumbSize = QXGlobalSettings().ThumbnailSize;
  // A thumbnail is made only when requested and when the configured size is at least 1; the layers
  // are first merged into a memory bitmap.
  if (saveThumbnail && thumbSize >= 1) {
    thumb = std::make_unique<TQXBitmap>();
    thumb->SetLocation(qxMemory);
    LayersSaveMergedTo(*thumb, thumbSize < 1000);
    const int w = thumb->GetWidth(), ht = thumb->GetHeight();
    // A merged picture under 5 pixels on either side gets no thumbnail, and the header is written
    // without one.
    if (w < 5 || ht < 5) {
      thumb.reset();
    } else if (std::min(w, ht) > thumbSize) {
      TQXResampleGeometry g;
      g.SrcWidth = w;
      g.SrcHeight = ht;
      g.DstWidth = w < ht ? thumbSize : std::max<int64_t>(1, Round(double(w) * thumbSize / ht));
      g.DstHeight = w < ht ? std::max<int64_t>(1, Round(double(ht) * thumbSize / w)) : thumbSize;
      g.OutWidth = int(g.DstWidth);
      g.OutHeight = int(g.DstHeight);
      thumb = QXResampleBitmap(*thumb, rfFastLinear, g);
    }
  }
  // A failed header write ends the save before any record is written.
  if (!QXWriteLayersHeader(stream, h, thumb.get(), reason)) return false;
  const int n = int(chosen.size());
  for (int k = 0; k < n; ++k) {
    const int i = chosen[size_t(k)];
    // Progress is based on the layer's index. With three layers all chosen, it reports 25, 50 and
    // 75.
    if (progressEvent) progressEvent(this, Round(double(i + 1) * 100 / (n + 1)));
    TQXLayerRecord r;
    QXLayerToRecord(*Layer(i), r);
    // fLayerSize is the record's size as it landed in the stream, measured from the positions
    // before and after the write, so it reflects compression.
    const int64_t start = stream.Position();
    // A failed record ends the save with false; records already written stay in the stream.
    if (!QXWriteLayerRecord(stream, r, false, compressionFormat, reason)) return false;
    Layer(i)->fLayerSize = int32_t(stream.Position() - start);
  }
  return true;
}

// This step only reads: it fills `parsed` and leaves the view untouched, which lets a load fail
// without half-replacing the layers.
bool TQuorvexView::LayersParseStream(qx::TQXStream& stream, bool append, TQXParsedLayers& parsed,
                                     TQXProgressEvent progressEvent) const {
  TQXLayersReadOptions o;
  o.Append = append;
  if (progressEvent) {
    // Progress for record i of count is Round(i * 100 / (count + 1)), so record 2 of 4 shows 40.
    // The const is cast away because the event takes a mutable view.
    o.OnRecord = [&](int i, int count) {
      progressEvent(const_cast<TQuorvexView*>(this), Round(double(i) * 100 / (count + 1)));
    };
    progressEvent(const_cast<TQuorvexView*>(this), 0);
  }
  return QXReadLayersStream(stream, parsed, o);
}

// Updates stay locked for the whole change. Records are cleared at the end, so a parse can be
// committed only once.
void TQuorvexView::LayersCommitParsed(TQXParsedLayers& parsed, bool append) {
  LockUpdate();
  const TQXLayersHeader& h = parsed.Header;
  if (HasIO()) {
    TIOParams& p = fIO->Params();
    p.QXN_Compression = h.Compression;
    p.QXN_LayerCount = h.Count;
    p.QXN_Version = h.Version;
    // Headers from version 7000 on carry the description and the largest layer size. For older
    // headers the description is cleared, and the size is taken from the view's bitmap once the
    // layers are in place.
    p.QXN_Description = h.Version >= 7000 ? h.Description : std::u16string();
    if (h.Version >= 7000) {
      p.Width = p.OriginalWidth = h.MaxLayerWidth;
      p.Height = p.OriginalHeight = h.MaxLayerHeight;
    }
  }
  // When replacing, every layer except layer 0 is removed, from the top down so the remaining
  // indices stay valid.
  if (!append)
    for (int i = LayersCount() - 1; i > 0; --i) LayersRemove(i);
  for (size_t k = 0; k < parsed.Records.size(); ++k) {
    TQXLayerRecord& r = parsed.Records[k];
    // The first record goes into the existing layer 0 only when replacing and only when the header
    // says layer 0 was written. Otherwise every record becomes a new layer of its recorded kind,
    // added on top.
    if (k == 0 && !append && h.Layer0Written) {
      QXRecordToLayer(r, *Layer(0));
      continue;
    }
    auto layer = TQXLayer::Create(this, TQXLayerKind(r.Kind));
    QXRecordToLayer(r, *layer);
    LayersAdd(std::move(layer));
  }
  if (h.Version < 7000 && HasIO()) {
    TIOParams& p = fIO->Params();
    p.Width = p.OriginalWidth = fBitmap->GetWidth();
    p.Height = p.OriginalHeight = fBitmap->GetHeight();
  }
  // A replace makes layer 0 current and deselects the others; layer 0 keeps whatever selection its
  // record gave it.
  if (!append) {
    fLayersCurrent = 0;
    for (int i = 1; i < LayersCount(); ++i) Layer(i)->fSelected = false;
  }
  parsed.Records.clear();
  UnlockUpdate();
}

bool TQuorvexView::LayersLoadFromStream(qx::TQXStream& stream, bool append, TQXProgressEvent progressEvent,
                                        std::string* reason) {
  TQXParsedLayers parsed;
  // Parsing completes before anything is committed, so on any failure the view is left as it was.
  if (!LayersParseStream(stream, append, parsed, progressEvent)) {
    if (reason) *reason = parsed.Reason;
    // Unsupported and corrupted streams throw, after reason has been filled; other failures just
    // return false.
    if (parsed.Error == TQXLayersError::Unsupported || parsed.Error == TQXLayersError::Corrupted)
      throw EQXException(parsed.Reason);
    return false;
  }
  LayersCommitParsed(parsed, append);
  if (reason) reason->clear();
  return true;
}

// ---------------------------------------------------------------------------
// The layers file through the front end

namespace {

// Never destroyed: views held by static objects withdraw during exit, after
// function-local statics of this file may already be gone.
std::mutex& ViewsLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<TQuorvexView*>& Views() {
  static auto* v = new std::vector<TQuorvexView*>;
  return *v;
}

bool Alive(TQuorvexView* view) {
  // Checks whether the view is still announced, under the same lock that announce and withdraw
  // take.
  std::lock_guard<std::mutex> l(ViewsLock());
  return std::find(Views().begin(), Views().end(), view) != Views().end();
}

bool ReadLayersFile(TQXReadRequest& request) {
  try {
    TQuorvexView* view = QXViewOfLink(request.View);
    // This is shared because the commit closure below keeps the parsed layers alive after this
    // function returns.
    auto parsed = std::make_shared<TQXParsedLayers>();
    TQXLayersReadOptions o;
    // A preview skips image decoding and returns once the parameters are set.
    o.DecodeImages = !request.Preview;
    if (!QXReadLayersStream(request.Stream, *parsed, o)) {
      request.Progress.Fail(parsed->Reason);
      return false;
    }
    const TQXLayersHeader& h = parsed->Header;
    request.Params.QXN_Compression = h.Compression;
    request.Params.QXN_LayerCount = h.Count;
    request.Params.QXN_Version = h.Version;
    // Unlike LayersCommitParsed, this takes the description and size from the header whatever its
    // version.
    request.Params.QXN_Description = h.Description;
    request.Params.Width = request.Params.OriginalWidth = h.MaxLayerWidth;
    request.Params.Height = request.Params.OriginalHeight = h.MaxLayerHeight;
    // The result is reported as 8 bits per sample and 3 samples per pixel.
    request.Params.BitsPerSample = 8;
    request.Params.SamplesPerPixel = 3;
    request.PageCount = 1;
    if (request.Preview) return true;

    if (view) {
      // Layer 0's image becomes the loaded bitmap, which the front end puts
      // into the view's own; the other layers follow when it does, on the
      // user-interface thread.
      TQXLayerRecord* first =
          !parsed->Records.empty() && h.Layer0Written ? &parsed->Records.front() : nullptr;
      // Layer 0's decoded image is moved into the request's bitmap and released from the record.
      // The later commit then finds no image for layer 0 and keeps the bitmap the front end put
      // there. Without a decoded layer 0, the view's current bitmap is assigned instead.
      if (first && first->LoadedImage) {
        first->LoadedImage->SwitchTo(request.Bitmap);
        first->LoadedImage.reset();
      } else {
        request.Bitmap.Assign(*view->GetBitmap());
      }
      // The view may be withdrawn before the front end runs this closure, so it commits only if
      // the view is still announced, and it always replaces rather than appends.
      request.OnCommit = [view, parsed] {
        if (Alive(view)) view->LayersCommitParsed(*parsed, false);
      };
      return true;
    }
    // Anything else gets the layers merged into one picture.
    TQuorvexView temporary;
    // With no view behind the link, a temporary view takes the layers, merges them all and hands
    // its bitmap to the request.
    temporary.LayersCommitParsed(*parsed, false);
    temporary.LayersMergeAll(true);
    temporary.GetBitmap()->SwitchTo(request.Bitmap);
    return true;
  } catch (const std::exception& e) {
    // Any exception thrown while reading or committing becomes a failure on the request's
    // progress.
    request.Progress.Fail(e.what());
    return false;
  }
}

bool WriteLayersFile(TQXWriteRequest& request) {
  TQuorvexView* view = QXViewOfLink(request.View);
  try {
    std::string why;
    bool ok;
    if (view) {
      // A view saves all of its layers, including layer 0 and image layers, with raw zlib
      // compression, a thumbnail and no progress reporting.
      ok = view->LayersSaveToStream(request.Stream, kQXLayersZlibRaw, false, false, false, true, nullptr, &why);
    } else {
      // A lone bitmap is a document of one layer.
      TQuorvexView temporary;
      // The bitmap is assigned to the temporary view's layer 0, so the saved document holds that
      // single layer.
      temporary.GetBitmap()->Assign(request.Bitmap);
      ok = temporary.LayersSaveToStream(request.Stream, kQXLayersZlibRaw, false, false, false, true, nullptr, &why);
    }
    if (!ok) request.Progress.Fail(why);
    return ok;
  } catch (const std::exception& e) {
    request.Progress.Fail(e.what());
    return false;
  }
}

// Recognition is left entirely to QXIsLayersStream.
bool TryLayersFile(qx::TQXStream& stream) { return QXIsLayersStream(stream); }

}  // namespace

void QXRegisterLayersFileFormat() {
  static std::once_flag once;
  // This runs once even when views are announced from several threads. If there is no layers entry
  // in the format table, no hooks are installed.
  std::call_once(once, [] {
    if (TQXFileFormatInfo* f = QXFindFileFormat(ioLayers)) {
      f->ReadFunction = &ReadLayersFile;
      f->WriteFunction = &WriteLayersFile;
      f->TryFunction = &TryLayersFile;
    }
  });
}

void QXViewAnnounce(TQuorvexView* view) {
  // The first announced view installs the file hooks, so the format is usable as soon as any view
  // exists.
  QXRegisterLayersFileFormat();
  std::lock_guard<std::mutex> l(ViewsLock());
  Views().push_back(view);
}

void QXViewWithdraw(TQuorvexView* view) {
  std::lock_guard<std::mutex> l(ViewsLock());
  auto& v = Views();
  // Removes every entry for the view, so a view that was announced twice is fully withdrawn.
  v.erase(std::remove(v.begin(), v.end(), view), v.end());
}

TQuorvexView* QXViewOfLink(TQXIOViewLink* link) {
  if (!link) return nullptr;
  std::lock_guard<std::mutex> l(ViewsLock());
  // Returns the first announced view whose attached IO link matches; views without IO are skipped,
  // and a null link matches none.
  for (TQuorvexView* v : Views())
    if (v->HasIO() && v->IO().GetAttachedQuorvex() == link) return v;
  return nullptr;
}
