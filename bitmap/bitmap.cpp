/*
 * Implements a bitmap whose pixel rows live in one block: aligned heap memory, a temporary file
 * buffer, or a heap block laid out top-down for drawing surfaces. AllocateStorage chooses between
 * these from the size and the global settings. Allocate, Resize, SetLocation and the Assign family
 * all allocate through it. Resize and SetLocation first park the old block in a temporary holder
 * with SwitchTo, then copy back. Every pixel accessor, fill and copy finds rows through
 * RowAddress, which applies the origin. An optional 8-bit gray bitmap, created lazily, serves as
 * the alpha channel. Mutations end in Changed, which sets the modified flag and fires OnChanged.
 */
#include "bitmap/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/global_settings.h"
#include "core/qx_round.h"
#include "core/sysmem.h"
#include "bitmap/file_buffer.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Threshold used by GetMinFileSize when neither a setting nor the system's free memory is known;
// 0x2000000 bytes is 32 MiB.
constexpr int64_t kDefaultMinFileSize = 0x2000000;  // when the memory size is unknown
// Below this size an image goes to memory without asking the system how much
// memory is left (reading it costs a file read per allocation).
constexpr int64_t kAlwaysInMemory = 8 << 20;

// Guards gParamsFactory. SetParamsEnabled copies the factory under this lock and calls the copy
// after releasing it.
std::mutex gParamsFactoryMutex;
TQXBitmapParamsFactory gParamsFactory;

// Formats a qxTBitmap block may hold. GetSurface converts other formats before moving, and the
// Assign functions send such images to memory instead.
bool SurfaceFormat(TQXPixelFormat pf) {
  return pf == qx1g || pf == qx8p || pf == qx8g || pf == qx24RGB || pf == qx32RGB;
}

}  // namespace

// Bitmaps that already hold IO params keep them. Only later SetParamsEnabled(true) calls on
// bitmaps without params use the new factory.
void SetBitmapParamsFactory(TQXBitmapParamsFactory factory) {
  std::lock_guard<std::mutex> lock(gParamsFactoryMutex);
  gParamsFactory = std::move(factory);
}

// Bytes per row, padded to bitAlignment bits. Example: width 10 at 24 bpp is 240 bits; with 32-bit
// alignment ((240+31)>>5)*4 = 32 bytes, with 16-bit alignment 15*2 = 30 bytes. Returns 0 for zero
// width. Returns -1 for a negative or oversized width, a negative depth, or an alignment that is
// not a multiple of 8.
int64_t QXRowLength(int64_t width, int bitsPerPixel, int bitAlignment) {
  if (width < 0 || width > kQXMaxSide || bitsPerPixel < 0) return -1;
  int64_t bits = width * bitsPerPixel;
  if (bitAlignment == 32) return ((bits + 31) >> 5) * 4;
  if (bitAlignment < 8 || bitAlignment % 8 != 0) return -1;
  return ((bits + bitAlignment - 1) / bitAlignment) * (bitAlignment / 8);
}

// ---------------------------------------------------------------------------
// Construction

TQXBitmap::TQXBitmap() = default;

// Allocate fires Changed, so the flag is cleared again for a new image. On failure the bitmap
// stays empty and fAllocateError holds the reason.
TQXBitmap::TQXBitmap(int imageWidth, int imageHeight, TQXPixelFormat imagePixelFormat) {
  Allocate(imageWidth, imageHeight, imagePixelFormat);
  fModified = false;
}

TQXBitmap::TQXBitmap(TQXBitmap& image) { Assign(image); }

// The corners are inclusive and are clipped to the source, as AssignRect does.
TQXBitmap::TQXBitmap(TQXBitmap& image, int left, int top, int right, int bottom) {
  AssignRect(image, left, top, right, bottom, true);
}

// Releases the pixel block and the alpha channel. A borrowed block from EncapsulateMemory is not
// freed, because ReleaseStorage only frees fRealMemory.
TQXBitmap::~TQXBitmap() { FreeImage(true); }

// Builds an 8-bit gray bitmap filled with 255, the same value GetAlpha reports when no channel
// exists. A surface location becomes memory. Fill sets fFull, and the modified flag is then
// cleared.
std::unique_ptr<TQXBitmap> TQXBitmap::CreateAsAlphaChannel(int imageWidth, int imageHeight,
                                                           TQXLocation imageLocation) {
  auto b = std::make_unique<TQXBitmap>();
  b->fIsAlpha = true;
  b->fLocation = imageLocation == qxTBitmap ? qxMemory : imageLocation;
  if (b->Allocate(imageWidth, imageHeight, qx8g)) b->Fill(255.0);
  b->fModified = false;
  return b;
}

// ---------------------------------------------------------------------------
// Storage

int64_t TQXBitmap::GetMinFileSize() const {
  // Precedence: the bitmap's own value, then the global setting, then half the available memory,
  // then the 32 MiB default. Example: with 6 GiB available and nothing set, images above 3 GiB go
  // to file.
  if (fMinFileSize >= 0) return fMinFileSize;
  int64_t def = QXGlobalSettings().DefMinFileSize;
  if (def >= 0) return def;
  // Half of what the system can really give us: under overcommit a bigger
  // block would "succeed" and fail only when touched.
  uint64_t avail = qx::AvailableMemory();
  if (avail == 0) return kDefaultMinFileSize;
  return static_cast<int64_t>(std::min<uint64_t>(avail / 2, uint64_t(INT64_MAX)));
}

// Empty when the pixels are not file-backed.
std::string TQXBitmap::GetTempFileName() const { return fmemmap ? fmemmap->Path() : std::string(); }

// Must run after fWidth and fBitAlignment are set. A failed row-length computation is stored as 0
// so that IsEmpty reports the bitmap empty.
void TQXBitmap::SetDerived(TQXPixelFormat pf) {
  fBitCount = QXBitsPerPixel(pf);
  fChannelCount = QXChannelCount(pf);
  fRowLen = QXRowLength(fWidth, fBitCount, fBitAlignment);
  if (fRowLen < 0) fRowLen = 0;
}

// The block comes from posix_memalign, which is why ReleaseStorage frees fRealMemory with
// std::free. Example: size 100 rounds to 128, plus 64, giving 192 bytes.
bool TQXBitmap::AllocateMemoryBlock(int64_t size) {
  // Whole 64-byte lines plus one spare line, so row loops may read a vector
  // past the last pixel.
  size_t bytes = static_cast<size_t>((size + 63) / 64 * 64 + 64);
  void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // A large image is written once from end to end right after allocation
  // (a load, a conversion): on huge pages that costs a fault per 2 MiB
  // instead of one per 4 KiB, which otherwise weighs as much as the copy.
  constexpr size_t kHuge = size_t(2) << 20;
  // Only blocks of at least 8 MiB take this path. They are rounded up to whole 2 MiB pages and
  // aligned to 2 MiB. Example: 9 MiB becomes 10 MiB.
  if (bytes >= 4 * kHuge) {
    bytes = (bytes + kHuge - 1) / kHuge * kHuge;
    if (::posix_memalign(&p, kHuge, bytes) != 0 || !p) return false;
    ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
    fRealMemory = p;
    fMemory = static_cast<uint8_t*>(p);
    return true;
  }
#endif
  // The 64-byte alignment keeps row 0 on a cache-line boundary.
  if (::posix_memalign(&p, 64, bytes) != 0 || !p) return false;
  fRealMemory = p;
  fMemory = static_cast<uint8_t*>(p);
  return true;
}

