/*
 * Reads PNG data into a bitmap and writes a bitmap as PNG through libpng, with the stream reached
 * through read and write callbacks. A read runs ReadInfo, checks the header against the size
 * limits, then runs ApplyTransforms, ReadRows and ReadEnd, each in its own setjmp frame. Rows land
 * in a scratch bitmap, which replaces the caller's bitmap only on success. A write picks a mode
 * from the parameters and the bitmap, fills a WriteHeader and WriteJob, and WriteImage builds each
 * row through MakeRow. PngIO, shared with every callback, carries the first libpng message and
 * whether the stream failed.
 */
#include "io/png/png_io.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/global_settings.h"
#include "core/qx_round.h"
#include "io/io_exceptions.h"
#include "bitmap/quantizer.h"
#include "bitmap/row_kernels.h"

// libpng reports errors by longjmp to the setjmp of the calling function.
// Every function here that calls setjmp keeps only plain data in its frame:
// objects with destructors (buffers, bitmaps, the libpng structures' guard)
// live in the callers, which run after the jump has landed.

namespace {

// Shared with the callbacks through libpng's io and error pointers.
struct PngIO {
  qx::TQXStream* Stream = nullptr;
  bool IOFailed = false;
  size_t MaxAlloc = 0;  // reading: the largest block libpng may allocate
  char Message[128] = {};  // why libpng stopped (the first reason)
};

void KeepMessage(PngIO* io, const char* message) {
  // Only the first message is kept; snprintf cuts it to 127 characters.
  if (io && !io->Message[0] && message) std::snprintf(io->Message, sizeof io->Message, "%s", message);
}

// libpng allocates a chunk's declared length before reading it; a few bytes
// could otherwise claim (and have zeroed) gigabytes. A refusal makes libpng
// skip an ancillary chunk or fail the read.
png_voidp PngMalloc(png_structp png, png_alloc_size_t size) {
  auto* io = static_cast<PngIO*>(png_get_mem_ptr(png));
  // A MaxAlloc of zero leaves allocations unbounded. Returning null counts as a refused
  // allocation.
  if (io && io->MaxAlloc && size > io->MaxAlloc) return nullptr;
  return std::malloc(size);
}

void PngFree(png_structp, png_voidp p) { std::free(p); }

[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  KeepMessage(static_cast<PngIO*>(png_get_error_ptr(png)), message);
  // Jumps to the setjmp armed by whichever read or write helper is running.
  png_longjmp(png, 1);
}

// Warnings, including the benign errors enabled below, are dropped.
void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, size_t length) {
  auto* io = static_cast<PngIO*>(png_get_io_ptr(png));
  size_t got = 0;
  // Loops because a stream may return fewer bytes than asked for. A zero read ends the loop, and a
  // throwing stream counts as nothing read.
  try {
    // Exactly what libpng asks for: the stream must stay right after IEND.
    while (got < length) {
      size_t n = io->Stream->Read(data + got, length - got);
      if (n == 0) break;
      got += n;
    }
  } catch (...) {
    got = 0;
  }
  if (got != length) {
    io->IOFailed = true;
    KeepMessage(io, "the PNG data ends early");
    // png_error does not return. KeepMessage in PngError keeps the earlier, more specific reason.
    png_error(png, "Read Error");
  }
}

void PngWrite(png_structp png, png_bytep data, size_t length) {
  auto* io = static_cast<PngIO*>(png_get_io_ptr(png));
  bool ok = false;
  try {
    ok = io->Stream->Write(data, length) == length;
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    // Marks the stream as the cause, so WritePNGStream reports a short write instead of throwing.
    io->IOFailed = true;
    png_error(png, "Write Error");
  }
}

void PngFlush(png_structp) {}

// Lives in ReadPNGStream, outside every setjmp frame, so the structs are destroyed on every return
// path.
struct ReadGuard {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~ReadGuard() {
    if (Png) png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr);
  }
};

struct WriteGuard {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~WriteGuard() {
    if (Png) png_destroy_write_struct(&Png, Info ? &Info : nullptr);
  }
};

// ---------------------------------------------------------------------------
// Reading

