/*
 * Reads BMP images: ReadHeaders parses the 14-byte file header, a 12-byte core or 40 to 124-byte
 * info header, any bit-field masks and the palette, checks the pixel layout and size, and finds
 * where the pixel data ends (Extent), walking RLE codes to find their end. QXReadBMPInfo runs the
 * header pass alone and puts the stream back where it was. ReadBMPStream runs the same pass, fills
 * params, then reads the pixel bytes, decodes RLE a second time into an index buffer, converts
 * each row to 24-bit RGB or 1-bit output, and leaves the stream at the image's end. All offsets
 * count from the stream position at entry.
 */
#include "io/bmp/bmp_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/qx_round.h"

namespace {

constexpr int64_t kFileHeaderSize = 14;

uint16_t LE16(const uint8_t* p) { return qx::LoadLE16(p); }
uint32_t LE32(const uint8_t* p) { return qx::LoadLE32(p); }

// Palette is resized to 2^bpp entries, with entries the file lacks left black, so any index taken
// from the pixel data is in range.
struct THeaders {
  TQXBMPInfo Info;
  uint32_t Masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha (bit fields)
  std::vector<TRGB> Palette;
};

// RLE pages up to this many pixels are read whatever their codes give; above
// it, at least one pixel in kRLEMostUnset must be given by the codes.
constexpr int64_t kRLEFreePixels = int64_t(1) << 24;
// Above kRLEFreePixels the codes must give at least claimed/16 pixels: an 8192 x 8192 page
// (67,108,864 pixels) needs 4,194,304 given pixels.
constexpr int64_t kRLEMostUnset = 16;

// Walks RLE codes from `data` (n bytes) to the end-of-bitmap code; answers
// the bytes it spans, or -1 when the codes run past the data. With `out`
// (width x height indexes, top row first) it also decodes them; codes that
// reach outside the image are dropped, never written. `encoded` (may be
// null) receives the number of pixels the codes give a value.
int64_t WalkRLE(const uint8_t* data, int64_t n, bool rle4, int32_t width, int32_t height, uint8_t* out,
                int64_t* encoded = nullptr) {
  int64_t i = 0;
  // given counts every pixel a run covers, including those put drops outside the image.
  int64_t given = 0;
  int64_t x = 0, y = 0;  // y counts rows from the bottom, as the file does
  auto put = [&](uint8_t index) {
    // File rows go bottom up, so y = 0 lands on output row height - 1; x and y only grow, so the
    // upper bounds are the only checks needed.
    if (out && x < width && y < height) out[size_t((height - 1 - y) * int64_t(width) + x)] = index;
    ++x;
  };
  // Each code needs two bytes; data that runs out before the end-of-bitmap code ends up at -1.
  while (i + 2 <= n) {
    const uint8_t a = data[i], b = data[i + 1];
    i += 2;
    if (a > 0) {
      given += a;
      // An encoded run repeats b a times; in RLE4 it alternates high and low nibble, so a = 3, b =
      // 0x12 gives 1, 2, 1.
      for (int k = 0; k < a; ++k) put(rle4 ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
      continue;
    }
    if (b == 0) {  // end of line
      x = 0;
      ++y;
    } else if (b == 1) {  // end of bitmap
      if (encoded) *encoded = given;
      return i;
    } else if (b == 2) {  // delta
      // A delta takes two more unsigned bytes, so it can only move right and up in file terms.
      if (i + 2 > n) return -1;
      x += data[i];
      y += data[i + 1];
      i += 2;
    } else {  // absolute run of b pixels, padded to a 16-bit boundary
      // Absolute runs pack two pixels per byte in RLE4 and pad to an even byte count: RLE4 with b
      // = 5 needs 3 bytes padded to 4, RLE8 with b = 3 needs 3 padded to 4.
      const int64_t bytes = rle4 ? (int64_t(b) + 1) / 2 : int64_t(b);
      const int64_t padded = (bytes + 1) & ~int64_t(1);
      if (i + padded > n) return -1;
      given += b;
      for (int k = 0; k < b; ++k) put(rle4 ? ((k & 1) ? (data[i + k / 2] & 0x0F) : (data[i + k / 2] >> 4)) : data[i + k]);
      i += padded;
    }
  }
  return -1;
}

// avail is the number of bytes from the start of the file header to the end of the stream;
// maxPixels caps width times height.
bool ReadHeaders(qx::TQXStream& s, THeaders& h, std::string& reason, int64_t maxPixels) {
  const int64_t start = s.Position();
  const int64_t avail = s.Size() - start;
  uint8_t fh[kFileHeaderSize];
  if (!s.ReadExact(fh, sizeof fh) || fh[0] != 'B' || fh[1] != 'M') {
    reason = "not a BMP file";
    return false;
  }
  // Zero-filled to the largest accepted header size, so fields beyond a shorter header read as
  // zero.
  uint8_t ih[124] = {};
  if (!s.ReadExact(ih, 4)) {
    reason = "the BMP headers are cut short";
    return false;
  }
  const uint32_t infoSize = LE32(ih);
  if (infoSize != 12 && (infoSize < 40 || infoSize > 124)) {
    reason = "the BMP header has an unknown size";
    return false;
  }
  if (!s.ReadExact(ih + 4, infoSize - 4)) {
    reason = "the BMP headers are cut short";
    return false;
  }
  TQXBMPInfo& info = h.Info;
  int64_t width, height;
  uint32_t clrUsed = 0;
  int entrySize = 4;
  int64_t paletteStart = kFileHeaderSize + infoSize;
  // Core header: unsigned 16-bit width, signed 16-bit height, 3-byte palette entries.
  if (infoSize == 12) {
    width = LE16(ih + 4);
    height = int16_t(LE16(ih + 6));
    info.BitCount = LE16(ih + 10);
    entrySize = 3;
  } else {
    width = int32_t(LE32(ih + 4));
    height = int32_t(LE32(ih + 8));
    info.BitCount = LE16(ih + 14);
    info.Compression = LE32(ih + 16);
    info.XPelsPerMeter = int32_t(LE32(ih + 24));
    info.YPelsPerMeter = int32_t(LE32(ih + 28));
    clrUsed = LE32(ih + 32);
    // Bit-field masks sit inside headers of 52 bytes or more (alpha from 56); after a 40-byte
    // header they follow as 12 bytes, which moves the palette start.
    if (info.Compression == 3) {
      if (infoSize >= 52) {
        for (int k = 0; k < (infoSize >= 56 ? 4 : 3); ++k) h.Masks[k] = LE32(ih + 40 + 4 * k);
      } else {
        uint8_t m[12];
        if (!s.ReadExact(m, sizeof m)) {
          reason = "the BMP headers are cut short";
          return false;
        }
        for (int k = 0; k < 3; ++k) h.Masks[k] = LE32(m + 4 * k);
        paletteStart += 12;
      }
    }
  }
  const uint16_t bpp = info.BitCount;
  const uint32_t comp = info.Compression;
  const bool bppOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
  // RLE8 only at 8 bits, RLE4 only at 4 bits, bit fields only at 16 or 32 bits.
  const bool compOk = comp == 0 || (comp == 1 && bpp == 8) || (comp == 2 && bpp == 4) ||
                      (comp == 3 && (bpp == 16 || bpp == 32));
  if (!bppOk || !compOk) {
    reason = "the BMP pixel layout is not supported";
    return false;
  }
  info.TopDown = height < 0;
  if (info.TopDown && comp != 0 && comp != 3) {
    reason = "a top-down BMP cannot be RLE compressed";
    return false;
  }
  height = height < 0 ? -height : height;
  // The product is taken in 64 bits, so two 32-bit sides cannot overflow it.
  if (width < 1 || height < 1 || width > kQXMaxSide || height > kQXMaxSide || width * height > maxPixels) {
    reason = "the BMP size is out of range";
    return false;
  }
  info.Width = int32_t(width);
  info.Height = int32_t(height);

  int64_t offBits = LE32(fh + 10);
  if (bpp <= 8) {
    // A zero colour count means a full palette; otherwise it is capped at 2^bpp, so bpp 4 with
    // clrUsed 20 gives 16.
    const int64_t wanted = clrUsed ? std::min<int64_t>(clrUsed, int64_t(1) << bpp) : int64_t(1) << bpp;
    // Some writers leave the pixel offset 0: the pixels then follow the palette.
    if (offBits == 0) offBits = paletteStart + wanted * entrySize;
    // The palette read is also limited by the room before the pixel offset: a core header with
    // offBits 32 leaves (32 - 26) / 3 = 2 entries.
    const int64_t room = offBits >= paletteStart ? (offBits - paletteStart) / entrySize : 0;
    const int64_t n = std::min(wanted, room);
    if (n < 1 || paletteStart + n * entrySize > avail) {
      reason = "the BMP palette is missing";
      return false;
    }
    std::vector<uint8_t> pal(size_t(n * entrySize));
    if (!s.Seek(start + paletteStart) || !s.ReadExact(pal.data(), pal.size())) {
      reason = "the BMP palette is cut short";
      return false;
    }
    h.Palette.resize(size_t(1) << bpp, TRGB{0, 0, 0});
    for (int64_t k = 0; k < n; ++k) {
      const uint8_t* e = pal.data() + k * entrySize;
      h.Palette[size_t(k)] = TRGB{e[0], e[1], e[2]};
    }
  } else if (offBits == 0) {
    offBits = paletteStart;
  }
  if (offBits < paletteStart || offBits > avail) {
    reason = "the BMP pixel data offset is out of range";
    return false;
  }
  info.PixelOffset = offBits;
  if (comp == 1 || comp == 2) {
    // The extent of RLE data is where its end-of-bitmap code is.
    const int64_t n = avail - offBits;
    std::vector<uint8_t> data(static_cast<size_t>(n));
    if (!s.Seek(start + offBits) || !s.ReadExact(data.data(), data.size())) {
      reason = "the BMP pixel data is cut short";
      return false;
    }
    int64_t encoded = 0;
    const int64_t used = WalkRLE(data.data(), n, comp == 2, info.Width, info.Height, nullptr, &encoded);
    if (used < 0) {
      reason = "the BMP RLE data has no end";
      return false;
    }
    // Skips and early ends leave pixels without a value, so a few bytes of
    // codes can claim any size. A page is allocated for what the codes
    // describe: beyond a size that costs little, they must give a value to
    // a fair part of it (an encoder writes every pixel, or nearly).
    const int64_t claimed = int64_t(info.Width) * info.Height;
    // The division keeps the test free of overflow: claimed 2^25 needs encoded of at least 2^21.
    if (claimed > kRLEFreePixels && claimed / kRLEMostUnset > encoded) {
      reason = "the BMP RLE data gives " + std::to_string(encoded) + " of the " + std::to_string(claimed) +
               " pixels it claims";
      return false;
    }
    info.Extent = offBits + used;
  } else {
    // Rows are padded to 4 bytes: width 5 at 24 bits is 120 bits, giving (120 + 31) / 32 * 4 = 16
    // bytes.
    const int64_t stride = (width * bpp + 31) / 32 * 4;
    const int64_t end = offBits + stride * height;
    if (end > avail) {
      reason = "the BMP pixel data lies past the end of the stream";
      return false;
    }
    info.Extent = end;
  }
  return true;
}

// The 8-bit value of the field `mask` picks out of v.
uint8_t MaskValue(uint32_t v, uint32_t mask) {
  // Scales the field to 0..255 with rounding: mask 0x7C00 gives shift 10 and max 31, so raw 31
  // maps to 255 and raw 16 to (4080 + 15) / 31 = 132.
  if (!mask) return 0;
  const int shift = __builtin_ctz(mask);
  const uint32_t max = mask >> shift;
  const uint32_t raw = (v & mask) >> shift;
  return uint8_t((uint64_t(raw) * 255 + max / 2) / max);
}

}  // namespace

bool QXReadBMPInfo(qx::TQXStream& stream, TQXBMPInfo& info, std::string& reason) {
  const int64_t at = stream.Position();
  THeaders h;
  // A cap of 2^62 pixels lets the size checks pass for any in-range dimensions; the stream is
  // restored whether or not the headers read.
  const bool ok = ReadHeaders(stream, h, reason, int64_t(1) << 62);
  stream.Seek(at);
  if (ok) info = h.Info;
  return ok;
}

bool ReadBMPStream(qx::TQXStream& stream, TQXBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TQXBMPReadOptions& options) {
  const int64_t start = stream.Position();
  THeaders h;
  std::string reason;
  if (!ReadHeaders(stream, h, reason, options.MaxPixels)) {
    progress.Fail(reason);
    return false;
  }
  const TQXBMPInfo& info = h.Info;
  const int32_t w = info.Width, ht = info.Height;
  const uint16_t bpp = info.BitCount;
  params.Width = w;
  params.Height = ht;
  // The 1-bit output is chosen only for a 1-bit file whose two palette entries are each pure black
  // or pure white.
  const bool mono = bpp == 1 && h.Palette.size() == 2 &&
                    [&] {
                      for (const TRGB& c : h.Palette) {
                        const bool black = c.r == 0 && c.g == 0 && c.b == 0;
                        const bool white = c.r == 255 && c.g == 255 && c.b == 255;
                        if (!black && !white) return false;
                      }
                      return true;
                    }();
  params.BitsPerSample = mono ? 1 : 8;
  params.SamplesPerPixel = mono ? 1 : 3;
  // Pixels per metre to dots per inch: 2835 * 0.0254 = 72.009, which rounds to 72.
  if (info.XPelsPerMeter > 0) params.SetDpiX(qx::Round(info.XPelsPerMeter * 0.0254));
  if (info.YPelsPerMeter > 0) params.SetDpiY(qx::Round(info.YPelsPerMeter * 0.0254));
  // A header-only read skips the pixels but still leaves the stream past the image.
  if (options.HeaderOnly) {
    stream.Seek(start + info.Extent);
    return true;
  }

  // For RLE this spans only the bytes up to the end-of-bitmap code; otherwise it is stride times
  // height.
  const int64_t dataSize = info.Extent - info.PixelOffset;
  std::vector<uint8_t> data(static_cast<size_t>(dataSize));
  if (!stream.Seek(start + info.PixelOffset) || !stream.ReadExact(data.data(), data.size())) {
    progress.Fail("the BMP pixel data is cut short");
    return false;
  }
  auto out = std::make_unique<TQXBitmap>();
  if (!out->Allocate(w, ht, mono ? qx1g : qx24RGB)) {
    progress.Fail(std::to_string(w) + " x " + std::to_string(ht) + " pixels exceed the memory limit");
    return false;
  }

  std::vector<uint8_t> rle;
  if (info.Compression == 1 || info.Compression == 2) {
    // Zeroed, so pixels the codes skip or never reach take palette entry 0.
    rle.assign(size_t(int64_t(w) * ht), 0);
    WalkRLE(data.data(), dataSize, info.Compression == 2, w, ht, rle.data());
  }
  uint32_t masks[3] = {h.Masks[0], h.Masks[1], h.Masks[2]};
  // Uncompressed 16-bit pixels are 5-5-5 and 32-bit are 8-8-8, with the top bits ignored.
  if (info.Compression == 0 && bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (info.Compression == 0 && bpp == 32) {
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
  }
  const int64_t stride = (int64_t(w) * bpp + 31) / 32 * 4;
  // A 1 bit is white when palette entry 1 is white.
  const bool invert = mono && h.Palette[1].r == 0;
  for (int32_t y = 0; y < ht; ++y) {
    if (progress.IsAborting()) return false;
    auto* dst = static_cast<uint8_t*>(out->GetScanLine(y));
    if (!rle.empty()) {
      // The RLE index buffer is already top row first.
      const uint8_t* idx = rle.data() + int64_t(y) * w;
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = h.Palette[idx[x]];
        std::memcpy(dst + 3 * x, &c, 3);
      }
    } else {
      // Bottom-up files store the last output row first.
      const int64_t fileRow = info.TopDown ? y : ht - 1 - y;
      const uint8_t* src = data.data() + fileRow * stride;
      if (mono) {
        const size_t bytes = size_t((w + 7) / 8);
        // Whole bytes are copied, so the last byte's padding bits go along too.
        for (size_t k = 0; k < bytes; ++k) dst[k] = invert ? uint8_t(~src[k]) : src[k];
      } else if (bpp <= 8) {
        for (int32_t x = 0; x < w; ++x) {
          int index;
          if (bpp == 8) index = src[x];
          else if (bpp == 4) index = (x & 1) ? (src[x / 2] & 0x0F) : (src[x / 2] >> 4);
          else index = (src[x / 8] >> (7 - (x & 7))) & 1;
          const TRGB c = h.Palette[size_t(index)];
          std::memcpy(dst + 3 * x, &c, 3);
        }
      } else if (bpp == 24) {
        std::memcpy(dst, src, size_t(w) * 3);
      } else {
        const int bytes = bpp / 8;
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t v = bytes == 2 ? LE16(src + 2 * x) : LE32(src + 4 * x);
          // The three output bytes take the same order as 24-bit file pixels, which are copied
          // unchanged.
          dst[3 * x + 0] = MaskValue(v, masks[2]);
          dst[3 * x + 1] = MaskValue(v, masks[1]);
          dst[3 * x + 2] = MaskValue(v, masks[0]);
        }
      }
    }
    // Progress is reported every 64 rows, as a percentage of rows done.
    if ((y & 63) == 0) progress.Report(int(int64_t(y) * 100 / ht));
  }
  // The caller's bitmap is only touched here, so a failure or abort before this point leaves it as
  // it was.
  out->SwitchTo(bitmap);
  // The stream is left at the end of this image, where any following data starts.
  stream.Seek(start + info.Extent);
  return true;
}