// The file buffer owns the mapping and fMemory points into it. fRealMemory stays null, so
// ReleaseStorage releases this block only through fmemmap.reset.
bool TQXBitmap::AllocateFileBlock(int64_t size) {
  auto fb = std::make_unique<TQXFileBuffer>();
  if (!fb->Create(size)) return false;
  fMemory = fb->Data();
  fmemmap = std::move(fb);
  return true;
}

// Overwrites fMemory without freeing it. Callers release the old block or swap it out first:
// Allocate calls FreeImage, while Resize and SetLocation call SwitchTo.
bool TQXBitmap::AllocateStorage(int w, int h, TQXPixelFormat pf) {
  fAllocateError.clear();
  // Rejected before any field changes, so a failed request leaves the current dimensions intact.
  if (w <= 0 || h <= 0 || pf == qxnull || pf >= kQXPixelFormatCount) {
    fAllocateError = "Invalid size or pixel format";
    return false;
  }
  if (w > kQXMaxSide || h > kQXMaxSide) {
    fAllocateError = "Image too large";
    return false;
  }
  fCanvasCache.reset();
  // A surface location refuses four formats outright and silently turns 16-bit gray into 8-bit
  // gray.
  if (fLocation == qxTBitmap) {
    switch (pf) {
      case qx32f:
        fAllocateError =
            "qx32f pixel format not allowed when Location=qxTBitmap. Please set TQuorvexView.LegacyBitmap=false.";
        return false;
      case qxCMYK:
        fAllocateError =
            "qxCMYK pixel format not allowed when Location=qxTBitmap. Please set TQuorvexView.LegacyBitmap=false.";
        return false;
      case qx48RGB:
        fAllocateError =
            "qxRGB48 pixel format not allowed when Location=qxTBitmap. Please set TQuorvexView.LegacyBitmap=false.";
        return false;
      case qxCIELab:
        fAllocateError =
            "qxCIELab pixel format not allowed when Location=qxTBitmap. Please set TQuorvexView.LegacyBitmap=false.";
        return false;
      case qx16g:
        pf = qx8g;  // a drawable surface has no 16-bit gray
        break;
      default:
        break;
    }
  }
  int64_t rowLen = QXRowLength(w, QXBitsPerPixel(pf), fBitAlignment);
  // Dividing instead of multiplying keeps rowLen*h from overflowing and caps the block at
  // kQXMaxImageBytes.
  if (rowLen <= 0 || rowLen > kQXMaxImageBytes / h) {
    fAllocateError = "Image too large";
    return false;
  }
  int64_t size = rowLen * h;

  // Dimensions are set before the block exists. The failure branch below zeroes them again.
  fWidth = w;
  fHeight = h;
  fPixelFormat = pf;
  SetDerived(pf);
  // A paletted image starts with 256 black entries.
  if (pf == qx8p) fRGBPalette.assign(256, TRGB{0, 0, 0});

  auto& settings = QXGlobalSettings();
  bool ok = false;
  if (fLocation != qxTBitmap) {
    // The location is chosen from the size before anything is allocated.
    int64_t threshold = (fMinFileSize < 0 && settings.DefMinFileSize < 0 && size <= kAlwaysInMemory)
                            ? INT64_MAX
                            : GetMinFileSize();
    if (fLocation == qxFile && size <= threshold) fLocation = qxMemory;
    else if (fLocation == qxMemory && size > threshold) fLocation = qxFile;
  }
  // An available-memory value of 0, whether unknown or not queried, counts as fitting.
  uint64_t avail = size > kAlwaysInMemory ? qx::AvailableMemory() : 0;
  bool fitsInMemory = avail == 0 || uint64_t(size) <= avail;
  // Fallbacks: a file that cannot be created falls back to memory if the image fits. Memory that
  // is too small or fails falls back to a file only when AutoLocateOnDisk is set. A surface never
  // falls back.
  switch (fLocation) {
    case qxFile:
      ok = AllocateFileBlock(size);
      if (!ok && fitsInMemory) {
        fLocation = qxMemory;
        ok = AllocateMemoryBlock(size);
      }
      break;
    case qxMemory:
      ok = fitsInMemory && AllocateMemoryBlock(size);
      if (!ok && settings.AutoLocateOnDisk) {
        ok = AllocateFileBlock(size);
        if (ok) fLocation = qxFile;
      }
      break;
    case qxTBitmap:
      ok = fitsInMemory && AllocateMemoryBlock(size);
      break;
  }
  // Zeroed dimensions make IsEmpty true. fPixelFormat keeps the requested format.
  if (!ok) {
    fAllocateError = "Not enough memory or disk space";
    fWidth = fHeight = 0;
    fRowLen = 0;
    fBitCount = fChannelCount = 0;
    return false;
  }
  // A new block is uninitialised, so it cannot be assumed full.
  fFull = false;
  return true;
}

// A borrowed block has neither fRealMemory nor fmemmap set, so only the pointer is dropped and the
// caller's memory is left alone.
void TQXBitmap::ReleaseStorage() {
  if (fRealMemory) std::free(fRealMemory);
  fRealMemory = nullptr;
  fmemmap.reset();
  fMemory = nullptr;
}

// Passing false keeps the alpha-channel object so the Assign functions can reuse it. Location,
// origin, alignment and pixel format are not reset; they remain the preferences for the next
// allocation.
void TQXBitmap::FreeImage(bool freeAlpha) {
  if (freeAlpha) fAlphaChannel.reset();
  fRGBPalette.clear();
  ReleaseStorage();
  fCanvasCache.reset();
  fWidth = fHeight = 0;
  fRowLen = 0;
  fBitCount = fChannelCount = 0;
  fFull = false;
  fEncapsulatedFromMemory = false;
}

// A request matching the current size and format reuses the block unchanged, without clearing it.
// fFullReallocate forces a fresh block once and is then reset. Changed fires even when allocation
// fails.
bool TQXBitmap::Allocate(int imageWidth, int imageHeight, TQXPixelFormat imagePixelFormat) {
  bool ok;
  if (fFullReallocate || imageWidth != fWidth || imageHeight != fHeight ||
      imagePixelFormat != fPixelFormat || IsEmpty()) {
    // A channel of the old size would be addressed past its end.
    FreeImage(true);
    fPixelFormat = imagePixelFormat;
    ok = AllocateStorage(imageWidth, imageHeight, imagePixelFormat);
  } else {
    ok = true;
  }
  fFullReallocate = false;
  Changed();
  return ok;
}

bool TQXBitmap::Allocate(int imageWidth, int imageHeight, TColor fillColor, int alpha) {
  // The pixel format is always qx24RGB.
  if (!Allocate(imageWidth, imageHeight, qx24RGB)) return false;
  Fill(static_cast<double>(fillColor));
  // Only an alpha below 255 touches the alpha channel, creating it if needed; negative values
  // clamp to 0. When the size is unchanged, an existing channel is otherwise left as it was.
  if (alpha < 255) AlphaFill(static_cast<uint8_t>(std::clamp(alpha, 0, 255)));
  return true;
}

bool TQXBitmap::IsEmpty() const {
  return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0 || fMemory == nullptr;
}

void TQXBitmap::Clear() {
  FreeImage(true);
  Changed();
}

// Other values are ignored. The new alignment only affects the next allocation, because fRowLen is
// recomputed in AllocateStorage.
void TQXBitmap::SetBitAlignment(int value) {
  if (value == 8 || value == 16 || value == 32 || value == 64) fBitAlignment = value;
}

// ---------------------------------------------------------------------------
// Rows