bool ReadInfo(png_structp png, png_infop info) {
  // setjmp returns nonzero when a libpng error jumps back, turning the error into a false return.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

// Native keeps 8- or 16-bit gray and 8-bit palette samples as they are. Passes comes back from
// png_set_interlace_handling: 7 for Adam7, 1 otherwise.
struct ReadPlan {
  bool Native = false;
  int BitDepth = 0;
  int ColorType = 0;
  bool HasTRNS = false;
  int Passes = 1;
};

// Outside native mode, images of 2 bits and more become 8-bit BGR or BGRA, and 1-bit images stay
// packed. png_read_update_info must follow the transforms so that rowbytes and channels reflect
// them.
bool ApplyTransforms(png_structp png, png_infop info, ReadPlan* plan) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int bd = plan->BitDepth, ct = plan->ColorType;
  if (plan->Native) {
    // PNG stores 16-bit samples big-endian; the swap gives the little-endian words qx16g holds.
    if (bd == 16) png_set_swap(png);
  } else {
    if (ct == PNG_COLOR_TYPE_PALETTE && bd >= 2 && bd <= 8) png_set_palette_to_rgb(png);
    if (ct == PNG_COLOR_TYPE_GRAY && bd >= 2 && bd <= 7) png_set_expand_gray_1_2_4_to_8(png);
    if (bd == 16) png_set_strip_16(png);
    if (bd >= 2 && bd <= 7) png_set_packing(png);
    if ((ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA) && bd > 1) png_set_gray_to_rgb(png);
    if (bd > 1) png_set_bgr(png);
    // Only depths above 1 get tRNS as an alpha sample. One-bit images get their alpha after the
    // rows are read.
    if (bd > 1 && plan->HasTRNS) png_set_tRNS_to_alpha(png);
  }
  plan->Passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

// Direct reads straight into bitmap rows. SplitAlpha separates the fourth byte of BGRA into the
// alpha channel. Palette1 expands packed 1-bit indexes into two colours.
enum class RowMode { Direct, SplitAlpha, Palette1 };

struct RowJob {
  TQXBitmap* Bitmap = nullptr;
  TQXBitmap* Alpha = nullptr;  // SplitAlpha
  RowMode Mode = RowMode::Direct;
  uint8_t* Buffer = nullptr;  // one row, or the whole image when Whole
  size_t BufferRowLen = 0;
  bool Whole = false;
  TRGB Pal0{0, 0, 0}, Pal1{0, 0, 0};
  TProgressRec* Progress = nullptr;
  int Width = 0, Height = 0, Passes = 1;
};

// Turns one transformed row into the bitmap's row (and the alpha row).
void StoreRow(const RowJob* job, int y, const uint8_t* src) {
  // Bytes 0-2 of each 4-byte pixel go to the 24-bit row and byte 3 to the alpha row.
  if (job->Mode == RowMode::SplitAlpha) {
    auto* d = static_cast<uint8_t*>(job->Bitmap->GetScanLine(y));
    auto* a = static_cast<uint8_t*>(job->Alpha->GetScanLine(y));
    for (int x = 0; x < job->Width; ++x, src += 4, d += 3) {
      d[0] = src[0];
      d[1] = src[1];
      d[2] = src[2];
      a[x] = src[3];
    }
  } else {  // Palette1
    auto* d = static_cast<TRGB*>(job->Bitmap->GetScanLine(y));
    for (int x = 0; x < job->Width; ++x)
      d[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? job->Pal1 : job->Pal0;
  }
}

// Returns 1 when all rows were read, 0 when aborted, -1 on a libpng error.
int ReadRows(png_structp png, RowJob* job) {
  if (setjmp(png_jmpbuf(png))) return -1;
  // Progress counts reads over all passes: a 100-row interlaced image makes 700 reads. Report runs
  // only when the percentage changes.
  const int64_t total = int64_t(job->Height) * job->Passes;
  int64_t done = 0;
  int lastPer = -1;
  for (int pass = 0; pass < job->Passes; ++pass) {
    for (int y = 0; y < job->Height; ++y) {
      if (job->Progress->IsAborting()) return 0;
      uint8_t* row;
      // Each interlace pass fills part of every row, so every read must go into the row that holds
      // the earlier passes' pixels: the bitmap row, or the row of the whole-image buffer.
      if (job->Mode == RowMode::Direct)
        row = static_cast<uint8_t*>(job->Bitmap->GetScanLine(y));
      else if (job->Whole)
        row = job->Buffer + size_t(y) * job->BufferRowLen;
      else
        row = job->Buffer;
      png_read_row(png, row, nullptr);
      // A single buffer row is converted at once, before the next read overwrites it.
      if (job->Mode != RowMode::Direct && !job->Whole) StoreRow(job, y, row);
      ++done;
      int per = int(done * 100 / total);
      if (per != lastPer) {
        lastPer = per;
        job->Progress->Report(per);
      }
    }
  }
  // With Whole, conversion waits until every pass has filled the buffer.
  if (job->Mode != RowMode::Direct && job->Whole)
    for (int y = 0; y < job->Height; ++y) StoreRow(job, y, job->Buffer + size_t(y) * job->BufferRowLen);
  return 1;
}

bool ReadEnd(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Reads the chunks after the image data up to IEND, which leaves the stream right after the
  // image.
  png_read_end(png, nullptr);
  return true;
}

// Bytes of image data (filter bytes included) before compression.
uint64_t RawImageBytes(uint64_t w, uint64_t h, int bitDepth, int colorType) {
  int channels = 1;
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: break;
  }
  // Adds one filter byte per row. A 100x10 RGB image at depth 8 needs (2400+7)/8+1 = 301 bytes a
  // row, 3010 in all. Gray and palette count as one channel.
  return ((w * uint64_t(bitDepth) * uint64_t(channels) + 7) / 8 + 1) * h;
}

// deflate cannot inflate one byte to more than about 1032 bytes.
constexpr uint64_t kMaxInflateRatio = 1033;

}  // namespace

