// Pages of an untrusted file merged into a chain, removed from it, and a page
// inserted into it. Whatever the input, every rebuild that succeeds reads back
// whole with the pages it claims, and a rebuild of a rebuild changes nothing.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_pages.h"
#include "io/tiff/tiff_tag_editor.h"

namespace {

std::vector<uint8_t> TwoPages() {
  TQuorvexIO io;
  io.GetQXBitmap()->Allocate(3, 2, qx24RGB);
  qx::TQXMemoryStream s;
  io.SaveToStreamTIFF(s);
  io.Params().TIFF_ImageIndex = 1;
  io.InsertToStreamTIFF(s);
  return s.Bytes();
}

int ReadBackPages(const std::vector<uint8_t>& bytes) {
  qx::TQXMemoryStream s(bytes.data(), bytes.size());
  qx::TQXTIFFHandler h;
  if (!h.ReadStream(s) || !h.IsComplete()) __builtin_trap();
  return h.GetPagesCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> base = TwoPages();

  // Merge: the input's pages go between the two of the base.
  {
    qx::TQXMemoryStream b(base.data(), base.size());
    qx::TQXTIFFHandler h(b);
    qx::TQXMemoryStream in(data, size);
    const bool merged = h.InsertTIFFStream(in, 1);
    qx::TQXMemoryStream out;
    if (merged && h.WriteStream(out) && ReadBackPages(out.Bytes()) != h.GetPagesCount()) __builtin_trap();
  }

  // Removal: refused with the bytes untouched, or a file that reads back.
  {
    qx::TQXMemoryStream s{std::vector<uint8_t>(data, data + size)};
    const TQXPageDeletion r = QXDeleteTIFFPages(s, {0});
    if (!r.Done) {
      if (s.Bytes() != std::vector<uint8_t>(data, data + size)) __builtin_trap();
    } else {
      if (r.Kept < 1 || ReadBackPages(s.Bytes()) != r.Kept) __builtin_trap();
      const std::vector<uint8_t> once = s.Bytes();
      const TQXPageDeletion again = QXDeleteTIFFPages(s, {1 << 20});
      if (!again.Done || again.Kept != r.Kept || s.Bytes() != once) __builtin_trap();
    }
  }

  // Insertion and replacement of a page by the front end.
  for (bool replace : {false, true}) {
    qx::TQXMemoryStream s{std::vector<uint8_t>(data, data + size)};
    TQuorvexIO io;
    io.GetQXBitmap()->Allocate(2, 2, qx8g);
    io.Params().TIFF_ImageIndex = 1;
    const int pages = replace ? io.ReplaceStreamTIFF(s) : io.InsertToStreamTIFF(s);
    if (pages > 0) {
      // The chain now holds the pages counted, and the new page is page 1
      // (appended to a one-page file: also 1; in place of the only page: 0)
      // with the size it was written with. (The chain is what insertion
      // answers for: a file whose other directories the reader refuses, one
      // with no entries say, stays refused.)
      // Only a chain that the editor could read whole before is checked so.
      qx::TQXMemoryStream in(data, size);
      qx::TQXTIFFHandler before;
      if (!before.ReadStream(in)) continue;
      qx::TQXMemoryStream back(s.Bytes().data(), s.Bytes().size());
      qx::TQXTIFFHandler h;
      if (!h.ReadStream(back) || h.GetPagesCount() != pages) __builtin_trap();
      const int page = std::min(1, pages - 1);
      const int w = h.FindTag(page, 256), l = h.FindTag(page, 257);
      if (w < 0 || l < 0 || h.GetInteger(page, w, 0) != 2 || h.GetInteger(page, l, 0) != 2) __builtin_trap();
    } else if (s.Bytes() != std::vector<uint8_t>(data, data + size)) {
      __builtin_trap();
    }
  }
  return 0;
}