uint8_t* TQXBitmap::RowAddress(int row) const {
  // A surface runs top-down whatever the origin, so drawing coordinates
  // match row indices; memory and file blocks store rows by the origin.
  int64_t line = (fLocation == qxTBitmap || fOrigin == qxboTOPLEFT) ? row : int64_t(fHeight) - 1 - row;
  return fMemory + line * fRowLen;
}

// Returns null when there is no block. Every row is always resident, so GetRow needs nothing more
// and FreeRow has nothing to release.
void* TQXBitmap::GetScanLine(int row) { return fMemory ? RowAddress(row) : nullptr; }
void* TQXBitmap::GetRow(int row) { return GetScanLine(row); }
void TQXBitmap::FreeRow(int /*row*/) {}

void* TQXBitmap::GetSegment(int row, int col, int /*width*/) {
  uint8_t* p = static_cast<uint8_t*>(GetScanLine(row));
  if (!p) return nullptr;
  // A byte offset only. For 1-bit images, column 10 gives byte 1, and the bit within that byte is
  // left to the caller.
  return p + (int64_t(col) * fBitCount) / 8;
}

void TQXBitmap::SetOrigin(TQXBitmapOrigin value) {
  if (value == fOrigin) return;
  // A borrowed block is the caller's: the new origin reinterprets it.
  if (!IsEmpty() && fLocation != qxTBitmap && !fEncapsulatedFromMemory) {
    // Keep the picture: only the storage order flips.
    std::vector<uint8_t> tmp(static_cast<size_t>(fRowLen));
    // Swaps rows pairwise from both ends so every pixel (x,y) reads the same afterwards. Example:
    // with 5 rows, 0 and 4 swap, 1 and 3 swap, and row 2 stays.
    for (int64_t a = 0, b = fHeight - 1; a < b; ++a, --b) {
      uint8_t* ra = fMemory + a * fRowLen;
      uint8_t* rb = fMemory + b * fRowLen;
      std::memcpy(tmp.data(), ra, tmp.size());
      std::memcpy(ra, rb, tmp.size());
      std::memcpy(rb, tmp.data(), tmp.size());
    }
  }
  fOrigin = value;
}

// Swaps every field that describes the pixel storage. Modified state, fIsAlpha, IO params, saved
// states, callbacks, dither and black/white values stay with their owners.
void TQXBitmap::SwapStorage(TQXBitmap& o) {
  std::swap(fmemmap, o.fmemmap);
  std::swap(fRGBPalette, o.fRGBPalette);
  std::swap(fPaletteUsed, o.fPaletteUsed);
  std::swap(fAlphaChannel, o.fAlphaChannel);
  std::swap(fMemory, o.fMemory);
  std::swap(fRealMemory, o.fRealMemory);
  std::swap(fOrigin, o.fOrigin);
  std::swap(fWidth, o.fWidth);
  std::swap(fHeight, o.fHeight);
  std::swap(fBitCount, o.fBitCount);
  std::swap(fChannelCount, o.fChannelCount);
  std::swap(fRowLen, o.fRowLen);
  std::swap(fPixelFormat, o.fPixelFormat);
  std::swap(fLocation, o.fLocation);
  std::swap(fFull, o.fFull);
  std::swap(fEncapsulatedFromMemory, o.fEncapsulatedFromMemory);
  std::swap(fBitAlignment, o.fBitAlignment);
  std::swap(fCanvasCache, o.fCanvasCache);
}

// The target is emptied first, so after the swap this bitmap holds empty storage. The assignments
// below copy back the settings this bitmap had before, now sitting in the target, so its next
// allocation uses its own location, origin, alignment and format.
void TQXBitmap::SwitchTo(TQXBitmap& target) {
  if (&target == this) return;
  target.FreeImage(true);
  SwapStorage(target);
  // This bitmap keeps its preferences for the next allocation.
  fLocation = target.fLocation;
  fOrigin = target.fOrigin;
  fBitAlignment = target.fBitAlignment;
  fPixelFormat = target.fPixelFormat;
  fPaletteUsed = target.fPaletteUsed;
}

// Precondition: same width, height and format. Equal row lengths imply the same alignment.
void TQXBitmap::CopyPixelsFrom(TQXBitmap& source) {
  // Same size and format. One block copy when both store rows the same way.
  int64_t n = std::min(fRowLen, source.fRowLen);
  // When both bitmaps store rows top-down, or both bottom-up (the second branch), the stored
  // blocks line up line for line, so one copy suffices. Mixed orders need the per-row loop below,
  // which copies the shorter row length.
  if (fRowLen == source.fRowLen && RowAddress(0) == fMemory && source.RowAddress(0) == source.fMemory) {
    std::memcpy(fMemory, source.fMemory, static_cast<size_t>(fRowLen * fHeight));
    return;
  }
  if (fRowLen == source.fRowLen && RowAddress(0) != fMemory && source.RowAddress(0) != source.fMemory) {
    std::memcpy(fMemory, source.fMemory, static_cast<size_t>(fRowLen * fHeight));
    return;
  }
  for (int y = 0; y < fHeight; ++y) std::memcpy(RowAddress(y), source.RowAddress(y), static_cast<size_t>(n));
}

// An empty bitmap only records the preference. Otherwise the pixels are parked in a holder,
// storage is allocated at the new location, and the pixels are copied back.
void TQXBitmap::SetLocation(TQXLocation value) {
  if (value == fLocation) return;
  if (IsEmpty()) {
    fLocation = value;
    return;
  }
  // A surface cannot hold 16-bit gray, so the format is converted before moving.
  if (value == qxTBitmap && fPixelFormat == qx16g) SetPixelFormat(qx8g);
  TQXBitmap holder;
  SwitchTo(holder);
  fLocation = value;
  if (!AllocateStorage(holder.fWidth, holder.fHeight, holder.fPixelFormat)) {
    // Swapping back restores the original block and location, so a failed move loses nothing.
    holder.SwitchTo(*this);  // cannot move there: stay where we were
    return;
  }
  // AllocateStorage may have overridden the request by size. In that case the new block is
  // discarded and the original block is reinstated, which avoids a pointless copy.
  if (fLocation == holder.fLocation) {
    // The size rules sent it back where it was.
    TQXLocation loc = fLocation;
    FreeImage(true);
    holder.SwitchTo(*this);
    fLocation = loc;
    return;
  }
  CopyPixelsFrom(holder);
  fRGBPalette = holder.fRGBPalette;
  fPaletteUsed = holder.fPaletteUsed;
  fAlphaChannel = std::move(holder.fAlphaChannel);
  fFull = holder.fFull;
}

// Converts the format and moves the image into surface layout. If either step fails, it returns a
// default surface. Bits stays owned by the bitmap, Stride equals the row length, and rows run
// top-down.
TQXSurface TQXBitmap::GetSurface() {
  if (fPixelFormat == qxnull) fPixelFormat = qx24RGB;
  if (!SurfaceFormat(fPixelFormat)) SetPixelFormat(fPixelFormat == qx16g ? qx8g : qx24RGB);
  SetLocation(qxTBitmap);
  TQXSurface s;
  if (fLocation != qxTBitmap || IsEmpty()) return s;
  s.Bits = fMemory;
  s.Stride = fRowLen;
  s.Width = fWidth;
  s.Height = fHeight;
  s.PixelFormat = fPixelFormat;
  return s;
}

// ---------------------------------------------------------------------------
// Resizing

void TQXBitmap::SetWidth(int value) { Resize(value, fHeight); }
void TQXBitmap::SetHeight(int value) { Resize(fWidth, value); }