bool ReadPNGStream(qx::TQXStream& stream, TQXBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TQXPNGReadOptions& options) {
  // The bitmap changes only at the final SwitchTo, but params are filled as the header is read, so
  // they may change even when the read fails.
  PngIO io;
  io.Stream = &stream;
  auto fail = [&](const std::string& why) {
    progress.Fail(why);
    return false;
  };
  // libpng's own words, when it stopped with any.
  auto libraryFail = [&](const char* otherwise) { return fail(io.Message[0] ? QXReasonOf(io.Message) : otherwise); };
  ReadGuard g;
  // MaxAlloc never drops below 1 MiB, so small settings cannot block ordinary chunks.
  io.MaxAlloc = size_t(std::max<int64_t>(options.MaxAlloc, 1 << 20));
  g.Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &io, PngError, PngWarning, &io, PngMalloc, PngFree);
  if (!g.Png) return fail("not enough memory");
  g.Info = png_create_info_struct(g.Png);
  if (!g.Info) return fail("not enough memory");
  png_set_read_fn(g.Png, &io, PngRead);
  // Damage libpng can live with (extra compressed data, a bad ancillary CRC,
  // palette indexes past the palette) is reported as a warning, not an error.
  png_set_benign_errors(g.Png, 1);
  // Clamped to 1..2^31-1, the range the PNG format allows. libpng then refuses wider or taller
  // images while reading the header.
  const auto side = static_cast<png_uint_32>(std::clamp<int64_t>(options.MaxSide, 1, PNG_UINT_31_MAX));
  png_set_user_limits(g.Png, side, side);
  // Caps libpng's allocation for a single chunk at 8 MiB.
  png_set_chunk_malloc_max(g.Png, 8u << 20);
  // With IgnoreCRC, bad checksums in both critical and ancillary chunks are ignored and the data
  // is used.
  if (options.IgnoreCRC) png_set_crc_action(g.Png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);

  if (!ReadInfo(g.Png, g.Info)) return libraryFail("the PNG header is damaged");

  png_uint_32 w = 0, h = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(g.Png, g.Info, &w, &h, &bitDepth, &colorType, &interlace, nullptr, nullptr);

  const std::string pixels = QXPixelsText(w, h);
  // A negative MaxPixels counts as zero, which refuses any image that has pixels.
  if (uint64_t(w) * h > uint64_t(std::max<int64_t>(options.MaxPixels, 0)))
    return fail(pixels + " exceed the memory limit");
  // Refuses an image whose raw size could not come from the bytes left, even at deflate's best
  // ratio plus 4096 bytes of slack. With 1000 bytes left, more than 1037096 raw bytes fails. A
  // stream of unknown size (negative Size) skips this check.
  const int64_t remaining = stream.Size() - stream.Position();
  if (stream.Size() >= 0 &&
      RawImageBytes(w, h, bitDepth, colorType) > uint64_t(std::max<int64_t>(remaining, 0)) * kMaxInflateRatio + 4096)
    return fail("the PNG data is too short for " + pixels);

  // Text chunks.
  params.PNG_TextKeys.clear();
  // Keys and values stay paired by index, and a null key or text becomes empty. text_length keeps
  // any embedded zero bytes.
  params.PNG_TextValues.clear();
  png_textp text = nullptr;
  int numText = 0;
  if (png_get_text(g.Png, g.Info, &text, &numText) > 0 && text) {
    for (int i = 0; i < numText; ++i) {
      params.PNG_TextKeys.emplace_back(text[i].key ? text[i].key : "");
      params.PNG_TextValues.emplace_back(text[i].text ? std::string(text[i].text, text[i].text_length) : "");
    }
  }

  // Palette.
  png_colorp plte = nullptr;
  int numPalette = 0;
  if (!png_get_PLTE(g.Png, g.Info, &plte, &numPalette)) numPalette = 0;
  params.FreeColorMap();
  for (int i = 0; i < numPalette; ++i)
    params.ColorMap.push_back(TIOColorMapEntry{plte[i].blue, plte[i].green, plte[i].red});
  auto paletteEntry = [&](int i) {
    // An index outside PLTE gives black.
    return i >= 0 && i < numPalette ? CreateRGB(plte[i].red, plte[i].green, plte[i].blue) : TRGB{0, 0, 0};
  };

  // Background: the chunk holds samples at the image's own depth (an index
  // for palette images), not 16-bit values.
  png_color_16p bkgd = nullptr;
  if (png_get_bKGD(g.Png, g.Info, &bkgd) && bkgd) {
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
      params.PNG_Background = paletteEntry(bkgd->index);
    } else {
      // Scales a sample to 8 bits. A 4-bit value of 10 gives 10*255/15 = 170, and 16-bit keeps the
      // high byte.
      auto scale = [&](int v) -> uint8_t {
        if (bitDepth == 16) return uint8_t(v >> 8);
        if (bitDepth == 8) return uint8_t(v);
        const int maxv = (1 << bitDepth) - 1;
        return uint8_t(std::min(v, maxv) * 255 / maxv);
      };
      if (colorType & PNG_COLOR_MASK_COLOR)
        params.PNG_Background = CreateRGB(scale(bkgd->red), scale(bkgd->green), scale(bkgd->blue));
      else {
        uint8_t v = scale(bkgd->gray);
        params.PNG_Background = CreateRGB(v, v, v);
      }
    }
  }

  ReadPlan plan;
  plan.BitDepth = bitDepth;
  plan.ColorType = colorType;
  plan.HasTRNS = png_get_valid(g.Png, g.Info, PNG_INFO_tRNS) != 0;
  // Applies only when the caller asks for it and the image is 8- or 16-bit gray or 8-bit palette.
  plan.Native = params.NativePixelFormat && (bitDepth == 8 || bitDepth == 16) &&
                (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE);
  if (!ApplyTransforms(g.Png, g.Info, &plan)) return libraryFail("this PNG layout is not supported");

  // Parameters.
  params.SetImageCount(1);
  params.Width = int(w);
  params.Height = int(h);
  params.OriginalWidth = int(w);
  params.OriginalHeight = int(h);
  // Palette images report 8 bits per sample whatever their index depth.
  params.BitsPerSample = colorType == PNG_COLOR_TYPE_PALETTE ? 8 : bitDepth;
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: params.SamplesPerPixel = 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: params.SamplesPerPixel = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: params.SamplesPerPixel = 4; break;
    default: params.SamplesPerPixel = 1; break;
  }
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  int dpiX = 0, dpiY = 0;
  if (png_get_pHYs(g.Png, g.Info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
    // pHYs holds pixels per metre: 3780 gives 37.8*2.54 = 96.012, rounded to 96 dpi. Any other
    // unit, or no pHYs, falls back to the global default.
    dpiX = qx::Round(double(resX) / 100.0 * 2.54);
    dpiY = qx::Round(double(resY) / 100.0 * 2.54);
  }
  params.SetDpiX(dpiX != 0 ? dpiX : QXGlobalSettings().DefaultDPIX);
  params.SetDpiY(dpiY != 0 ? dpiY : QXGlobalSettings().DefaultDPIY);
  params.PNG_Interlaced = interlace != PNG_INTERLACE_NONE;

  // A header-only read stops here with params filled and the bitmap untouched.
  if (options.HeaderOnly) return true;

  // Target format and row handling.
  const int channels = png_get_channels(g.Png, g.Info);
  const size_t rowBytes = png_get_rowbytes(g.Png, g.Info);
  TQXPixelFormat pf = qx24RGB;
  RowJob job;
  job.Mode = RowMode::Direct;
  // Picks the target. 1-bit gray goes straight to qx1g, native layouts to qx8p, qx16g or qx8g, and
  // 1-bit palette through Palette1. Four channels (BGRA after the transforms) go through
  // SplitAlpha; three are read directly as 24-bit.
  if (bitDepth == 1 && colorType != PNG_COLOR_TYPE_PALETTE) {
    pf = qx1g;
  } else if (plan.Native) {
    pf = colorType == PNG_COLOR_TYPE_PALETTE ? qx8p : (bitDepth == 16 ? qx16g : qx8g);
  } else if (bitDepth == 1) {
    job.Mode = RowMode::Palette1;
    job.Pal0 = paletteEntry(0);
    job.Pal1 = paletteEntry(1);
  } else if (channels == 4) {
    job.Mode = RowMode::SplitAlpha;
  } else if (channels != 3) {
    return fail("this PNG layout is not supported");  // a layout the transforms above never produce
  }

  TQXBitmap scratch;
  if (!scratch.Allocate(int(w), int(h), pf)) return fail("not enough memory for " + pixels);
  // A direct read writes rowBytes into each bitmap row, so the row must hold at least that many.
  if (job.Mode == RowMode::Direct && size_t(scratch.GetRowLen()) < rowBytes)
    return fail("this PNG layout is not supported");
  if (pf == qx8p) {
    // The bitmap palette has 2^bits entries whatever PLTE holds; entries
    // the file does not give are black.
    for (int i = 0; i < scratch.GetPaletteLength(); ++i) scratch.SetPalette(i, paletteEntry(i));
    // Used entries are capped at what the bit depth can index.
    scratch.SetPaletteUsed(std::min(scratch.GetPaletteLength(), 1 << bitDepth));
  }
  std::vector<uint8_t> buffer;
  // The whole image is buffered for interlaced reads and for 1-bit palette images with tRNS, whose
  // packed indexes the alpha step below reads again.
  job.Whole = interlace != PNG_INTERLACE_NONE || (job.Mode == RowMode::Palette1 && plan.HasTRNS);
  if (job.Mode != RowMode::Direct) {
    buffer.resize(job.Whole ? rowBytes * h : rowBytes);
    job.Buffer = buffer.data();
    job.BufferRowLen = rowBytes;
  }
  if (job.Mode == RowMode::SplitAlpha) {
    job.Alpha = scratch.GetAlphaChannel();
    if (!job.Alpha) return fail("not enough memory for " + pixels);
  }
  job.Bitmap = &scratch;
  job.Progress = &progress;
  job.Width = int(w);
  job.Height = int(h);
  job.Passes = plan.Passes;

  // The three results map to a libpng failure, an abort whose flag is already set, or success. The
  // trailing chunks are read only after success.
  const int rows = ReadRows(g.Png, &job);
  if (rows < 0) return libraryFail("the PNG data is damaged");
  if (rows == 0) return false;  // stopped on request
  if (!ReadEnd(g.Png)) return libraryFail("the PNG data is damaged");

  if (job.Mode == RowMode::SplitAlpha) scratch.SetFull(false);
  // Where libpng did not turn tRNS into alpha (native formats, one-bit
  // images) the bitmap gets the alpha channel here.
  if (plan.HasTRNS && job.Mode != RowMode::SplitAlpha) {
    png_bytep trans = nullptr;
    int numTrans = 0;
    png_color_16p transColor = nullptr;
    if (!png_get_tRNS(g.Png, g.Info, &trans, &numTrans, &transColor)) numTrans = 0;
    TQXBitmap* alpha = scratch.GetAlphaChannel();
    if (!alpha) return fail("not enough memory for " + pixels);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
      uint8_t lut[256];
      // Indexes past the tRNS entries are opaque: with 3 entries, index 5 gets 255.
      for (int i = 0; i < 256; ++i) lut[i] = trans && i < numTrans ? trans[i] : 255;
      for (int y = 0; y < int(h); ++y) {
        auto* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
        if (pf == qx8p) {
          const auto* s = static_cast<const uint8_t*>(scratch.GetScanLine(y));
          for (int x = 0; x < int(w); ++x) a[x] = lut[s[x]];
        } else {
          // One-bit palette: the packed indexes were kept whole for this.
          const uint8_t* s = buffer.data() + size_t(y) * rowBytes;
          // Bit 7 of each byte is the leftmost pixel.
          for (int x = 0; x < int(w); ++x) a[x] = lut[(s[x >> 3] >> (7 - (x & 7))) & 1];
        }
      }
    } else if (transColor) {
      // The key is compared with the raw sample at the file's depth. qx16g words are read
      // little-endian, as the swap left them.
      const unsigned key = transColor->gray;
      for (int y = 0; y < int(h); ++y) {
        auto* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
        const auto* s = static_cast<const uint8_t*>(scratch.GetScanLine(y));
        for (int x = 0; x < int(w); ++x) {
          unsigned v = pf == qx1g ? (s[x >> 3] >> (7 - (x & 7))) & 1
                     : pf == qx16g ? unsigned(s[2 * x] | (s[2 * x + 1] << 8))
                                   : s[x];
          a[x] = v == key ? 0 : 255;
        }
      }
    }
    scratch.SetFull(false);
  }
  // The alpha channel says whether it is all opaque: writers that take
  // alpha only where it shows (TIFF) read this flag.
  if (TQXBitmap* alpha = scratch.GetAlphaChannelOpt()) alpha->SyncFull();
  // Only now, with every row read, does the scratch bitmap replace the caller's bitmap.
  scratch.SwitchTo(bitmap);
  return true;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Gray1 passes packed rows through, Gray writes 8- or 16-bit gray, and Palette writes quantized
