// The raw bitmap block. Everything read is checked before it is used: the
// block is untrusted (it arrives inside layer files), and a reader that
// trusted its palette length, alignment or size would write past buffers or
// ask for terabytes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include "bitmap/bitmap.h"
#include "core/stream.h"

namespace {

constexpr char kMagic[12] = {'T', 'Q', 'X', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
constexpr int kMaxPaletteEntries = 256;
constexpr int kLastPixelFormat = qx32RGB;

bool Fail(std::string* reason, const char* why) {
  if (reason) *reason = why;
  return false;
}

double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

bool WriteRows(qx::TQXBinWriter& w, TQXBitmap& b) {
  const int h = b.GetHeight();
  const size_t len = size_t(b.GetRowLen());
  for (int y = 0; y < h && w.ok(); ++y) w.Bytes(b.GetScanLine(y), len);
  return w.ok();
}

// Rows come in large reads, so an inflating stream works on big output
// buffers rather than one row per call. Rows that lie top-down in one block
// (how the reader stores them) are read in place; a bitmap stored otherwise
// takes a few megabytes at a time through a buffer.
bool ReadRows(qx::TQXStream& s, TQXBitmap& b) {
  const int h = b.GetHeight();
  const size_t len = size_t(b.GetRowLen());
  if (h <= 0 || len == 0) return true;
  constexpr size_t kChunk = size_t(4) << 20;
  auto* first = static_cast<uint8_t*>(b.GetScanLine(0));
  if (h == 1 || static_cast<uint8_t*>(b.GetScanLine(1)) == first + len) {
    const size_t total = len * size_t(h);
    for (size_t done = 0; done < total;) {
      const size_t n = std::min(total - done, size_t(1) << 30);
      if (!s.ReadExact(first + done, n)) return false;
      done += n;
    }
    return true;
  }
  const int perChunk = int(std::max<size_t>(1, std::min<size_t>(kChunk / len, size_t(h))));
  std::vector<uint8_t> buf(len * size_t(perChunk));
  for (int y = 0; y < h; y += perChunk) {
    const int n = std::min(perChunk, h - y);
    if (!s.ReadExact(buf.data(), len * size_t(n))) return false;
    for (int k = 0; k < n; ++k) std::memcpy(b.GetScanLine(y + k), buf.data() + len * size_t(k), len);
  }
  return true;
}

// Small pages for the images a load fills. A load holds the document it
// replaces until the new one is read whole, so its images never reuse the
// memory just freed; huge pages must then come from whole free 2 MiB blocks,
// which on a virtual machine that hands large free blocks back to its host
// are often ones it gave back, and each then costs a fault of the host
// besides our own. Loading 20 images of 36 MB beside 20 held ones took
// 1.1 to 1.5 s more CPU on huge pages than on small ones; touching such
// memory alone, huge pages took from 0.3 to 5 s from run to run, small
// ones 0.7 to 1.1 s.
// Only blocks the allocator put on huge pages (2 MiB aligned) are touched.
void SmallPages(void* p, int64_t bytes) {
#if defined(__linux__) && defined(MADV_NOHUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (p && bytes > 0 && reinterpret_cast<uintptr_t>(p) % kHuge == 0) ::madvise(p, size_t(bytes), MADV_NOHUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace

bool TQXBitmap::SaveRAWToBufferOrStream(qx::TQXStream& stream) {
  qx::TQXBinWriter w(stream);
  w.Bytes(kMagic, sizeof kMagic);
  w.I32(0);  // version
  // Only a palette image has a palette worth storing.
  const int p = fPixelFormat == qx8p ? std::min(GetPaletteLength(), kMaxPaletteEntries) : 0;
  w.I32(p);
  for (int i = 0; i < p; ++i) {
    const TRGB c = fRGBPalette[size_t(i)];
    w.U8(c.b);
    w.U8(c.g);
    w.U8(c.r);
  }
  w.I32(fWidth);
  w.I32(fHeight);
  w.U8(uint8_t(IsEmpty() ? qxnull : fPixelFormat));
  w.Bool(fFull);
  w.I32(fPaletteUsed);
  w.F64(fBlackValue);
  w.F64(fWhiteValue);
  // Channel offsets, their switch and the contrast: this container has none.
  w.Zeros(16 + 1 + 4);
  w.I32(fBitAlignment);
  if (!IsEmpty() && !WriteRows(w, *this)) return false;

  TQXBitmap* alpha = fAlphaChannel.get();
  const bool hasAlpha = alpha && !IsEmpty() && !alpha->IsEmpty();
  w.Bool(hasAlpha);
  if (hasAlpha) {
    // The block's alpha rows are the image's size, at the alignment a new
    // channel takes.
    if (alpha->GetWidth() != fWidth || alpha->GetHeight() != fHeight || alpha->GetPixelFormat() != qx8g ||
        alpha->GetBitAlignment() != 32) {
      TQXBitmap copy;
      copy.SetLocation(qxMemory);
      copy.Assign(*this);
      copy.SyncAlphaChannel();
      TQXBitmap* a = copy.GetAlphaChannelOpt();
      if (!a || a->IsEmpty() || !WriteRows(w, *a)) return false;
    } else if (!WriteRows(w, *alpha)) {
      return false;
    }
    w.Bool(alpha->GetFull());
  }
  return w.ok();
}

bool TQXBitmap::LoadRAWFromBufferOrStream(qx::TQXStream& stream, int64_t maxBytes, std::string* reason) {
  if (maxBytes < 0) maxBytes = stream.Remaining();
  qx::TQXBinReader r(stream);
  char magic[12];
  if (!r.Bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0)
    return Fail(reason, "not a raw bitmap block");
  const int32_t version = r.I32();
  if (!r.ok()) return Fail(reason, "the raw bitmap block is cut short");
  if (version < 0) return Fail(reason, "the raw bitmap block has a negative version");
  const int32_t p = r.I32();
  if (p < 0 || p > kMaxPaletteEntries) return Fail(reason, "the raw bitmap block's palette is longer than 256 entries");
  std::vector<TRGB> palette(static_cast<size_t>(p));
  for (auto& c : palette) {
    c.b = r.U8();
    c.g = r.U8();
    c.r = r.U8();
  }
  const int32_t w = r.I32();
  const int32_t h = r.I32();
  const uint8_t format = r.U8();
  const bool full = r.Bool();
  const int32_t paletteUsed = r.I32();
  const double black = Finite(r.F64());
  const double white = Finite(r.F64());
  uint8_t unused[16 + 1 + 4];  // channel offsets, their switch, contrast
  r.Bytes(unused, sizeof unused);
  const int32_t alignment = r.I32();
  if (!r.ok()) return Fail(reason, "the raw bitmap block is cut short");
  if (format > kLastPixelFormat) return Fail(reason, "the raw bitmap block names an unknown pixel format");
  if (alignment != 8 && alignment != 16 && alignment != 32 && alignment != 64)
    return Fail(reason, "the raw bitmap block's row alignment is not 8, 16, 32 or 64 bits");
  if (w < 0 || h < 0) return Fail(reason, "the raw bitmap block has a negative size");
  const auto pf = static_cast<TQXPixelFormat>(format);
  const bool empty = w == 0 || h == 0 || pf == qxnull;

  // The image is stored top-down, the order the block carries its rows, so
  // they are read (inflated) straight into place: stored bottom-up they
  // would pass through a buffer and be copied once more.
  TQXBitmap scratch;
  scratch.SetLocation(fLocation == qxTBitmap ? qxMemory : fLocation);
  scratch.SetMinFileSize(fMinFileSize);
  scratch.SetOrigin(qxboTOPLEFT);
  if (!empty) {
    // The rows must be in the data before they are allocated for.
    const int64_t rowLen = QXRowLength(w, QXBitsPerPixel(pf), alignment);
    if (rowLen <= 0 || w > kQXMaxSide || h > kQXMaxSide) return Fail(reason, "the raw bitmap block's size is too large");
    if (rowLen > kQXMaxImageBytes / h || rowLen * h > maxBytes)
      return Fail(reason, "the raw bitmap block claims more rows than its data holds");
    scratch.SetBitAlignment(alignment);
    if (!scratch.Allocate(w, h, pf)) return Fail(reason, "the raw bitmap block's image cannot be allocated");
    SmallPages(scratch.fRealMemory, rowLen * h);
    if (!ReadRows(stream, scratch)) return Fail(reason, "the raw bitmap block's rows are cut short");
  }
  // An empty image has no palette to fill (found by the fuzz target: a 0 x 0
  // palette image with entries).
  if (pf == qx8p && !empty) {
    for (int i = 0; i < p && size_t(i) < scratch.fRGBPalette.size(); ++i) scratch.fRGBPalette[size_t(i)] = palette[size_t(i)];
  }
  const bool hasAlpha = r.Bool();
  if (!r.ok()) return Fail(reason, "the raw bitmap block is cut short");
  std::unique_ptr<TQXBitmap> alpha;
  if (hasAlpha && !empty) {
    const int64_t alphaRowLen = QXRowLength(w, 8, 32);
    if (alphaRowLen <= 0 || alphaRowLen > kQXMaxImageBytes / h || alphaRowLen * h > maxBytes)
      return Fail(reason, "the raw bitmap block claims more alpha rows than its data holds");
    alpha = std::make_unique<TQXBitmap>();
    alpha->fIsAlpha = true;
    alpha->SetLocation(scratch.GetLocation());
    alpha->SetOrigin(qxboTOPLEFT);
    alpha->SetMinFileSize(fMinFileSize);
    if (!alpha->Allocate(w, h, qx8g)) return Fail(reason, "the raw bitmap block's alpha channel cannot be allocated");
    SmallPages(alpha->fRealMemory, alphaRowLen * h);
    if (!ReadRows(stream, *alpha)) return Fail(reason, "the raw bitmap block's alpha rows are cut short");
    alpha->fFull = r.Bool();
    if (!r.ok()) return Fail(reason, "the raw bitmap block is cut short");
    alpha->fModified = false;
  } else if (hasAlpha) {
    return Fail(reason, "the raw bitmap block has an alpha channel but no image");
  }

  // Everything read: now the bitmap changes.
  if (empty) {
    FreeImage(true);
    fBitAlignment = alignment;
  } else {
    scratch.SwitchTo(*this);
    fAlphaChannel = std::move(alpha);
  }
  fFull = full;
  fPaletteUsed = std::clamp(paletteUsed, 0, 256);
  fBlackValue = black;
  fWhiteValue = white;
  Changed();
  fModified = false;
  return true;
}