// The alpha channel is resized first, whatever happens below. An empty bitmap only records the new
// size; it stays empty because it has no block.
void TQXBitmap::Resize(int newWidth, int newHeight) {
  if (newWidth == fWidth && newHeight == fHeight) return;
  if (fAlphaChannel) fAlphaChannel->Resize(newWidth, newHeight);
  if (IsEmpty()) {
    fWidth = std::max(newWidth, 0);
    fHeight = std::max(newHeight, 0);
    Changed();
    return;
  }
  if (newWidth <= 0 || newHeight <= 0) {
    FreeImage(true);
    Changed();
    return;
  }
  TQXBitmap holder;
  SwitchTo(holder);
  if (!AllocateStorage(newWidth, newHeight, holder.fPixelFormat)) {
    // Keep the image rather than lose it.
    holder.SwitchTo(*this);
    return;
  }
  // The overlapping top-left area is copied in logical rows. Example: 100x50 to 80x60 copies rows
  // 0 to 49 at the new row length, and rows 50 to 59 stay uninitialised.
  int rows = std::min(fHeight, holder.fHeight);
  size_t n = static_cast<size_t>(std::min(fRowLen, holder.fRowLen));
  for (int y = 0; y < rows; ++y) std::memcpy(RowAddress(y), holder.RowAddress(y), n);
  fRGBPalette = holder.fRGBPalette;
  fPaletteUsed = holder.fPaletteUsed;
  fAlphaChannel = std::move(holder.fAlphaChannel);
  fFull = false;
  Changed();
}

// ---------------------------------------------------------------------------
// Palette

TRGB TQXBitmap::GetPalette(int index) {
  // Out-of-range indexes read as black.
  if (index < 0 || index >= int(fRGBPalette.size())) return TRGB{0, 0, 0};
  return fRGBPalette[size_t(index)];
}

void TQXBitmap::SetPalette(int index, TRGB value) {
  // Out-of-range indexes are ignored without calling Changed.
  if (index < 0 || index >= int(fRGBPalette.size())) return;
  fRGBPalette[size_t(index)] = value;
  Changed();
}

void TQXBitmap::SetPaletteUsed(int value) { fPaletteUsed = std::clamp(value, 0, 256); }

// For another TQXBitmap, the palette is copied directly; an empty source palette leaves the
// destination empty with 256 marked as used. Any other destination goes through its virtual
// setters.
void TQXBitmap::CopyPaletteTo(TQXBaseBitmap& dest) {
  auto* d = dynamic_cast<TQXBitmap*>(&dest);
  if (d == this) return;
  if (d) {
    d->fRGBPalette.clear();
    d->fPaletteUsed = 256;
    if (!fRGBPalette.empty()) {
      d->fRGBPalette = fRGBPalette;
      d->fPaletteUsed = fPaletteUsed;
    }
    return;
  }
  for (int i = 0; i < GetPaletteLength(); ++i) dest.SetPalette(i, fRGBPalette[size_t(i)]);
  dest.SetPaletteUsed(fPaletteUsed);
}

// ---------------------------------------------------------------------------
// Alpha channel

TQXBitmap* TQXBitmap::GetAlphaChannel() {
  // Alpha bitmaps never get a channel of their own. Otherwise the channel is created on first
  // request at the current size, with a surface location mapped to memory, and filled with 255.
  if (fIsAlpha) return nullptr;
  if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
  return fAlphaChannel.get();
}

// Merging only happens for 24- and 32-bit RGB images whose channel matches in size. In every other
// case the channel is simply dropped.
void TQXBitmap::RemoveAlphaChannel(bool merge, TColor backgroundColor) {
  if (fIsAlpha || !fAlphaChannel) return;
  if (merge && !IsEmpty() && (fPixelFormat == qx24RGB || fPixelFormat == qx32RGB) &&
      fAlphaChannel->fWidth == fWidth && fAlphaChannel->fHeight == fHeight) {
    TRGB bg = TColor2TRGB(backgroundColor);
    const int kb = bg.b, kg = bg.g, kr = bg.r;
    const int step = fPixelFormat == qx24RGB ? 3 : 4;
    for (int y = 0; y < fHeight; ++y) {
      uint8_t* p = RowAddress(y);
      const uint8_t* a = fAlphaChannel->RowAddress(y);
      for (int x = 0; x < fWidth; ++x, p += step) {
        // s = alpha * 1024, and the shift by 18 divides by 262144, so the blend is bg + (p - bg) *
        // alpha / 256, floored. Example: p=200, bg=0, alpha=128 gives 100; alpha=255 gives 199.
        int s = int(a[x]) << 10;
        // Arithmetic shift: rounds toward minus infinity, as the blend is defined.
        p[0] = uint8_t(kb + (((p[0] - kb) * s) >> 18));
        p[1] = uint8_t(kg + (((p[1] - kg) * s) >> 18));
        p[2] = uint8_t(kr + (((p[2] - kr) * s) >> 18));
      }
    }
  }
  fAlphaChannel.reset();
  Changed();
}

// Takes ownership and marks the bitmap as alpha without checking its size; SyncAlphaChannel can
// bring it to size. No Changed is fired.
void TQXBitmap::ReplaceAlphaChannel(std::unique_ptr<TQXBitmap> value) {
  fAlphaChannel = std::move(value);
  if (fAlphaChannel) fAlphaChannel->fIsAlpha = true;
}

// The caller becomes the owner, and the bitmap is left without a channel. The result is null if
// there was none and none was requested.
std::unique_ptr<TQXBitmap> TQXBitmap::DetachAlphaChannel(bool createIfNotExists) {
  if (createIfNotExists) GetAlphaChannel();
  return std::move(fAlphaChannel);
}

// The antiAlias argument is ignored. The channel is forced to 8-bit gray and, if its size differs,
// resampled by nearest neighbour into a new channel.
void TQXBitmap::SyncAlphaChannel(bool /*antiAlias*/) {
  if (!fAlphaChannel) return;
  TQXBitmap& a = *fAlphaChannel;
  if (a.fPixelFormat != qx8g) a.SetPixelFormat(qx8g);
  if (a.fWidth == fWidth && a.fHeight == fHeight) return;
  auto n = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
  if (!a.IsEmpty() && !n->IsEmpty()) {
    std::vector<int> xs(static_cast<size_t>(fWidth));
    // Maps each target column to a source column. Example: a 4-wide channel sampled for an 8-wide
    // image gives 0,0,1,1,2,2,3,3.
    for (int x = 0; x < fWidth; ++x) xs[size_t(x)] = int(int64_t(x) * a.fWidth / fWidth);
    for (int y = 0; y < fHeight; ++y) {
      const uint8_t* s = a.RowAddress(int(int64_t(y) * a.fHeight / fHeight));
      uint8_t* d = n->RowAddress(y);
      for (int x = 0; x < fWidth; ++x) d[x] = s[xs[size_t(x)]];
    }
    // A fresh channel starts filled with 255. Once resampled data is copied in, it can no longer
    // be assumed full.
    n->fFull = false;
  }
  fAlphaChannel = std::move(n);
}

void TQXBitmap::AlphaFill(uint8_t value) {
  // Creates the channel if it is missing.
  if (TQXBitmap* a = GetAlphaChannel()) a->Fill(double(value));
}