// indexes. PaletteAlpha also writes quantized indexes, with index 0 for pixels that are not fully
// opaque. RGB and RGBA write 8-bit colour.
enum class WriteMode { Gray1, Gray, Palette, PaletteAlpha, RGB, RGBA };

struct WriteJob {
  WriteMode Mode = WriteMode::RGB;
  TQXBitmap* Bitmap = nullptr;
  TQXBitmap* Alpha = nullptr;
  TQXQuantizer* Quantizer = nullptr;
  int Depth = 8;
  int Width = 0, Height = 0;
  uint8_t* Row = nullptr;  // output row
  TRGB* RGBRow = nullptr;  // the bitmap row read as RGB
  TProgressRec* Progress = nullptr;
};

// Builds output row y; returns the bytes to hand to libpng.
const uint8_t* MakeRow(const WriteJob* job, int y) {
  // Returns the bitmap row itself when its bytes are already in output form, and otherwise fills
  // Row or RGBRow. Either result holds only until the next call.
  TQXBitmap& bmp = *job->Bitmap;
  const int w = job->Width;
  const TQXPixelFormat pf = bmp.GetPixelFormat();
  switch (job->Mode) {
    case WriteMode::Gray1:
      return static_cast<const uint8_t*>(bmp.GetScanLine(y));
    case WriteMode::Gray: {
      if (job->Depth == 16) {
        if (pf == qx16g) return static_cast<const uint8_t*>(bmp.GetScanLine(y));  // little-endian, swapped by libpng
        auto* out = reinterpret_cast<uint16_t*>(job->Row);
        if (pf == qx8g) {
          const auto* s = static_cast<const uint8_t*>(bmp.GetScanLine(y));
          // Multiplying by 257 maps 0..255 exactly onto 0..65535, since 255*257 = 65535.
          for (int x = 0; x < w; ++x) out[x] = uint16_t(s[x] * 257);
        } else {
          QXReadRowAsRGB(bmp, y, job->RGBRow);
          // Other formats are read as RGB, and red is taken as the gray level.
          for (int x = 0; x < w; ++x) out[x] = uint16_t(job->RGBRow[x].r * 257);
        }
        return job->Row;
      }
      if (pf == qx8g) return static_cast<const uint8_t*>(bmp.GetScanLine(y));
      if (pf == qx16g) {
        const auto* s = static_cast<const uint16_t*>(bmp.GetScanLine(y));
        for (int x = 0; x < w; ++x) job->Row[x] = uint8_t(s[x] >> 8);
        return job->Row;
      }
      QXReadRowAsRGB(bmp, y, job->RGBRow);
      for (int x = 0; x < w; ++x) job->Row[x] = job->RGBRow[x].r;
      return job->Row;
    }
    case WriteMode::Palette:
      QXReadRowAsRGB(bmp, y, job->RGBRow);
      job->Quantizer->MapRow(job->RGBRow, job->Row, w);
      return job->Row;
    case WriteMode::PaletteAlpha: {
      QXReadRowAsRGB(bmp, y, job->RGBRow);
      job->Quantizer->MapRow(job->RGBRow, job->Row, w);
      const auto* a = static_cast<const uint8_t*>(job->Alpha->GetScanLine(y));
      // Only fully opaque pixels keep a colour, shifted up by one to skip index 0. With 255
      // quantizer colours, index+1 still fits in a byte.
      for (int x = 0; x < w; ++x) job->Row[x] = a[x] == 255 ? uint8_t(job->Row[x] + 1) : 0;
      return job->Row;
    }
    case WriteMode::RGB:
      if (pf == qx24RGB) return static_cast<const uint8_t*>(bmp.GetScanLine(y));
      QXReadRowAsRGB(bmp, y, job->RGBRow);
      // TRGB rows are passed as raw bytes; png_set_bgr in WriteImage puts them into file order.
      return reinterpret_cast<const uint8_t*>(job->RGBRow);
    case WriteMode::RGBA: {
      const TRGB* s;
      if (pf == qx24RGB) {
        s = static_cast<const TRGB*>(bmp.GetScanLine(y));
      } else {
        QXReadRowAsRGB(bmp, y, job->RGBRow);
        s = job->RGBRow;
      }
      const auto* a = static_cast<const uint8_t*>(job->Alpha->GetScanLine(y));
      uint8_t* d = job->Row;
      for (int x = 0; x < w; ++x, d += 4) {
        // Bytes go out blue, green, red, alpha, the layout png_set_bgr expects.
        d[0] = s[x].b;
        d[1] = s[x].g;
        d[2] = s[x].r;
        d[3] = a[x];
      }
      return job->Row;
    }
  }
  return job->Row;
}

