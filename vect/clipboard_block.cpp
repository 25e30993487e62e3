/*
 * Writes and reads the clipboard block laid out in the header: a count, then each record through
 * the objects stream's record writer and reader. A PNG follows any record that carries a bitmap
 * and has one.
 */
#include "vect/clipboard_block.h"

#include <algorithm>

bool QXVClipboardCarriesBitmap(const TQXVStreamRecord& r) {
  return r.Kind == kQXVKindBitmap || (r.Kind == kQXVKindMemo && r.MemoHasBitmap);
}

void QXVWriteClipboardBlock(std::vector<TQXVClipboardObject>& objects, std::vector<uint8_t>& out) {
  TQXVByteWriter w(out);
  w.I32(int32_t(objects.size()));
  for (TQXVClipboardObject& o : objects) {
    const bool bitmap = QXVClipboardCarriesBitmap(o.Record);
    // The layer's own slot number means nothing to another process. Only -1 or 0 is written, to
    // say whether a PNG follows.
    if (bitmap) o.Record.BitmapIndex = o.Png.empty() ? -1 : 0;
    QXVWriteObjectRecord(w, o.Record);
    if (bitmap && !o.Png.empty()) w.Bytes(o.Png.data(), o.Png.size());
  }
}

bool QXVReadClipboardBlock(const uint8_t* data, size_t size, std::vector<TQXVClipboardObject>& objects,
                           std::string& reason) {
  objects.clear();
  if (size == 0) return true;
  TQXVByteReader in(data, size);
  const int32_t n = in.I32();
  if (!in.ok()) {
    reason = "the objects on the clipboard are cut short";
    return false;
  }
  if (n <= 0) return true;
  // No room is made from the count: a record takes well over a byte, so
  // reading stops at the end of the data long before a false count.
  objects.reserve(std::min<size_t>(size_t(n), in.Left() / 64 + 1));
  const TQXVReadOptions options;  // no plug-in reader: plug-in objects are refused
  for (int32_t i = 0; i < n; ++i) {
    TQXVClipboardObject& o = objects.emplace_back();
    if (!QXVReadObjectRecord(in, kQXVVersion, i, o.Record, options)) {
      reason = "the objects on the clipboard cannot be read: " + in.Reason();
      return false;
    }
    if (QXVClipboardCarriesBitmap(o.Record) && o.Record.BitmapIndex != -1) {
      const uint8_t* png = nullptr;
      size_t len = 0;
      if (!QXVTakePNG(in, png, len)) {
        reason = "the objects on the clipboard cannot be read: object " + std::to_string(i) + " " + in.Reason();
        return false;
      }
      o.Png.assign(png, png + len);
    }
    // Reset whatever was read. The pasted object has no pool slot yet, and its bitmap, if any, is
    // held in Png.
    o.Record.BitmapIndex = -1;
  }
  return true;
}