// Recomputes fFull from the pixels, where the setters only ever clear it.
void TQXBitmap::SyncFull() {
  if (IsEmpty()) {
    fFull = false;
    return;
  }
  if (fPixelFormat == qx32f) {
    for (int y = 0; y < fHeight; ++y)
      for (int x = 0; x < fWidth; ++x)
        if (GetPixels_qx32f(x, y) != 1.0f) {
          fFull = false;
          return;
        }
    fFull = true;
    return;
  }
  // Only the bytes that hold pixels count: row padding is never initialised.
  int64_t bits = int64_t(fWidth) * fBitCount;
  size_t whole = static_cast<size_t>(bits / 8);
  int rest = int(bits % 8);
  // Example: a 1-bit row 10 pixels wide has whole=1 and rest=2, so the mask 0xC0 checks only the
  // top two bits of byte 1.
  uint8_t restMask = rest ? uint8_t(0xFF << (8 - rest)) : 0;
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* p = RowAddress(y);
    for (size_t i = 0; i < whole; ++i)
      if (p[i] != 255) {
        fFull = false;
        return;
      }
    if (rest && (p[whole] & restMask) != restMask) {
      fFull = false;
      return;
    }
  }
  fFull = true;
}

// ---------------------------------------------------------------------------
// Pixel accessors