// Everything libpng is told about the image before the rows.
struct WriteHeader {
  int Width = 0, Height = 0, Depth = 8, ColorType = 0;
  bool Interlaced = false;
  png_uint_32 ResX = 0, ResY = 0;
  int FilterMask = PNG_FILTER_NONE;
  int Level = 5;
  png_color Palette[256];
  int PaletteCount = 0;
  // One tRNS entry with alpha 0, which applies to palette index 0.
  png_byte Trans[1] = {0};
  int TransCount = 0;
  png_color_16 Background{};
  bool HasBackground = false;
  png_text* Text = nullptr;
  int TextCount = 0;
};

// 1 written, 0 aborted, -1 libpng error.
int WriteImage(png_structp png, png_infop info, const WriteHeader* h, WriteJob* job) {
  // The order matters. Header chunks are set before png_write_info writes them, and the BGR, swap
  // and interlace settings come after it and before any row.
  if (setjmp(png_jmpbuf(png))) return -1;
  png_set_IHDR(png, info, png_uint_32(h->Width), png_uint_32(h->Height), h->Depth, h->ColorType,
               h->Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_pHYs(png, info, h->ResX, h->ResY, PNG_RESOLUTION_METER);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, h->FilterMask);
  png_set_compression_level(png, h->Level);
  if (h->PaletteCount > 0) png_set_PLTE(png, info, h->Palette, h->PaletteCount);
  if (h->TransCount > 0) png_set_tRNS(png, info, h->Trans, h->TransCount, nullptr);
  if (h->HasBackground) png_set_bKGD(png, info, &h->Background);
  if (h->TextCount > 0) png_set_text(png, info, h->Text, h->TextCount);
  png_write_info(png, info);
  if (h->ColorType == PNG_COLOR_TYPE_RGB || h->ColorType == PNG_COLOR_TYPE_RGB_ALPHA) png_set_bgr(png);
  if (h->Depth == 16) png_set_swap(png);
  // With Adam7 every row is handed over in each of the seven passes, and libpng takes the pixels
  // each pass needs.
  const int passes = png_set_interlace_handling(png);
  const int64_t total = int64_t(h->Height) * passes;
  int64_t done = 0;
  int lastPer = -1;
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < h->Height; ++y) {
      if (job->Progress->IsAborting()) return 0;
      png_write_row(png, const_cast<png_bytep>(MakeRow(job, y)));
      ++done;
      int per = int(done * 100 / total);
      if (per != lastPer) {
        lastPer = per;
        job->Progress->Report(per);
      }
    }
  }
  png_write_end(png, info);
  return 1;
}

