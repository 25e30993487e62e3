// The TIFF writer. The layout is settled first from the bitmap and the
// parameters, then the rows are produced one at a time into a single row
// buffer and handed to the strip's encoder; the directory goes last.
#include "io/tiff/tiff_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "core/global_settings.h"
#include "core/stream.h"
#include "io/codecs/ccitt.h"
#include "io/codecs/codec.h"
#include "io/codecs/deflate.h"
#include "io/codecs/jpeg_codec.h"
#include "io/codecs/predictor.h"
#include "io/tiff/tiff_ifd.h"
#include "io/tiff/tiff_writer_exif.h"
#include "bitmap/bitmap.h"
#include "bitmap/quantizer.h"
#include "bitmap/row_kernels.h"

namespace {

using TC = TIOTIFFCompression;
using TP = TIOTIFFPhotometInterpret;

// The rows each bitmap format is turned into.
enum class TRowKind {
  Bits1,     // qx1g rows as they are (set = white)
  Gray8,     // qx8g bytes
  Palette8,  // qx8p indexes with the bitmap's palette
  Gray16,    // qx16g words (little-endian, as the file)
  Float32,   // qx32f floats
  RGB48,     // qx48RGB words, red first
  RGB24,     // qx24RGB swapped to R, G, B (+ alpha)
  RGBA32,    // qx32RGB: b, g, r, unused swapped to R, G, B (+ alpha)
  CMYK8,     // qxCMYK, stored form inverted to ink
  Lab8,      // qxCIELab as it is: L, then a and b as signed bytes
  RGBToLab,  // qx24RGB converted to CIELab
  Quant,     // qx24RGB through the quantiser: palette indexes or gray levels
  AnyRGB,    // any other format read pixel by pixel as 8-bit RGB
  AnyGray,   // any format read pixel by pixel as 8-bit gray (JPEG of deep or bilevel gray)
  AnyCMYK,   // any other format read pixel by pixel as 8-bit ink (JPEG in the CMYK colour space)
};

struct TLayout {
  TRowKind Kind = TRowKind::RGB24;
  int Samples = 3;
  int Bits = 8;
  uint16_t Photometric = 2;  // the file's code
  uint16_t Compression = 1;
  uint32_t T4Options = 0;
  int Predictor = 1;
  bool Alpha = false;
  bool Invert = false;       // bits inverted (CCITT: set bits black, white-is-zero)
  bool QuantGray = false;    // Quant rows hold gray levels, not palette indexes
  uint16_t SampleFormat = 1;
  std::vector<TRGB> Palette; // palette output: 2^Bits entries
  std::shared_ptr<TQXQuantizer> Quantizer;  // palette output of a 24-bit bitmap
};

uint16_t CompressionCode(TC c) {
  switch (c) {
    case TC::ioTIFF_CCITT1D: return 2;
    case TC::ioTIFF_G3FAX1D:
    case TC::ioTIFF_G3FAX2D: return 3;
    case TC::ioTIFF_G4FAX: return 4;
    case TC::ioTIFF_LZW: return 5;
    case TC::ioTIFF_OLDJPEG: return 6;
    case TC::ioTIFF_JPEG: return 7;
    case TC::ioTIFF_PACKBITS: return 32773;
    case TC::ioTIFF_ZIP:
    case TC::ioTIFF_DEFLATE: return 32946;
    default: return 1;
  }
}

TC CompressionEnum(uint16_t code, uint32_t t4) {
  switch (code) {
    case 2: return TC::ioTIFF_CCITT1D;
    case 3: return (t4 & 1) ? TC::ioTIFF_G3FAX2D : TC::ioTIFF_G3FAX1D;
    case 4: return TC::ioTIFF_G4FAX;
    case 5: return TC::ioTIFF_LZW;
    case 7: return TC::ioTIFF_JPEG;
    case 32773: return TC::ioTIFF_PACKBITS;
    case 32946: return TC::ioTIFF_DEFLATE;
    default: return TC::ioTIFF_UNCOMPRESSED;
  }
}

bool IsFax(uint16_t c) { return c >= 2 && c <= 4; }

int64_t RowBytesOf(const TLayout& l, int width) {
  return (static_cast<int64_t>(width) * l.Samples * l.Bits + 7) / 8;
}

// Formats whose rows are written as they are stored, whatever samples and
// bits the parameters ask for (a one-bit request aside, which makes a
// bilevel copy first).
struct TDirectLayout {
  TQXPixelFormat Format;
  TRowKind Kind;
  int Samples, Bits;
  uint16_t Photometric, SampleFormat;
};
constexpr TDirectLayout kDirectLayouts[] = {
    {qx1g, TRowKind::Bits1, 1, 1, 1, 1},       {qx8g, TRowKind::Gray8, 1, 8, 1, 1},
    {qx8p, TRowKind::Palette8, 1, 8, 3, 1},    {qx16g, TRowKind::Gray16, 1, 16, 1, 1},
    {qx32f, TRowKind::Float32, 1, 32, 1, 3},   {qx48RGB, TRowKind::RGB48, 3, 16, 2, 1},
    {qxCMYK, TRowKind::CMYK8, 4, 8, 5, 1},
};

bool IsJPEG(TC c) { return c == TC::ioTIFF_JPEG || c == TC::ioTIFF_OLDJPEG; }

// An alpha channel that is written beside colour samples: one that is not
// all opaque and covers the bitmap.
bool HasVisibleAlpha(TQXBitmap& bmp) {
  TQXBitmap* alpha = bmp.GetAlphaChannelOpt();
  return alpha && !alpha->GetFull() && alpha->GetWidth() == bmp.GetWidth() && alpha->GetHeight() == bmp.GetHeight();
}

// One sample of one bit asks for a bilevel page: always from a 24-bit
// bitmap, from the other formats with white- or black-is-zero (a palette of
// two entries is not a bilevel page). JPEG holds 8-bit samples only.
bool AsksBilevel(TQXBitmap& bmp, const TIOParams& params) {
  if (IsJPEG(params.TIFF_Compression) || params.SamplesPerPixel != 1 || params.BitsPerSample != 1) return false;
  const TP ph = params.TIFF_PhotometInterpret;
  return bmp.GetPixelFormat() == qx24RGB || ph == TP::ioTIFF_WHITEISZERO || ph == TP::ioTIFF_BLACKISZERO;
}

// The bilevel copy of a bitmap. Two colours at most (a drawing, a scan
// already cleaned up) keep them apart whatever their levels: the lighter is
// white. Anything else goes through the bitmap's own conversion to one bit,
// by its dither method.
std::unique_ptr<TQXBitmap> OneBitCopy(TQXBitmap& bmp) {
  const int w = bmp.GetWidth(), h = bmp.GetHeight();
  auto out = std::make_unique<TQXBitmap>(w, h, qx1g);
  if (out->GetWidth() != w || out->GetHeight() != h) return nullptr;
  std::vector<TRGB> row(static_cast<size_t>(w) + 1);
  TRGB seen[2] = {};
  int distinct = 0;
  auto same = [](TRGB a, TRGB b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
  for (int y = 0; y < h && distinct <= 2; ++y) {
    QXReadRowAsRGB(bmp, y, row.data());
    for (int x = 0; x < w && distinct <= 2; ++x) {
      const TRGB c = row[static_cast<size_t>(x)];
      bool known = false;
      for (int i = 0; i < std::min(distinct, 2); ++i) known = known || same(seen[i], c);
      if (!known && distinct++ < 2) seen[distinct - 1] = c;
    }
  }
  if (distinct > 2) {
    out->SetDefaultDitherMethod(bmp.GetDefaultDitherMethod());
    out->CopyAndConvertFormat(bmp);
    out->RemoveAlphaChannel();
    return out;
  }
  // One colour is white when it is light; of two, the lighter one.
  TRGB white = seen[0];
  bool any = distinct == 2 || QXGray8(seen[0]) >= 128;
  if (distinct == 2 && QXGray8(seen[1]) > QXGray8(seen[0])) white = seen[1];
  const size_t rowBytes = static_cast<size_t>((static_cast<int64_t>(w) + 7) / 8);
  for (int y = 0; y < h; ++y) {
    uint8_t* d = static_cast<uint8_t*>(out->GetScanLine(y));
    std::memset(d, 0, rowBytes);
    if (!any) continue;
    QXReadRowAsRGB(bmp, y, row.data());
    for (int x = 0; x < w; ++x)
      if (same(row[static_cast<size_t>(x)], white)) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  return out;
}

// Settles what is written. Everything is decided from what the rows will
// really hold, so BitsPerSample, SamplesPerPixel and the photometric
// interpretation always agree with the data.
TLayout DecideLayout(TQXBitmap& bmp, const TIOParams& params) {
  TLayout l;
  const TQXPixelFormat pf = bmp.GetPixelFormat();
  const bool jpeg = IsJPEG(params.TIFF_Compression);
  bool forceUncompressed = false;
  const TDirectLayout* direct = nullptr;
  for (const TDirectLayout& d : kDirectLayouts)
    if (d.Format == pf) direct = &d;
  if (direct) {
    l.Kind = direct->Kind;
    l.Samples = direct->Samples;
    l.Bits = direct->Bits;
    l.Photometric = direct->Photometric;
    l.SampleFormat = direct->SampleFormat;
    if (pf == qx8p) {
      l.Palette.assign(256, TRGB{0, 0, 0});
      const int n = std::min(bmp.GetPaletteLength(), 256);
      for (int i = 0; i < n; ++i) l.Palette[i] = bmp.GetPalette(i);
    }
  } else {
    switch (pf) {
      case qx24RGB: {
        // The samples and bits asked for, taken in the writer's order: up
        // to two 8-bit samples mean a palette (RGB plus alpha when the
        // bitmap has visible alpha, which a palette cannot hold), one
        // sample of 2 to 8 or 16 bits the quantiser's palette or gray
        // levels, three samples CMYK or CIELab when asked, the rest RGB.
        const int spp = params.SamplesPerPixel, bps = params.BitsPerSample;
        const TP ph = params.TIFF_PhotometInterpret;
        const bool fewSamples8 = spp >= 1 && spp <= 2 && bps == 8;
        if (jpeg) {
          l.Kind = TRowKind::RGB24;  // the JPEG colour space decides below
        } else if (fewSamples8 && HasVisibleAlpha(bmp)) {
          l.Kind = TRowKind::RGB24;
          forceUncompressed = true;
        } else if (fewSamples8 || (spp == 1 && ((bps >= 2 && bps <= 8) || bps == 16))) {
          l.Kind = TRowKind::Quant;
          l.Samples = 1;
          l.Bits = bps == 16 ? 16 : bps <= 2 ? 2 : bps <= 4 ? 4 : 8;
        } else if (spp == 3 && ph == TP::ioTIFF_CMYK) {
          l.Kind = TRowKind::AnyCMYK;
          l.Samples = 4;
          l.Photometric = 5;
        } else if (spp == 3 && ph == TP::ioTIFF_CIELAB) {
          l.Kind = TRowKind::RGBToLab;
          l.Photometric = 8;
        } else {
          l.Kind = TRowKind::RGB24;
        }
        break;
      }
      case qx32RGB:
        l.Kind = TRowKind::RGBA32;
        break;
      case qxCIELab:
        l.Kind = TRowKind::Lab8;
        l.Photometric = 8;
        break;
      default:
        // Formats without a layout of their own are written as 8-bit RGB.
        l.Kind = TRowKind::AnyRGB;
        break;
    }
  }

  l.Compression = forceUncompressed ? 1 : CompressionCode(params.TIFF_Compression);
  if (l.Compression == 3 && params.TIFF_Compression == TC::ioTIFF_G3FAX2D) l.T4Options = 1;
  if (l.Compression == 6 || l.Compression == 7) {
    // Old-style JPEG is written as the current form: readers only tolerate
    // the old one, and the pixels are the same.
    l.Compression = 7;
    // JPEG holds 8-bit samples, one (gray), three (colour) or four (ink):
    // one-sample layouts become 8-bit gray, the others 8-bit colour, the
    // gray colour space asks for gray from any layout and the CMYK one for
    // separated ink. Palettes and CIELab are stored as the colours they show.
    // YCbCrK has no TIFF form: it is written as RGB.
    const TIOJPEGColorspace cs = params.TIFF_JPEGColorSpace;
    const bool oneSample = l.Samples == 1 && l.Kind != TRowKind::Palette8 && l.Kind != TRowKind::Quant;
    if (oneSample || cs == TIOJPEGColorspace::ioJPEG_GRAYLEV) {
      if (l.Kind != TRowKind::Gray8) l.Kind = TRowKind::AnyGray;
      l.Samples = 1;
      l.Photometric = 1;
    } else if (cs == TIOJPEGColorspace::ioJPEG_CMYK) {
      if (l.Kind != TRowKind::CMYK8) l.Kind = TRowKind::AnyCMYK;
      l.Samples = 4;
      l.Photometric = 5;
    } else {
      if (l.Kind != TRowKind::RGB24) l.Kind = pf == qx24RGB ? TRowKind::RGB24 : TRowKind::AnyRGB;
      l.Samples = 3;
      l.Photometric = cs == TIOJPEGColorspace::ioJPEG_YCbCr ? 6 : 2;
    }
    l.Bits = 8;
    l.SampleFormat = 1;
    l.Palette.clear();
  }

  if (l.Kind == TRowKind::Quant) {
    const int colors = std::min(1 << l.Bits, 256);
    l.Quantizer = std::make_shared<TQXQuantizer>(bmp, colors);
    const TQXQuantizer& q = *l.Quantizer;
    if (q.IsGray()) {
      // Gray images keep index = level: levels come straight from the pixels.
      l.QuantGray = true;
      l.Photometric = 1;
    } else {
      // Palette indexes are at most 8 bits.
      l.Bits = std::min(l.Bits, 8);
      l.Photometric = 3;
      l.Palette.assign(static_cast<size_t>(1) << l.Bits, TRGB{0, 0, 0});
      const auto& map = q.GetColorMap();
      for (size_t i = 0; i < map.size() && i < l.Palette.size(); ++i) l.Palette[i] = map[i];
    }
  }

  const bool bilevel = l.Samples == 1 && l.Bits == 1 && l.Photometric == 1;
  if (IsFax(l.Compression)) {
    if (bilevel) {
      l.Invert = true;
      l.Photometric = 0;
    } else {
      // The fax codes hold only bilevel rows: anything else is written
      // uncompressed rather than as rows the codes cannot represent.
      l.Compression = 1;
      l.T4Options = 0;
    }
  } else if (params.TIFF_PhotometInterpret == TP::ioTIFF_WHITEISZERO && l.Photometric == 1 && l.Compression != 7 &&
             (l.Kind == TRowKind::Bits1 || l.Kind == TRowKind::Gray8 || l.Kind == TRowKind::Gray16 ||
              l.Kind == TRowKind::Quant)) {
    // Gray pages asked for white-is-zero keep it, as the file they came
    // from had it: the same pixels, the levels stored inverted.
    l.Invert = true;
    l.Photometric = 0;
  }

  const bool rgb8 = l.Kind == TRowKind::RGB24 || l.Kind == TRowKind::RGBA32 || l.Kind == TRowKind::AnyRGB;
  if (l.Compression == 5 && l.Bits == 8 && l.Samples == 3 && rgb8) l.Predictor = 2;

  // Alpha goes with every colour layout and every lossless compression
  // (deflate included: dropping it there would lose it for no reason), at
  // the colour samples' depth, since readers refuse mixed sample sizes.
  const bool colour = rgb8 || l.Kind == TRowKind::CMYK8 || l.Kind == TRowKind::AnyCMYK ||
                      l.Kind == TRowKind::RGB48 || l.Kind == TRowKind::Lab8 || l.Kind == TRowKind::RGBToLab;
  if (HasVisibleAlpha(bmp) && colour &&
      (l.Compression == 1 || l.Compression == 5 || l.Compression == 32773 || l.Compression == 32946)) {
    l.Alpha = true;
    l.Samples += 1;
    l.Predictor = 1;
  }
  return l;
}

// Packs 8-bit values (already below 2^bits) MSB-first.
void PackBits(const uint8_t* v, int n, int bits, uint8_t* out) {
  const int64_t bytes = (static_cast<int64_t>(n) * bits + 7) / 8;
  std::memset(out, 0, static_cast<size_t>(bytes));
  int64_t bit = 0;
  for (int i = 0; i < n; ++i, bit += bits)
    out[bit >> 3] |= static_cast<uint8_t>(v[i] << (8 - bits - (bit & 7)));
}

class TRowMaker {
 public:
  TRowMaker(TQXBitmap& bmp, TLayout& l) : fBmp(bmp), fL(l), fW(bmp.GetWidth()) {
    if (l.Kind == TRowKind::Quant) fIdx.resize(fW);
  }

  void Make(int y, uint8_t* out, size_t rowBytes) {
    const uint8_t* src = static_cast<const uint8_t*>(fBmp.GetScanLine(y));
    const uint8_t* a = fL.Alpha ? static_cast<const uint8_t*>(fBmp.GetAlphaChannelOpt()->GetScanLine(y)) : nullptr;
    const int spp = fL.Samples;
    switch (fL.Kind) {
      case TRowKind::Bits1:
        std::memcpy(out, src, rowBytes);
        break;
      case TRowKind::Gray8:
      case TRowKind::Palette8:
      case TRowKind::Gray16:
      case TRowKind::Float32:
        std::memcpy(out, src, rowBytes);
        break;
      case TRowKind::RGB48:
        if (!a) {
          std::memcpy(out, src, rowBytes);
          break;
        }
        for (int x = 0; x < fW; ++x) {
          std::memcpy(out + 8 * x, src + 6 * x, 6);
          qx::StoreLE16(out + 8 * x + 6, static_cast<uint16_t>(a[x] * 257));
        }
        break;
      case TRowKind::RGB24:
        for (int x = 0; x < fW; ++x) {
          out[x * spp] = src[x * 3 + 2];
          out[x * spp + 1] = src[x * 3 + 1];
          out[x * spp + 2] = src[x * 3];
          if (a) out[x * spp + 3] = a[x];
        }
        break;
      case TRowKind::RGBA32:
        for (int x = 0; x < fW; ++x) {
          out[x * spp] = src[x * 4 + 2];
          out[x * spp + 1] = src[x * 4 + 1];
          out[x * spp + 2] = src[x * 4];
          if (a) out[x * spp + 3] = a[x];
        }
        break;
      case TRowKind::CMYK8:
        for (int x = 0; x < fW; ++x) {
          for (int k = 0; k < 4; ++k) out[x * spp + k] = static_cast<uint8_t>(255 - src[x * 4 + k]);
          if (a) out[x * spp + 4] = a[x];
        }
        break;
      case TRowKind::Lab8:
        for (int x = 0; x < fW; ++x) {
          std::memcpy(out + x * spp, src + x * 3, 3);
          if (a) out[x * spp + 3] = a[x];
        }
        break;
      case TRowKind::RGBToLab: {
        const TRGB* px = reinterpret_cast<const TRGB*>(src);
        for (int x = 0; x < fW; ++x) {
          const TCIELab c = RGB2CIELab(px[x]);
          out[x * spp] = c.l;
          out[x * spp + 1] = static_cast<uint8_t>(c.a);
          out[x * spp + 2] = static_cast<uint8_t>(c.b);
          if (a) out[x * spp + 3] = a[x];
        }
        break;
      }
      case TRowKind::AnyRGB:
        for (int x = 0; x < fW; ++x) {
          const TRGB c = fBmp.GetPixels(x, y);
          out[x * spp] = c.r;
          out[x * spp + 1] = c.g;
          out[x * spp + 2] = c.b;
          if (a) out[x * spp + 3] = a[x];
        }
        break;
      case TRowKind::AnyCMYK:
        for (int x = 0; x < fW; ++x) {
          const TCMYK c = RGB2CMYK(fBmp.GetPixels(x, y));
          out[x * spp] = static_cast<uint8_t>(255 - c.c);
          out[x * spp + 1] = static_cast<uint8_t>(255 - c.m);
          out[x * spp + 2] = static_cast<uint8_t>(255 - c.y);
          out[x * spp + 3] = static_cast<uint8_t>(255 - c.k);
          if (a) out[x * spp + 4] = a[x];
        }
        break;
      case TRowKind::AnyGray:
        // Rec. 601 weights summing to 256: gray pixels keep their level.
        for (int x = 0; x < fW; ++x) {
          const TRGB c = fBmp.GetPixels(x, y);
          out[x] = static_cast<uint8_t>((c.r * 77 + c.g * 150 + c.b * 29) >> 8);
        }
        break;
      case TRowKind::Quant: {
        const TRGB* px = reinterpret_cast<const TRGB*>(src);
        if (fL.Bits == 16) {
          // 16-bit levels of a gray image (palettes stop at 8 bits)
          for (int x = 0; x < fW; ++x) qx::StoreLE16(out + 2 * x, static_cast<uint16_t>(px[x].r * 257));
          break;
        }
        if (fL.QuantGray) {
          for (int x = 0; x < fW; ++x) fIdx[x] = static_cast<uint8_t>(px[x].r >> (8 - fL.Bits));
        } else {
          fL.Quantizer->MapRow(px, fIdx.data(), fW);
        }
        if (fL.Bits == 8) std::memcpy(out, fIdx.data(), fW);
        else PackBits(fIdx.data(), fW, fL.Bits, out);
        break;
      }
    }
    if (fL.Invert) {
      for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
      // the bits past the last pixel stay clear, as the rows had them
      const int64_t used = static_cast<int64_t>(fW) * fL.Samples * fL.Bits % 8;
      if (used && rowBytes) out[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
    }
    if (fL.Predictor == 2) QXApplyHorizontalPredictor(out, fW, fL.Samples, fL.Bits, false);
  }

 private:
  TQXBitmap& fBmp;
  TLayout& fL;
  int fW;
  std::vector<uint8_t> fIdx;
};

TQXCodecSetup SetupOf(const TLayout& l, const TIOParams& params, int width, int64_t rowBytes) {
  TQXCodecSetup setup;
  setup.Width = width;
  setup.RowBytes = static_cast<int32_t>(rowBytes);
  setup.FillOrder = IsFax(l.Compression) ? params.TIFF_FillOrder : 1;
  setup.T4Options = l.T4Options;
  setup.ZipLevel = QXZipLevel(params.TIFF_ZIPCompression);
  setup.LZWCompFunc = params.TIFF_LZWCompFunc ? params.TIFF_LZWCompFunc : QXGlobalSettings().DefTIFF_LZWCOMPFUNC;
  return setup;
}

std::unique_ptr<TQXRowEncoder> MakeEncoder(const TLayout& l, const TIOParams& params, int width,
                                           int64_t rowBytes) {
  const TQXCodecInfo* info = QXFindCodec(l.Compression);
  if (!info || !info->NewEncoder) return nullptr;
  return info->NewEncoder(SetupOf(l, params, width, rowBytes));
}

// Strips up to this size are gathered and encoded in one call when the
// codec can; larger ones go row by row, so a huge page never needs a second
// copy of itself.
constexpr int64_t kWholeStripLimit = int64_t(64) << 20;

bool FitsOffset(int64_t pos) { return pos >= 0 && pos <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max()); }

// The directory writer keeps values of up to four bytes inside the entry.
void WriteBytesTag(qx::TQXTIFFIFDWriter& ifd, qx::TQXStream& s, uint16_t tag, uint16_t type,
                   const std::vector<uint8_t>& data, bool& aborting) {
  ifd.WriteArrayOfByte(s, tag, type, data, aborting);
}

// ASCII values end in a NUL that the count includes; short texts sit in the
// entry, longer ones (NUL included) out of line.
void WriteAscii(qx::TQXTIFFIFDWriter& ifd, qx::TQXStream& s, uint16_t tag, const std::string& text,
                bool& aborting) {
  const std::string t = text.substr(0, text.find('\0'));
  if (t.empty()) return;
  std::vector<uint8_t> bytes(t.begin(), t.end());
  bytes.push_back(0);
  WriteBytesTag(ifd, s, tag, qx::ttAscii, bytes, aborting);
}

void WriteLongs(qx::TQXTIFFIFDWriter& ifd, qx::TQXStream& s, uint16_t tag, const std::vector<uint32_t>& v,
                bool& aborting) {
  if (v.size() == 1) ifd.WriteSingleLong(tag, v[0]);
  else ifd.WriteMultiLongEx(s, tag, v.data(), static_cast<uint32_t>(v.size()), aborting);
}

struct TInsertLink {
  int64_t LinkPos = 4;
  uint32_t OldValue = 0;
  int Pages = 0;
};

// Walks the directory chain of a little-endian file and picks the link the
// new page goes behind. A chain that loops or leaves the file is refused.
bool FindInsertLink(qx::TQXStream& s, int64_t base, int index, TInsertLink& out) {
  uint8_t head[8];
  if (!s.Seek(base) || !s.ReadExact(head, 8)) return false;
  if (head[0] != 'I' || head[1] != 'I' || qx::LoadLE16(head + 2) != 42) return false;
  index = std::max(index, 0);
  const int64_t size = s.Size();
  std::set<uint32_t> visited;
  int64_t linkPos = base + 4;
  bool chosen = false;
  for (int i = 0;; ++i) {
    uint8_t b[4];
    if (!s.Seek(linkPos) || !s.ReadExact(b, 4)) return false;
    const uint32_t value = qx::LoadLE32(b);
    if (!chosen && (i == index || value == 0)) {
      out.LinkPos = linkPos;
      out.OldValue = value;
      chosen = true;
    }
    if (value == 0) {
      out.Pages = i;  // pages found
      return true;
    }
    if (!visited.insert(value).second || visited.size() > qx::kMaxIFDChain) return false;
    const int64_t at = value;  // offsets are absolute stream positions
    uint8_t c[2];
    if (at + 2 > size || !s.Seek(at) || !s.ReadExact(c, 2)) return false;
    linkPos = at + 2 + 12 * static_cast<int64_t>(qx::LoadLE16(c));
    if (linkPos + 4 > size) return false;
  }
}

}  // namespace

int WriteTIFFStream(qx::TQXStream& s, bool insert, TQXBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  bool aborting = false;
  // Most failures are writes the stream did not take whole; a read stopped
  // from outside has its reason already.
  auto fail = [&](const std::string& why = std::string()) {
    if (progress.IsAborting()) progress.Fail();
    else progress.Fail(why.empty() ? QXShortWriteReason(s.ErrorNumber()) : why);
    return 0;
  };
  const char* const kPast4GiB = "the file would grow past 4 GiB";
  const int width = bitmap.GetWidth();
  const int height = bitmap.GetHeight();
  if (width <= 0 || height <= 0 || bitmap.GetPixelFormat() == qxnull) return fail("the image is empty");
  // A bilevel page asked of any other format is written from a one-bit copy.
  std::unique_ptr<TQXBitmap> oneBit;
  if (bitmap.GetPixelFormat() != qx1g && AsksBilevel(bitmap, params)) {
    oneBit = OneBitCopy(bitmap);
    if (!oneBit) return fail("not enough memory for a one-bit copy of the image");
  }
  TQXBitmap& bmp = oneBit ? *oneBit : bitmap;

  const int64_t start = s.Position();
  TInsertLink link;
  if (insert) {
    if (!FindInsertLink(s, start, params.TIFF_ImageIndex, link))
      return fail("pages can be inserted only into a sound little-endian TIFF");
    if (!s.Seek(s.Size())) return fail();
  } else {
    const uint8_t zeros[8] = {};
    if (!s.WriteExact(zeros, 8)) return fail();
  }

  TLayout l = DecideLayout(bmp, params);
  const int64_t rowBytes = RowBytesOf(l, width);

  qx::TQXTIFFIFDWriter ifd;
  ifd.StreamBase = 0;  // offsets are absolute stream positions

  // Entries before the data.
  if (params.EXIF_HasEXIFData) {
    TIFFWriteExifEntries(ifd, s, params, aborting);
  } else {
    WriteAscii(ifd, s, 270, params.TIFF_ImageDescription, aborting);
    ifd.WriteSingleRational(s, 282, params.DpiX(), aborting);
    ifd.WriteSingleRational(s, 283, params.DpiY(), aborting);
    ifd.WriteSingleShort(296, 2);
  }
  ifd.WriteSingleLong(256, static_cast<uint32_t>(width));
  ifd.WriteSingleLong(257, static_cast<uint32_t>(height));
  ifd.WriteMultiShort(s, 258, std::vector<uint16_t>(static_cast<size_t>(l.Samples), static_cast<uint16_t>(l.Bits)),
                      aborting);
  ifd.WriteSingleShort(259, l.Compression);
  ifd.WriteSingleShort(262, l.Photometric);
  WriteAscii(ifd, s, 269, params.TIFF_DocumentName, aborting);
  if (l.Photometric == 6) ifd.WriteMultiShort(s, 530, {2, 2}, aborting);  // the encoder's sampling
  if (IsFax(l.Compression)) {
    ifd.WriteSingleShort(266, static_cast<uint16_t>(params.TIFF_FillOrder == 2 ? 2 : 1));
    ifd.WriteSingleShort(284, 1);
    ifd.WriteSingleShort(327, 0);
  }
  if (aborting) return fail();

  // Strip plan: about 512 KiB of bitmap rows per strip; deflate in one strip.
  int rowsPerStrip = height;
  if (l.Compression != 32946 && l.Compression != 7) {
    int64_t strips = params.TIFF_StripCount > 0
                         ? params.TIFF_StripCount
                         : std::max<int64_t>(static_cast<int64_t>(height) * bmp.GetRowLen() / 524288, 1);
    strips = std::clamp<int64_t>(strips, 1, height);
    rowsPerStrip = static_cast<int>(height / strips);
  }
  const int stripCount = (height + rowsPerStrip - 1) / rowsPerStrip;
  std::vector<uint32_t> offsets, counts;
  offsets.reserve(stripCount);
  counts.reserve(stripCount);

  std::vector<uint8_t> row(static_cast<size_t>(rowBytes) + 4, 0);
  std::unique_ptr<TQXRowEncoder> enc;
  if (l.Compression == 7) {
    // The whole page is one JPEG stream in one strip; rows are made as the
    // encoder takes them, so no copy of the page is held.
    struct TSource {
      TRowMaker Maker;
      TProgressRec& Progress;
      int Height;
      size_t RowBytes;
    } src{TRowMaker(bmp, l), progress, height, static_cast<size_t>(rowBytes)};
    const int64_t stripStart = s.Position();
    if (!FitsOffset(stripStart)) return fail(kPast4GiB);
    auto make = [](void* ctx, int y, uint8_t* dst) noexcept {
      auto* c = static_cast<TSource*>(ctx);
      if (c->Progress.IsAborting()) return false;
      try {
        c->Progress.Report(static_cast<int>(static_cast<int64_t>(y) * 100 / c->Height));
      } catch (...) {
        return false;  // nothing may unwind through libjpeg
      }
      c->Maker.Make(y, dst, c->RowBytes);
      return true;
    };
    if (!QXJPEGEncodeRows(width, height, l.Samples, params.TIFF_JPEGQuality, l.Photometric == 6, make, &src, s) ||
        progress.IsAborting())
      return fail(s.ErrorNumber() ? std::string() : "JPEG compression failed");
    if (!FitsOffset(s.Position())) return fail(kPast4GiB);
    offsets.push_back(static_cast<uint32_t>(stripStart));
    counts.push_back(static_cast<uint32_t>(s.Position() - stripStart));
  } else if (l.Compression != 1) {
    enc = MakeEncoder(l, params, width, rowBytes);
    if (!enc) {
      l.Compression = 1;
      l.Predictor = 1;
      for (auto& it : ifd.Items)
        if (it.Code == 259) it.Value = 1;
      if (l.Photometric == 0) {
        // No fax encoder: the inverted rows would be mislabelled.
        l.Invert = false;
        l.Photometric = 1;
        for (auto& it : ifd.Items)
          if (it.Code == 262) it.Value = 1;
      }
    }
  }
  TRowMaker maker(bmp, l);
  // A codec that does better on whole strips gets them whole.
  std::unique_ptr<TQXBlockEncoder> blockEnc;
  std::vector<uint8_t> stripRows, coded;
  if (enc && static_cast<int64_t>(rowsPerStrip) * rowBytes <= kWholeStripLimit) {
    const TQXCodecInfo* info = QXFindCodec(l.Compression);
    if (info && info->NewBlockEncoder) blockEnc = info->NewBlockEncoder(SetupOf(l, params, width, rowBytes));
  }

  for (int y0 = 0; l.Compression != 7 && y0 < height && !aborting; y0 += rowsPerStrip) {
    const int64_t stripStart = s.Position();
    if (!FitsOffset(stripStart)) return fail(kPast4GiB);
    if (enc && !blockEnc && !enc->Begin(s)) return fail();
    const int y1 = std::min(height, y0 + rowsPerStrip);
    const size_t stripBytes = static_cast<size_t>(y1 - y0) * static_cast<size_t>(rowBytes);
    if (blockEnc) stripRows.resize(stripBytes + 4);  // the same slack a row has
    for (int y = y0; y < y1; ++y) {
      if (progress.IsAborting()) return fail();
      progress.Report(static_cast<int>(static_cast<int64_t>(y) * 100 / height));
      if (blockEnc) {
        maker.Make(y, stripRows.data() + static_cast<size_t>(y - y0) * static_cast<size_t>(rowBytes),
                   static_cast<size_t>(rowBytes));
        continue;
      }
      maker.Make(y, row.data(), static_cast<size_t>(rowBytes));
      const bool ok = enc ? enc->EncodeRow(row.data()) : s.WriteExact(row.data(), static_cast<size_t>(rowBytes));
      if (!ok) return fail();
    }
    if (blockEnc) {
      if (!blockEnc->Encode(stripRows.data(), stripBytes, coded))
        return fail(std::string("the ") + QXFindCodec(l.Compression)->Name + " encoder failed");
      if (!s.WriteExact(coded.data(), coded.size())) return fail();
    } else if (enc && !enc->Finish()) {
      return fail();
    }
    const int64_t stripEnd = s.Position();
    if (!FitsOffset(stripEnd)) return fail(kPast4GiB);
    offsets.push_back(static_cast<uint32_t>(stripStart));
    counts.push_back(static_cast<uint32_t>(stripEnd - stripStart));
  }

  ifd.WriteSingleLong(278, static_cast<uint32_t>(rowsPerStrip));
  WriteLongs(ifd, s, 273, offsets, aborting);
  WriteLongs(ifd, s, 279, counts, aborting);

  ifd.WriteSingleShort(277, static_cast<uint16_t>(l.Samples));
  // The colours are stored as they are, not multiplied by alpha: unassociated.
  if (l.Alpha) ifd.WriteSingleShort(338, 2);
  if (l.SampleFormat != 1) ifd.WriteSingleShort(339, l.SampleFormat);
  if (l.Predictor == 2) ifd.WriteSingleShort(317, 2);
  WriteAscii(ifd, s, 285, params.TIFF_PageName, aborting);
  if (params.TIFF_XPos != 0) ifd.WriteSingleRational(s, 286, params.TIFF_XPos, aborting);
  if (params.TIFF_YPos != 0) ifd.WriteSingleRational(s, 287, params.TIFF_YPos, aborting);
  if (l.Compression == 3) ifd.WriteSingleLong(292, l.T4Options);
  if (l.Compression == 4) ifd.WriteSingleLong(293, 0);
  ifd.WriteSingleLong(254, static_cast<uint32_t>(params.TIFF_NewSubfileType));
  if (params.TIFF_PageNumber >= 0 || params.TIFF_PageCount >= 0) {
    const uint16_t pn = static_cast<uint16_t>(std::max(params.TIFF_PageNumber, 0));
    const uint16_t pc = static_cast<uint16_t>(std::max(params.TIFF_PageCount, 0));
    ifd.WriteMultiShort(s, 297, {pn, pc}, aborting);
  }
  if (!params.IPTC_Data.empty()) {
    // LONG units: the block is padded to whole units so the count covers it.
    std::vector<uint8_t> iptc = params.IPTC_Data;
    iptc.resize((iptc.size() + 3) / 4 * 4, 0);
    if (iptc.size() <= 4) {
      ifd.AddTag(33723, qx::ttLong, 1, qx::LoadLE32(iptc.data()));
    } else {
      ifd.WriteArrayOfByte(s, 33723, qx::ttByte, iptc, aborting);
      ifd.Items.back().Type = qx::ttLong;
      ifd.Items.back().Count = static_cast<uint32_t>(iptc.size() / 4);
    }
  }
  WriteBytesTag(ifd, s, 700, qx::ttByte, std::vector<uint8_t>(params.XMP_Info.begin(), params.XMP_Info.end()),
                aborting);
  if (params.HasImagingAnnot())
    WriteBytesTag(ifd, s, 32932, qx::ttByte, params.ImagingAnnot().Data, aborting);
  if (!params.QuorvexAnnot.IsEmpty())
    WriteBytesTag(ifd, s, QXGlobalSettings().ObjectsTIFFTag, qx::ttByte, params.QuorvexAnnot.Data, aborting);
  if (params.HasInputICCProfile()) {
    TQXICC& icc = params.InputICCProfile();
    if (icc.IsValid() && !icc.Applied) WriteBytesTag(ifd, s, 34675, qx::ttUndefined, icc.Raw, aborting);
  }
  WriteBytesTag(ifd, s, 34377, qx::ttByte, params.TIFF_PhotoshopImageResources, aborting);
  WriteBytesTag(ifd, s, 37724, qx::ttUndefined, params.TIFF_PhotoshopImageSourceData, aborting);
  if (l.Photometric == 3) {
    // libtiff wants exactly 3 x 2^BitsPerSample values.
    const size_t n = size_t{1} << l.Bits;
    std::vector<uint16_t> map(3 * n, 0);
    for (size_t i = 0; i < n && i < l.Palette.size(); ++i) {
      map[i] = static_cast<uint16_t>(l.Palette[i].r * 257);
      map[n + i] = static_cast<uint16_t>(l.Palette[i].g * 257);
      map[2 * n + i] = static_cast<uint16_t>(l.Palette[i].b * 257);
    }
    ifd.WriteMultiShort(s, 320, map, aborting);
  }
  if (aborting) return fail();

  // The directory, at an even position.
  const int64_t dirPos = TIFFWriteIFDBlock(s, ifd, insert ? link.OldValue : 0, aborting);
  if (dirPos < 0) return fail();
  const int64_t end = s.Position();

  // Linking last: until here the old chain is untouched.
  // One write each, so that a failure cannot leave half a header.
  if (insert) {
    uint8_t b[4];
    qx::StoreLE32(b, static_cast<uint32_t>(dirPos));
    if (!s.Seek(link.LinkPos) || !s.WriteExact(b, 4)) return fail();
  } else {
    uint8_t head[8] = {'I', 'I', 42, 0};
    qx::StoreLE32(head + 4, static_cast<uint32_t>(dirPos));
    if (!s.Seek(start) || !s.WriteExact(head, 8)) return fail();
  }
  if (!s.Seek(end)) return fail();

  // What was written stays in the parameters.
  params.SamplesPerPixel = l.Samples;
  params.BitsPerSample = l.Bits;
  params.TIFF_Compression = CompressionEnum(l.Compression, l.T4Options);
  if (l.Compression == 7 && l.Photometric == 2) params.TIFF_JPEGColorSpace = TIOJPEGColorspace::ioJPEG_RGB;
  switch (l.Photometric) {
    case 0: params.TIFF_PhotometInterpret = TP::ioTIFF_WHITEISZERO; break;
    case 1: params.TIFF_PhotometInterpret = TP::ioTIFF_BLACKISZERO; break;
    case 3: params.TIFF_PhotometInterpret = TP::ioTIFF_RGBPALETTE; break;
    case 5: params.TIFF_PhotometInterpret = TP::ioTIFF_CMYK; break;
    case 6: params.TIFF_PhotometInterpret = TP::ioTIFF_YCBCR; break;
    case 8: params.TIFF_PhotometInterpret = TP::ioTIFF_CIELAB; break;
    default: params.TIFF_PhotometInterpret = TP::ioTIFF_RGB; break;
  }
  return insert ? link.Pages + 1 : 1;
}