bool TQXBitmap::GetPixels_qx1g(int x, int y) {
  // The pixel accessors check no bounds. 1-bit pixels are packed most significant bit first.
  // Example: x=10 reads byte 1 with mask 0x20.
  return (RowAddress(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}
void TQXBitmap::SetPixels_qx1g(int x, int y, bool value) {
  uint8_t* p = RowAddress(y) + (x >> 3);
  uint8_t m = uint8_t(0x80 >> (x & 7));
  // Setting a bit never marks the image full; only SyncFull or Fill can do that.
  if (value) *p |= m;
  else {
    *p &= uint8_t(~m);
    fFull = false;
  }
}
// Shared by the paletted and 8-bit gray formats.
uint8_t TQXBitmap::GetPixels_qx8(int x, int y) { return RowAddress(y)[x]; }
void TQXBitmap::SetPixels_qx8(int x, int y, uint8_t value) {
  RowAddress(y)[x] = value;
  if (value != 255) fFull = false;
}
uint16_t TQXBitmap::GetPixels_qx16g(int x, int y) {
  uint16_t v;
  // memcpy reads values that may sit at unaligned addresses.
  std::memcpy(&v, RowAddress(y) + int64_t(x) * 2, 2);
  return v;
}
void TQXBitmap::SetPixels_qx16g(int x, int y, uint16_t value) {
  std::memcpy(RowAddress(y) + int64_t(x) * 2, &value, 2);
  if (value != 65535) fFull = false;
}
float TQXBitmap::GetPixels_qx32f(int x, int y) {
  float v;
  std::memcpy(&v, RowAddress(y) + int64_t(x) * 4, 4);
  return v;
}
void TQXBitmap::SetPixels_qx32f(int x, int y, float value) {
  std::memcpy(RowAddress(y) + int64_t(x) * 4, &value, 4);
  if (value != 1.0f) fFull = false;
}
TCMYK TQXBitmap::GetPixels_qxCMYK(int x, int y) {
  TCMYK v;
  std::memcpy(&v, RowAddress(y) + int64_t(x) * 4, 4);
  return v;
}
// CMYK and CIELab writes leave fFull untouched.
void TQXBitmap::SetPixels_qxCMYK(int x, int y, TCMYK value) {
  std::memcpy(RowAddress(y) + int64_t(x) * 4, &value, 4);
}
TCIELab TQXBitmap::GetPixels_qxCIELab(int x, int y) {
  TCIELab v;
  std::memcpy(&v, RowAddress(y) + int64_t(x) * 3, 3);
  return v;
}
void TQXBitmap::SetPixels_qxCIELab(int x, int y, TCIELab value) {
  std::memcpy(RowAddress(y) + int64_t(x) * 3, &value, 3);
}
TRGB TQXBitmap::GetPixels_qx24RGB(int x, int y) {
  TRGB v;
  std::memcpy(&v, RowAddress(y) + int64_t(x) * 3, 3);
  return v;
}
void TQXBitmap::SetPixels_qx24RGB(int x, int y, TRGB value) {
  std::memcpy(RowAddress(y) + int64_t(x) * 3, &value, 3);
  if (value.r != 255 || value.g != 255 || value.b != 255) fFull = false;
}
TRGBA TQXBitmap::GetPixels_qx32RGB(int x, int y) {
  TRGBA v;
  std::memcpy(&v, RowAddress(y) + int64_t(x) * 4, 4);
  return v;
}
void TQXBitmap::SetPixels_qx32RGB(int x, int y, TRGBA value) {
  std::memcpy(RowAddress(y) + int64_t(x) * 4, &value, 4);
  if (value.r != 255 || value.g != 255 || value.b != 255 || value.a != 255) fFull = false;
}
TRGB48 TQXBitmap::GetPixels_qx48RGB(int x, int y) {
  TRGB48 v;
  std::memcpy(&v, RowAddress(y) + int64_t(x) * 6, 6);
  return v;
}
void TQXBitmap::SetPixels_qx48RGB(int x, int y, TRGB48 value) {
  std::memcpy(RowAddress(y) + int64_t(x) * 6, &value, 6);
  if (value.r != 65535 || value.g != 65535 || value.b != 65535) fFull = false;
}

// Every format is reduced to 8-bit RGB. 16-bit values keep their high byte, so 0x1234 becomes
// 0x12, and float gray is scaled by 255. Unknown formats read as black.
TRGB TQXBitmap::GetPixels(int x, int y) {
  switch (fPixelFormat) {
    case qx1g: {
      uint8_t v = GetPixels_qx1g(x, y) ? 255 : 0;
      return TRGB{v, v, v};
    }
    case qx8p:
      return GetPalette(GetPixels_qx8(x, y));
    case qx8g: {
      uint8_t v = GetPixels_qx8(x, y);
      return TRGB{v, v, v};
    }
    case qx16g: {
      uint8_t v = uint8_t(GetPixels_qx16g(x, y) >> 8);
      return TRGB{v, v, v};
    }
    case qx24RGB:
      return GetPixels_qx24RGB(x, y);
    case qx32f: {
      uint8_t v = qx::TruncToByte(double(GetPixels_qx32f(x, y)) * 255.0);
      return TRGB{v, v, v};
    }
    case qxCMYK:
      return CMYK2RGB(GetPixels_qxCMYK(x, y));
    case qx48RGB: {
      TRGB48 v = GetPixels_qx48RGB(x, y);
      return TRGB{uint8_t(v.b >> 8), uint8_t(v.g >> 8), uint8_t(v.r >> 8)};
    }
    case qxCIELab:
      return CIELab2RGB(GetPixels_qxCIELab(x, y));
    case qx32RGB: {
      TRGBA v = GetPixels_qx32RGB(x, y);
      return TRGB{v.b, v.g, v.r};
    }
    default:
      return TRGB{0, 0, 0};
  }
}

namespace {
// Uses squared RGB distance, and on ties the lowest index wins because the comparison is strict.
// The largest distance, 3*255*255 = 195075, fits an int.
int NearestPaletteIndex(const std::vector<TRGB>& pal, int count, TRGB v) {
  int best = 0;
  int bestD = INT32_MAX;
  for (int i = 0; i < count; ++i) {
    int dr = pal[size_t(i)].r - v.r, dg = pal[size_t(i)].g - v.g, db = pal[size_t(i)].b - v.b;
    int d = dr * dr + dg * dg + db * db;
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}
}  // namespace

void TQXBitmap::SetPixels(int x, int y, TRGB v) {
  switch (fPixelFormat) {
    case qx1g:
      // Gray levels of 128 and above set the bit.
      SetPixels_qx1g(x, y, QXGray8(v) >= 128);
      break;
    case qx8p: {
      // The search covers fPaletteUsed entries, or 256 when that is 0, capped by the palette's
      // real size.
      int n = std::min<int>(int(fRGBPalette.size()), fPaletteUsed > 0 ? fPaletteUsed : 256);
      SetPixels_qx8(x, y, uint8_t(n > 0 ? NearestPaletteIndex(fRGBPalette, n, v) : 0));
      break;
    }
    case qx8g:
      SetPixels_qx8(x, y, uint8_t(QXGray8(v)));
      break;
    case qx16g:
      // Example: white gives 255 * (54484+183241+19275) / 1000 = 255 * 257 = 65535.
      SetPixels_qx16g(x, y, uint16_t((v.r * 54484 + v.g * 183241 + v.b * 19275) / 1000));
      break;
    case qx24RGB:
      SetPixels_qx24RGB(x, y, v);
      break;
    case qx32f:
      SetPixels_qx32f(x, y, float((v.r * 0.2126 + v.g * 0.7152 + v.b * 0.0722) / 255.0));
      break;
    case qxCMYK:
      SetPixels_qxCMYK(x, y, RGB2CMYK(v));
      break;
    case qx48RGB:
      // Multiplying by 257 maps 0 to 0 and 255 to 65535.
      SetPixels_qx48RGB(x, y, TRGB48{uint16_t(v.r * 257), uint16_t(v.g * 257), uint16_t(v.b * 257)});
      break;
    case qxCIELab:
      SetPixels_qxCIELab(x, y, RGB2CIELab(v));
      break;
    case qx32RGB: {
      // Only the colour bytes change; the existing alpha byte is kept.
      TRGBA c = GetPixels_qx32RGB(x, y);
      SetPixels_qx32RGB(x, y, TRGBA{v.b, v.g, v.r, c.a});
      break;
    }
    default:
      break;
  }
}

// Reading creates the channel if it is missing. Returns 255 when there is none, for example when
// called on an alpha bitmap itself.
uint8_t TQXBitmap::GetAlpha(int x, int y) {
  TQXBitmap* a = GetAlphaChannel();
  if (!a || a->IsEmpty()) return 255;
  return a->GetPixels_qx8(x, y);
}

// Does nothing on an alpha bitmap. Otherwise it writes the channel and fires Changed on the owning
// bitmap.
void TQXBitmap::SetAlpha(int x, int y, uint8_t value) {
  TQXBitmap* a = GetAlphaChannel();
  if (!a || a->IsEmpty()) return;
  a->SetPixels_qx8(x, y, value);
  Changed();
}

// ---------------------------------------------------------------------------
// Fill

namespace {

// The bytes of one pixel holding `value` (a gray level, or a colour for the
// colour formats), and whether that is the format's maximum.
size_t PixelPattern(TQXPixelFormat pf, double value, uint8_t* out, bool& full) {
  // value is truncated to an integer. For the colour formats that integer is reinterpreted as a
  // TColor. CMYK and CIELab fills are never reported full.
  int64_t v = qx::Trunc64(value);
  auto colour = [&]() { return TColor2TRGB(static_cast<TColor>(static_cast<uint32_t>(v))); };
  full = false;
  switch (pf) {
    case qx1g:
      out[0] = v == 0 ? 0 : 255;
      full = v != 0;
      return 1;
    case qx8p:
    case qx8g:
      out[0] = uint8_t(std::clamp<int64_t>(v, 0, 255));
      full = out[0] == 255;
      return 1;
    case qx16g: {
      uint16_t w = uint16_t(std::clamp<int64_t>(v, 0, 65535));
      std::memcpy(out, &w, 2);
      full = w == 65535;
      return 2;
    }
    case qx24RGB: {
      TRGB c = colour();
      std::memcpy(out, &c, 3);
      full = c.r == 255 && c.g == 255 && c.b == 255;
      return 3;
    }
    case qx32f: {
      float f = float(value);
      std::memcpy(out, &f, 4);
      full = value == 1.0;
      return 4;
    }
    case qxCMYK: {
      TCMYK c = RGB2CMYK(colour());
      std::memcpy(out, &c, 4);
      return 4;
    }
    case qx48RGB: {
      TRGB c = colour();
      TRGB48 w{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)};
      std::memcpy(out, &w, 6);
      full = c.r == 255 && c.g == 255 && c.b == 255;
      return 6;
    }
    case qxCIELab: {
      TCIELab c = RGB2CIELab(colour());
      std::memcpy(out, &c, 3);
      return 3;
    }
    case qx32RGB: {
      TRGB c = colour();
      TRGBA a{c.b, c.g, c.r, 255};
      std::memcpy(out, &a, 4);
      full = c.r == 255 && c.g == 255 && c.b == 255;
      return 4;
    }
    default:
      return 0;
  }
}

// x1..x2 are inclusive. For 1-bit images only the zero-ness of px[0] matters, and bits are set one
// at a time because the span may start or end mid-byte.
void FillSpan(uint8_t* row, TQXPixelFormat pf, int x1, int x2, const uint8_t* px, size_t pxLen) {
  if (pf == qx1g) {
    bool set = px[0] != 0;
    for (int x = x1; x <= x2; ++x) {
      uint8_t m = uint8_t(0x80 >> (x & 7));
      if (set) row[x >> 3] |= m;
      else row[x >> 3] &= uint8_t(~m);
    }
    return;
  }
  uint8_t* p = row + int64_t(x1) * int64_t(pxLen);
  size_t count = size_t(x2 - x1 + 1);
  if (pxLen == 1) {
    std::memset(p, px[0], count);
    return;
  }
  // Doubling copies: few calls however long the span.
  std::memcpy(p, px, pxLen);
  size_t done = 1;
  while (done < count) {
    // Each copy reads only bytes already written, so source and destination never overlap.
    // Example: 100 pixels takes one pattern copy plus 7 block copies (1,2,4,8,16,32,36).
    size_t n = std::min(done, count - done);
    std::memcpy(p + done * pxLen, p, n * pxLen);
    done += n;
  }
}

}  // namespace

// Corners are inclusive; they are swapped if given in reverse order and clipped to the image. One
// row is built, then copied to the others. A fill can clear fFull but never set it.
void TQXBitmap::FillRect(int x1, int y1, int x2, int y2, double value) {
  if (IsEmpty()) return;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, fWidth - 1);
  y2 = std::min(y2, fHeight - 1);
  if (x1 > x2 || y1 > y2) return;
  uint8_t px[8];
  bool full;
  size_t n = PixelPattern(fPixelFormat, value, px, full);
  if (!n) return;
  FillSpan(RowAddress(y1), fPixelFormat, x1, x2, px, n);
  // 1-bit rows cannot be copied bytewise, because x1 may start mid-byte, so each row is rebuilt
  // with FillSpan.
  size_t bytes = fPixelFormat == qx1g ? 0 : size_t(x2 - x1 + 1) * n;
  const uint8_t* first = RowAddress(y1) + int64_t(x1) * int64_t(n);
  for (int y = y1 + 1; y <= y2; ++y) {
    if (bytes) std::memcpy(RowAddress(y) + int64_t(x1) * int64_t(n), first, bytes);
    else FillSpan(RowAddress(y), fPixelFormat, x1, x2, px, n);
  }
  if (!full) fFull = false;
  Changed();
}

void TQXBitmap::Fill(double value) {
  if (IsEmpty()) return;
  uint8_t px[8];
  bool full;
  size_t n = PixelPattern(fPixelFormat, value, px, full);
  if (!n) return;
  // With one-byte pixels the pattern is the same for every byte, so a single memset covers all
  // rows including the padding. A 1-bit fill thus sets every bit or none.
  if (fPixelFormat == qx1g || n == 1) {
    // Padding bytes included: one memset for the whole block.
    std::memset(fMemory, px[0], static_cast<size_t>(fRowLen * fHeight));
  } else {
    FillSpan(RowAddress(0), fPixelFormat, 0, fWidth - 1, px, n);
    const uint8_t* first = RowAddress(0);
    // Copies whole rows, padding included, from the first row.
    for (int y = 1; y < fHeight; ++y) std::memcpy(RowAddress(y), first, static_cast<size_t>(fRowLen));
  }
  // Unlike FillRect, a whole-image fill settles fFull exactly.
  fFull = full;
  Changed();
}

void TQXBitmap::Fill(TRGBA value) {
  if (IsEmpty()) return;
  // Other formats receive only the colour; value.a is dropped.
  if (fPixelFormat != qx32RGB) {
    Fill(static_cast<double>(RGBToColor(value.r, value.g, value.b)));
    return;
  }
  FillSpan(RowAddress(0), qx32RGB, 0, fWidth - 1, reinterpret_cast<const uint8_t*>(&value), 4);
  const uint8_t* first = RowAddress(0);
  for (int y = 1; y < fHeight; ++y) std::memcpy(RowAddress(y), first, static_cast<size_t>(fRowLen));
  fFull = value.r == 255 && value.g == 255 && value.b == 255 && value.a == 255;
  Changed();
}

// ---------------------------------------------------------------------------
// Copying

void TQXBitmap::AssignEx(TQXBitmap& source, bool assignParams) {
  if (&source == this) return;
  // Copying our own alpha channel into us: keep it alive until the end.
  std::unique_ptr<TQXBitmap> keep;
  // The source may be our own alpha channel. Moving it into keep holds it alive through the copy,
  // and since an alpha bitmap has no channel of its own, ours ends up dropped.
  if (fAlphaChannel.get() == &source) keep = std::move(fAlphaChannel);
  fFullReallocate = true;
  FreeImage(false);
  if (!source.IsEmpty()) {
    fBitAlignment = source.fBitAlignment;
    fOrigin = source.fOrigin;
    fPixelFormat = source.fPixelFormat;
    // A surface cannot hold every format; such images come to memory.
    if (fLocation == qxTBitmap && source.fPixelFormat != qx16g && !SurfaceFormat(source.fPixelFormat))
      fLocation = qxMemory;
    if (fLocation == qxTBitmap && source.fPixelFormat == qx16g) fLocation = qxMemory;
    if (AllocateStorage(source.fWidth, source.fHeight, source.fPixelFormat)) {
      CopyPixelsFrom(source);
      fFull = source.fFull;
    }
    fFullReallocate = false;
  } else {
    fPixelFormat = source.fPixelFormat;
  }
  if (!fIsAlpha) {
    if (source.fAlphaChannel) {
      // An existing channel object is reused and filled recursively, without IO params. A source
      // without a channel drops ours.
      if (!fAlphaChannel) {
        fAlphaChannel = std::make_unique<TQXBitmap>();
        fAlphaChannel->fIsAlpha = true;
        fAlphaChannel->fLocation = fLocation == qxTBitmap ? qxMemory : fLocation;
      }
      fAlphaChannel->AssignEx(*source.fAlphaChannel, false);
    } else {
      fAlphaChannel.reset();
    }
  }
  source.CopyPaletteTo(*this);
  fDefaultDitherMethod = source.fDefaultDitherMethod;
  fBlackValue = source.fBlackValue;
  fWhiteValue = source.fWhiteValue;
  if (assignParams && fIOParams && source.fIOParams) fIOParams->AssignFrom(*source.fIOParams);
  Changed();
}

// Copies pixels and palette only. The current alpha channel is kept even if its size no longer
// matches, and dither values and params are not touched. Sources that are not TQXBitmap are
// ignored.
void TQXBitmap::AssignImage(TQXBaseBitmap& base) {
  auto* source = dynamic_cast<TQXBitmap*>(&base);
  if (!source || source == this) return;
  std::unique_ptr<TQXBitmap> alpha = std::move(fAlphaChannel);
  fFullReallocate = true;
  FreeImage(false);
  fPixelFormat = source->fPixelFormat;
  if (!source->IsEmpty()) {
    fBitAlignment = source->fBitAlignment;
    fOrigin = source->fOrigin;
    if (fLocation == qxTBitmap && !SurfaceFormat(source->fPixelFormat)) fLocation = qxMemory;
    if (AllocateStorage(source->fWidth, source->fHeight, source->fPixelFormat)) {
      CopyPixelsFrom(*source);
      fFull = source->fFull;
    }
    fFullReallocate = false;
  }
  fAlphaChannel = std::move(alpha);
  source->CopyPaletteTo(*this);
  Changed();
}

void TQXBitmap::CopyRectTo(TQXBitmap& dest, int srcX, int srcY, int dstX, int dstY, int rectWidth,
                           int rectHeight, bool copyAlpha) {
  if (IsEmpty() || dest.IsEmpty() || rectWidth <= 0 || rectHeight <= 0) return;
  // Clip against both images, in 64 bits so hostile values cannot wrap.
  int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = rectWidth, h = rectHeight;
  if (sx < 0) { dx -= sx; w += sx; sx = 0; }
  if (sy < 0) { dy -= sy; h += sy; sy = 0; }
  // Example: srcX=-5, dstX=10, width 20 becomes sx=0, dx=15, width 15.
  if (dx < 0) { sx -= dx; w += dx; dx = 0; }
  if (dy < 0) { sy -= dy; h += dy; dy = 0; }
  w = std::min({w, int64_t(fWidth) - sx, int64_t(dest.fWidth) - dx});
  h = std::min({h, int64_t(fHeight) - sy, int64_t(dest.fHeight) - dy});
  if (w <= 0 || h <= 0) return;
  // Same-format copies of whole-byte pixels are plain memcpy. 1-bit copies go bit by bit. Mixed
  // formats convert every pixel through 8-bit RGB with GetPixels and SetPixels.
  if (dest.fPixelFormat == fPixelFormat && fPixelFormat != qx1g) {
    int64_t bpp = fBitCount / 8;
    for (int64_t y = 0; y < h; ++y)
      std::memcpy(dest.RowAddress(int(dy + y)) + dx * bpp, RowAddress(int(sy + y)) + sx * bpp,
                  static_cast<size_t>(w * bpp));
  } else if (dest.fPixelFormat == qx1g && fPixelFormat == qx1g) {
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        dest.SetPixels_qx1g(int(dx + x), int(dy + y), GetPixels_qx1g(int(sx + x), int(sy + y)));
  } else {
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        dest.SetPixels(int(dx + x), int(dy + y), GetPixels(int(sx + x), int(sy + y)));
  }
  // The destination is marked not full whatever was copied.
  dest.fFull = false;
  if (copyAlpha && fAlphaChannel && !dest.fIsAlpha) {
    // Creates the destination channel if it is missing, then copies the same clipped rectangle
    // without recursing further.
    if (TQXBitmap* da = dest.GetAlphaChannel())
      fAlphaChannel->CopyRectTo(*da, int(sx), int(sy), int(dx), int(dy), int(w), int(h), false);
  }
  dest.Changed();
}

void TQXBitmap::AssignRect(TQXBitmap& source, int left, int top, int right, int bottom, bool assignParams) {
  if (&source == this) return;
  std::unique_ptr<TQXBitmap> keep;
  if (fAlphaChannel.get() == &source) keep = std::move(fAlphaChannel);
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  int64_t w = int64_t(right) - left + 1, h = int64_t(bottom) - top + 1;
  // Widths that do not fit an int are refused before clipping.
  if (w >= INT32_MAX || h >= INT32_MAX) return;
  // Only what lies inside the source is copied.
  int64_t l = std::max<int64_t>(left, 0), t = std::max<int64_t>(top, 0);
  int64_t r = std::min<int64_t>(right, int64_t(source.fWidth) - 1);
  int64_t b = std::min<int64_t>(bottom, int64_t(source.fHeight) - 1);
  // Example: a 100x80 source with corners (-10,-10) and (20,30) yields a 21x31 image. When nothing
  // intersects, this bitmap is left unchanged.
  if (source.IsEmpty() || l > r || t > b) return;
  fOrigin = source.fOrigin;
  fBitAlignment = source.fBitAlignment;
  if (fLocation == qxTBitmap && !SurfaceFormat(source.fPixelFormat)) fLocation = qxMemory;
  fFullReallocate = true;
  if (!Allocate(int(r - l + 1), int(b - t + 1), source.fPixelFormat)) return;
  source.CopyPaletteTo(*this);
  if (fPixelFormat == qx1g) {
    for (int y = 0; y < fHeight; ++y)
      for (int x = 0; x < fWidth; ++x) SetPixels_qx1g(x, y, source.GetPixels_qx1g(int(l + x), int(t + y)));
  } else {
    int64_t bpp = fBitCount / 8;
    for (int y = 0; y < fHeight; ++y)
      std::memcpy(RowAddress(y), source.RowAddress(int(t + y)) + l * bpp, static_cast<size_t>(fWidth * bpp));
  }
  // The alpha channel is cut with the same clipped corners, and replaces ours only when the source
  // has one.
  if (!fIsAlpha && source.fAlphaChannel && !source.fAlphaChannel->IsEmpty()) {
    auto a = std::make_unique<TQXBitmap>();
    a->fIsAlpha = true;
    a->fLocation = fLocation == qxTBitmap ? qxMemory : fLocation;
    a->AssignRect(*source.fAlphaChannel, int(l), int(t), int(r), int(b), false);
    fAlphaChannel = std::move(a);
  }
  fDefaultDitherMethod = source.fDefaultDitherMethod;
  fBlackValue = source.fBlackValue;
  fWhiteValue = source.fWhiteValue;
  if (assignParams && fIOParams && source.fIOParams) fIOParams->AssignFrom(*source.fIOParams);
  Changed();
}

// Borrows the caller's buffer without copying. Neither fRealMemory nor fmemmap is set, so it is
// never freed here, and the caller must keep it alive. Rows are assumed to use the current
// fBitAlignment. Invalid arguments leave the bitmap empty. No Changed is fired.
void TQXBitmap::EncapsulateMemory(void* mem, int bmpWidth, int bmpHeight, TQXPixelFormat bmpPixelFormat,
                                  bool doFreeImage, TQXBitmapOrigin origin) {
  // Our own storage is released either way: it would leak otherwise.
  if (doFreeImage) FreeImage(true);
  else {
    std::unique_ptr<TQXBitmap> alpha = std::move(fAlphaChannel);
    FreeImage(true);
    fAlphaChannel = std::move(alpha);
  }
  if (!mem || bmpWidth <= 0 || bmpHeight <= 0 || bmpPixelFormat == qxnull ||
      bmpPixelFormat >= kQXPixelFormatCount || bmpWidth > kQXMaxSide || bmpHeight > kQXMaxSide)
    return;
  fWidth = bmpWidth;
  fHeight = bmpHeight;
  fPixelFormat = bmpPixelFormat;
  fOrigin = origin;
  fLocation = qxMemory;
  SetDerived(bmpPixelFormat);
  fMemory = static_cast<uint8_t*>(mem);
  // This flag stops SetOrigin from reordering the caller's rows.
  fEncapsulatedFromMemory = true;
  if (bmpPixelFormat == qx8p) fRGBPalette.assign(256, TRGB{0, 0, 0});
  fFull = false;
  fCanvasCache.reset();
}

// Copies from a caller buffer with its own stride. With no stride given, 32-bit alignment is
// assumed. Example: width 10 at 24 bpp gives 32 bytes per row.
bool TQXBitmap::CopyFromMemory(const void* srcBuffer, int srcWidth, int srcHeight, TQXPixelFormat srcPixelFormat,
                               TQXBitmapOrigin srcOrigin, int64_t srcRowLen) {
  if (!srcBuffer) return false;
  int64_t rowLen = srcRowLen > 0 ? srcRowLen : QXRowLength(srcWidth, QXBitsPerPixel(srcPixelFormat), 32);
  fFullReallocate = true;
  // fFullReallocate forces a fresh block even when the size and format already match.
  if (rowLen <= 0 || !Allocate(srcWidth, srcHeight, srcPixelFormat)) return false;
  const uint8_t* src = static_cast<const uint8_t*>(srcBuffer);
  size_t n = static_cast<size_t>(std::min(rowLen, fRowLen));
  for (int y = 0; y < fHeight; ++y) {
    // A bottom-left source is read in reverse so that logical row 0 gets the source's top row.
    // Each row copies the shorter of the two row lengths.
    int64_t line = srcOrigin == qxboTOPLEFT ? y : int64_t(fHeight) - 1 - y;
    std::memcpy(RowAddress(y), src + line * rowLen, n);
  }
  Changed();
  return true;
}

// ---------------------------------------------------------------------------
// Change notification and saved states

void TQXBitmap::Changed() {
  fModified = true;
  if (OnChanged) OnChanged(this);
}

// Clearing the flag does not notify OnChanged.
void TQXBitmap::SetModified(bool value) {
  if (value) Changed();
  else fModified = false;
}

// Pushes a deep copy, including alpha channel and params, onto a stack that RestoreState pops in
// reverse order. A surface location is saved as memory.
void TQXBitmap::SaveState() {
  auto s = std::make_unique<TQXBitmap>();
  s->fLocation = fLocation == qxTBitmap ? qxMemory : fLocation;
  s->AssignEx(*this, true);
  fSavedBitmaps.push_back(std::move(s));
}

void TQXBitmap::RestoreState() {
  if (fSavedBitmaps.empty()) return;
  std::unique_ptr<TQXBitmap> s = std::move(fSavedBitmaps.back());
  fSavedBitmaps.pop_back();
  TQXLocation loc = fLocation;
  AssignEx(*s, true);
  // AssignEx may put the restored copy in memory or file by its size rules, so the location the
  // bitmap had before the restore is applied again.
  if (GetLocation() != loc) SetLocation(loc);
}

// Disabling drops the params. Enabling creates them once from a copy of the factory; with no
// factory set, fIOParams stays null.
void TQXBitmap::SetParamsEnabled(bool value) {
  fParamsEnabled = value;
  if (!value) {
    fIOParams.reset();
    return;
  }
  if (fIOParams) return;
  TQXBitmapParamsFactory f;
  {
    std::lock_guard<std::mutex> lock(gParamsFactoryMutex);
    f = gParamsFactory;
  }
  if (f) fIOParams = f();
}