bool IsOpaque(TQXBitmap& alpha) {
  const int w = alpha.GetWidth();
  for (int y = 0; y < alpha.GetHeight(); ++y) {
    const auto* a = static_cast<const uint8_t*>(alpha.GetScanLine(y));
    for (int x = 0; x < w; ++x)
      if (a[x] != 255) return false;
  }
  return true;
}

// A keyword libpng accepts: at least one printable Latin-1 character.
bool UsableKeyword(const std::string& k) {
  for (unsigned char c : k)
    if ((c > 32 && c < 127) || c > 160) return true;
  return false;
}

}  // namespace

bool WritePNGStream(qx::TQXStream& stream, TQXBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TQXBitmap* alpha) {
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  // Invalid input and libpng failures throw EInvalidGraphic. An abort or a stream failure returns
  // false with progress set.
  if (w <= 0 || h <= 0 || bitmap.GetPixelFormat() == qxnull) throw EInvalidGraphic("Error on creating PNG");

  int bits = params.BitsPerSample;
  const int samples = params.SamplesPerPixel;
  // Depths above 8 mean 16. Single-sample images at any other depth, such as 4, are written at 8.
  if (bits > 8) bits = 16;
  if (samples == 1 && bits != 1 && bits != 8 && bits != 16) bits = 8;

  TQXBitmap* src = &bitmap;
  std::unique_ptr<TQXBitmap> oneBit;
  // A 1-bit target from another format is first converted to qx1g, dithered by the bitmap's own
  // default method.
  if (samples == 1 && bits == 1 && bitmap.GetPixelFormat() != qx1g) {
    oneBit = std::make_unique<TQXBitmap>(w, h, qx1g);
    oneBit->SetDefaultDitherMethod(bitmap.GetDefaultDitherMethod());
    oneBit->CopyAndConvertFormat(bitmap);
    src = oneBit.get();
  }
  // Alpha is written only when it is an 8-bit gray bitmap of the same size with at least one pixel
  // below 255.
  const bool useAlpha = alpha && alpha->GetPixelFormat() == qx8g && alpha->GetWidth() == w &&
                        alpha->GetHeight() == h && !IsOpaque(*alpha);

  WriteHeader hdr;
  WriteJob job;
  std::unique_ptr<TQXQuantizer> quantizer;
  const TRGB bg = params.PNG_Background;
  hdr.Width = w;
  hdr.Height = h;
  if (samples == 1 && bits == 1) {
    job.Mode = WriteMode::Gray1;
    hdr.Depth = 1;
    hdr.ColorType = PNG_COLOR_TYPE_GRAY;
  } else if (samples == 1 && useAlpha) {
    // Index 0 is the fully transparent background; the image's colours follow.
    job.Mode = WriteMode::PaletteAlpha;
    hdr.Depth = 8;
    hdr.ColorType = PNG_COLOR_TYPE_PALETTE;
    // 255 colours leave index 0 free for transparency.
    quantizer = std::make_unique<TQXQuantizer>(*src, 255);
    hdr.Palette[0] = png_color{bg.r, bg.g, bg.b};
    const auto& map = quantizer->GetColorMap();
    for (size_t i = 0; i < map.size(); ++i) hdr.Palette[i + 1] = png_color{map[i].r, map[i].g, map[i].b};
    // With 200 colours the palette has 201 entries.
    hdr.PaletteCount = int(map.size()) + 1;
    hdr.TransCount = 1;
    hdr.Background.index = 0;
    hdr.HasBackground = true;
  } else if (samples == 1) {
    const TQXPixelFormat pf = src->GetPixelFormat();
    bool gray = pf == qx8g || pf == qx16g;
    if (!gray) {
      quantizer = std::make_unique<TQXQuantizer>(*src, 256);
      // A non-gray format counts as gray when the quantizer says its colours are all gray.
      gray = quantizer->IsGray();
    }
    if (gray) {
      // A gray image keeps its own levels: the samples are the gray values,
      // never palette indexes.
      job.Mode = WriteMode::Gray;
      hdr.Depth = bits;
      hdr.ColorType = PNG_COLOR_TYPE_GRAY;
      const int g8 = QXGray8(bg);
      // bKGD is written at the sample depth: gray 128 becomes 32896 at 16 bits.
      hdr.Background.gray = png_uint_16(bits == 16 ? g8 * 257 : g8);
      hdr.HasBackground = true;
    } else {
      // PNG palettes hold at most 8-bit indexes.
      job.Mode = WriteMode::Palette;
      hdr.Depth = 8;
      hdr.ColorType = PNG_COLOR_TYPE_PALETTE;
      const auto& map = quantizer->GetColorMap();
      for (size_t i = 0; i < map.size(); ++i) hdr.Palette[i] = png_color{map[i].r, map[i].g, map[i].b};
      hdr.PaletteCount = int(map.size());
      // The background becomes the palette index the quantizer maps it to.
      hdr.Background.index = png_byte(quantizer->RGBIndex(bg));
      hdr.HasBackground = true;
    }
  } else {
    job.Mode = useAlpha ? WriteMode::RGBA : WriteMode::RGB;
    hdr.Depth = 8;
    hdr.ColorType = useAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    // Samples at the image's depth: 16-bit values would make libpng drop the chunk.
    hdr.Background.red = bg.r;
    hdr.Background.green = bg.g;
    hdr.Background.blue = bg.b;
    hdr.HasBackground = true;
  }
  hdr.Interlaced = params.PNG_Interlaced;
  // Converts dpi to pixels per metre: 96 dpi gives 9600/2.54 = 3779.5, rounded to 3780.
  hdr.ResX = png_uint_32(std::max(0, qx::Round(params.DpiX() * 100.0 / 2.54)));
  hdr.ResY = png_uint_32(std::max(0, qx::Round(params.DpiY() * 100.0 / 2.54)));
  switch (params.PNG_Filter) {
    case TIOPNGFilter::ioPNG_FILTER_NONE: hdr.FilterMask = PNG_FILTER_NONE; break;
    case TIOPNGFilter::ioPNG_FILTER_SUB: hdr.FilterMask = PNG_FILTER_SUB; break;
    case TIOPNGFilter::ioPNG_FILTER_PAETH: hdr.FilterMask = PNG_FILTER_PAETH; break;
    case TIOPNGFilter::ioPNG_FILTER_UP: hdr.FilterMask = PNG_FILTER_UP; break;
    case TIOPNGFilter::ioPNG_FILTER_AVG: hdr.FilterMask = PNG_FILTER_AVG; break;
    // Any other value lets libpng choose among all filters for each row.
    default: hdr.FilterMask = PNG_ALL_FILTERS; break;
  }
  hdr.Level = std::clamp(params.PNG_Compression, 0, 9);

  std::vector<png_text> text;
  const size_t nText = std::min(params.PNG_TextKeys.size(), params.PNG_TextValues.size());
  for (size_t i = 0; i < nText; ++i) {
    if (!UsableKeyword(params.PNG_TextKeys[i])) continue;
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    // These point into the strings in params, which outlive WriteImage.
    t.key = const_cast<char*>(params.PNG_TextKeys[i].c_str());
    t.text = const_cast<char*>(params.PNG_TextValues[i].c_str());
    t.text_length = params.PNG_TextValues[i].size();
    text.push_back(t);
  }
  hdr.Text = text.data();
  hdr.TextCount = int(text.size());

  // Row fits 4 bytes a pixel (RGBA) or 2 (16-bit gray); RGBRow holds one TRGB per pixel.
  std::vector<uint8_t> row(size_t(w) * 4 + 16);
  std::vector<TRGB> rgbRow(size_t(w) + 1);
  job.Bitmap = src;
  job.Alpha = useAlpha ? alpha : nullptr;
  job.Quantizer = quantizer.get();
  job.Depth = hdr.Depth;
  job.Width = w;
  job.Height = h;
  job.Row = row.data();
  job.RGBRow = rgbRow.data();
  job.Progress = &progress;

  PngIO io;
  io.Stream = &stream;
  WriteGuard g;
  // No allocation bound is set when writing, unlike reading.
  g.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, PngError, PngWarning);
  if (!g.Png) throw EInvalidGraphic("Error on creating PNG");
  g.Info = png_create_info_struct(g.Png);
  if (!g.Info) throw EInvalidGraphic("Error on creating PNG");
  png_set_write_fn(g.Png, &io, PngWrite, PngFlush);

  const int r = WriteImage(g.Png, g.Info, &hdr, &job);
  if (r > 0) return true;
  if (r == 0) return false;  // aborted by the caller: the flag is already set
  // A failure caused by the stream becomes a short-write reason built from the stream's error
  // number. Any other libpng error throws.
  if (io.IOFailed) {
    progress.Fail(QXShortWriteReason(stream.ErrorNumber()));
    return false;
  }
  throw EInvalidGraphic("Error on creating PNG");
}

bool LoadPNGCore(qx::TQXStream& stream, TQXBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 TColor& background) {
  // Params are reset, then the background is seeded so that a file without bKGD hands back the
  // caller's colour.
  params.ResetInfo(0);
  params.PNG_Background = TColor2TRGB(background);
  // On success the bitmap takes the image's own alpha channel (or none).
  if (!ReadPNGStream(stream, bitmap, params, progress)) return false;
  const auto& gs = QXGlobalSettings();
  // Resolutions below 2 dpi, as from a tiny pHYs, fall back to the defaults.
  if (params.DpiX() < 2) params.SetDpiX(gs.DefaultDPIX);
  if (params.DpiY() < 2) params.SetDpiY(gs.DefaultDPIY);
  params.FileName.clear();
  params.FileType = kQXFileTypePNG;
  background = TRGB2TColor(params.PNG_Background);
  return true;
}

bool SavePNGCore(qx::TQXStream& stream, TQXBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  // An alpha channel is passed only when the bitmap has one.
  TQXBitmap* alpha = bitmap.HasAlphaChannel() ? bitmap.GetAlphaChannelOpt() : nullptr;
  return WritePNGStream(stream, bitmap, params, progress, alpha);
}
