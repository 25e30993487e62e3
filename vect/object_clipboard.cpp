// Cut, copy and paste of objects through the clipboard: the "QUORVEX VECT"
// block of vect/clipboard_block.h for objects, a plain image as a new image
// object.
#include <algorithm>
#include <chrono>
#include <thread>

#include "bitmap/bitmap.h"
#include "core/qx_exception.h"
#include "io/quorvex_io.h"
#include "platform/clipboard.h"
#include "vect/clipboard_block.h"
#include "vect/object_persistence.h"
#include "vect/object_undo.h"
#include "vect/quorvex_vect.h"

namespace {

// The clipboard may be held by another program for a moment: 10 tries,
// 20 ms apart.
template <class F>
auto WithClipboard(F&& f) -> decltype(f()) {
  for (int attempt = 0;; ++attempt) {
    auto result = f();
    if (result || attempt == 9) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int32_t Shifted(int32_t v, int32_t d) {
  return int32_t(std::clamp<int64_t>(int64_t(v) + d, INT32_MIN, INT32_MAX));
}

// The pasted image as a bitmap: 24-bit, with an alpha channel when any
// pixel is not opaque.
std::unique_ptr<TQXBitmap> BitmapOfImage(const qx::TQXClipboardImage& image) {
  const int w = image.Width, h = image.Height;
  if (w <= 0 || h <= 0 || image.Pixels.size() < size_t(w) * size_t(h) * 4) return nullptr;
  auto bmp = std::make_unique<TQXBitmap>();
  if (!bmp->Allocate(w, h, qx24RGB)) return nullptr;
  bool translucent = false;
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = image.Pixels.data() + size_t(y) * size_t(w) * 4;
    auto* dst = static_cast<uint8_t*>(bmp->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = src[4 * x];
      dst[3 * x + 1] = src[4 * x + 1];
      dst[3 * x + 2] = src[4 * x + 2];
      translucent |= src[4 * x + 3] != 255;
    }
  }
  if (translucent) {
    TQXBitmap* alpha = bmp->GetAlphaChannel();
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = image.Pixels.data() + size_t(y) * size_t(w) * 4;
      auto* dst = static_cast<uint8_t*>(alpha->GetScanLine(y));
      for (int x = 0; x < w; ++x) dst[x] = src[4 * x + 3];
    }
  }
  return bmp;
}

}  // namespace

bool TQuorvexVect::ObjCopyToClipboard() {
  // With nothing selected there is nothing to copy, and what the clipboard
  // holds stays there.
  if (fSelObj.empty()) return false;
  std::vector<TQXVClipboardObject> objects;
  objects.reserve(fSelObj.size());
  for (int32_t h : fSelObj) {
    if (!IsObjectAlive(h)) continue;
    const TQXVObject& o = fObjHeap[size_t(h)];
    TQXVClipboardObject& c = objects.emplace_back();
    QXVObjectToRecord(o, h, c.Record);
    // A plug-in object's data has no length: no other program can read
    // past it, so it does not travel (the block reader refuses them).
    if (c.Record.HasPlugin) {
      objects.pop_back();
      continue;
    }
    if (QXVClipboardCarriesBitmap(c.Record) && fBitmaps.Get(o.BitmapIdx))
      c.Png = EncodedSlot(o.BitmapIdx)->Png;
  }
  if (objects.empty()) return false;
  qx::TQXClipboardData data;
  QXVWriteClipboardBlock(objects, data.Formats[kQXVClipboardFormat]);
  return WithClipboard([&] { return qx::Clipboard().SetData(data); });
}

bool TQuorvexVect::ObjCutToClipboard() {
  // The objects go only once they are safely on the clipboard.
  if (!ObjCopyToClipboard()) return false;
  ObjAutoSaveUndo();
  TAutoUndoSuspension batch(*this);
  RemoveObject(-9);
  return true;
}

bool TQuorvexVect::ObjIsClipboardAvailable(bool bIncludeImages) {
  qx::TQXClipboard& cb = qx::Clipboard();
  return cb.HasFormat(kQXVClipboardFormat) || (bIncludeImages && cb.HasImage());
}

bool TQuorvexVect::ObjPasteFromClipboard(int32_t OffsetX, int32_t OffsetY) {
  fObjectsError.clear();
  qx::TQXClipboard& cb = qx::Clipboard();
  const bool offsets = OffsetX != -1 && OffsetY != -1;
  if (cb.HasFormat(kQXVClipboardFormat)) {
    const std::optional<std::vector<uint8_t>> block = WithClipboard([&] { return cb.GetBytes(kQXVClipboardFormat); });
    if (!block) {
      fObjectsError = "the clipboard cannot be read";
      return false;
    }
    // Everything is read and decoded before the layer changes: a block that
    // fails anywhere leaves the selection and the objects as they were.
    std::vector<TQXVClipboardObject> objects;
    if (!QXVReadClipboardBlock(block->data(), block->size(), objects, fObjectsError)) return false;
    if (objects.empty()) return false;
    std::vector<std::unique_ptr<TQXBitmap>> bitmaps(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
      if (objects[i].Png.empty()) continue;
      auto bmp = std::make_unique<TQXBitmap>();
      TQuorvexIO io(bmp.get());
      qx::TQXMemoryStream png(objects[i].Png.data(), objects[i].Png.size());
      if (!io.LoadFromStreamPNG(png)) {
        const std::string why = io.LastError();
        fObjectsError = "the image of object " + std::to_string(i) + " on the clipboard cannot be read" +
                        (why.empty() ? "" : ": " + why);
        return false;
      }
      bitmaps[i] = std::move(bmp);
    }

    CancelInteracts();
    ObjAutoSaveUndo();
    TAutoUndoSuspension batch(*this);
    LockUpdate();
    struct TUnlock {
      TQuorvexVect& v;
      ~TUnlock() { v.UnlockUpdate(); }
    } unlock{*this};
    if (!fSelObj.empty()) RemoveObject(-9);
    std::vector<int32_t> added;
    added.reserve(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
      TQXVStreamRecord& r = objects[i].Record;
      if (offsets) {
        r.x1 = Shifted(r.x1, OffsetX);
        r.x2 = Shifted(r.x2, OffsetX);
        r.y1 = Shifted(r.y1, OffsetY);
        r.y2 = Shifted(r.y2, OffsetY);
        // An angle is drawn from its vertices, which are image positions:
        // they move with its rectangle.
        if (r.Kind == kQXVKindAngle)
          for (TQXVStreamPoint& p : r.AnglePoints) p = {Shifted(p.x, OffsetX), Shifted(p.y, OffsetY)};
      }
      const int32_t h = TQXVObjectsLoader::AddRecord(*this, r, kQXVVersion, -1);
      if (bitmaps[i]) {
        SetObjBitmap(h, bitmaps[i].get());
        // The block's PNG serves the next undo snapshot (unless the bitmap
        // joined a slot that has one).
        auto image = std::make_shared<TQXVEncodedImage>();
        image->Png = std::move(objects[i].Png);
        fUndo->Encoded.emplace(fBitmaps.ContentId(fObjHeap[size_t(h)].BitmapIdx), std::move(image));
      }
      added.push_back(h);
    }
    for (int32_t h : added) AddSelInternal(h, true);
    // The pasted objects are announced once all are in and selected; they
    // already carry the user data they were copied with.
    for (int32_t h : added)
      if (IsObjectAlive(h) && OnNewObject) OnNewObject(this, h);
    fHitIndexValid = false;
    DoVectorialChanged();
    if (OnSelectObject) OnSelectObject(this);
    return true;
  }

  if (!cb.HasImage()) return false;
  const std::optional<qx::TQXClipboardImage> image = WithClipboard([&] { return cb.GetImage(); });
  std::unique_ptr<TQXBitmap> bmp = image ? BitmapOfImage(*image) : nullptr;
  if (!bmp) {
    fObjectsError = "the image on the clipboard cannot be read";
    return false;
  }
  CancelInteracts();
  ObjAutoSaveUndo();
  TAutoUndoSuspension batch(*this);
  LockUpdate();
  struct TUnlock {
    TQuorvexVect& v;
    ~TUnlock() { v.UnlockUpdate(); }
  } unlock{*this};
  if (!fSelObj.empty()) RemoveObject(-9);
  const int32_t h = AddNewObject(false);
  SetObjKind(h, qxkBITMAP);
  TQXVObject& o = fObjHeap[size_t(h)];
  if (!offsets) {
    // Centred on the image, each side at most half the image's.
    TQXBitmap* view = GetBitmap();
    const int32_t vw = view ? view->GetWidth() : 0, vh = view ? view->GetHeight() : 0;
    const int32_t w = std::min(bmp->GetWidth(), vw / 2), hh = std::min(bmp->GetHeight(), vh / 2);
    o.x1 = (vw - w) / 2;
    o.x2 = o.x1 + w;
    o.y1 = (vh - hh) / 2;
    o.y2 = o.y1 + hh;
  } else {
    o.x1 = Shifted(o.x1, OffsetX);
    o.x2 = Shifted(o.x2, OffsetX);
    o.y1 = Shifted(o.y1, OffsetY);
    o.y2 = Shifted(o.y2, OffsetY);
  }
  SetObjBitmap(h, bmp.get());
  AddSelInternal(h, false);
  fHitIndexValid = false;
  DoVectorialChanged();
  if (OnSelectObject) OnSelectObject(this);
  return true;
}
