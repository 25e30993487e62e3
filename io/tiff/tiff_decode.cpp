#include "io/tiff/tiff_decode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "io/codecs/bit_reverse.h"
#include "io/codecs/codec.h"
#include "io/codecs/predictor.h"
#include "io/tiff/color_convert.h"
#include "io/jpeg/jpeg_io.h"
#include "bitmap/bitmap.h"

namespace {

enum class TKind : uint8_t {
  Bilevel, Gray8, Gray16, Gray12, GrayFloat, Palette, RGB8, RGB16, RGBLow, RGB555, CMYK8, CMYK16, Lab8, YCbCr
};

// What one page's blocks need to know, worked out once per block.
struct TLayout {
  TKind Kind = TKind::Gray8;
  int Bps = 8, Spp = 1;
  int AlphaIndex = -1;           // sample holding alpha, -1 for none
  bool Associated = false;       // colours premultiplied by alpha
  bool InverseAlpha = false;     // palette pages without ExtraSamples: 255 - sample
  bool Expand = false;           // samples under 8 bits: one byte each before conversion
  bool BigEndian = false;
  bool WhiteIsZero = false;
  int Shift16 = 8;               // 16-bit gray to 8 bits
  TQXPixelFormat Pf = qx24RGB;
  uint8_t Lut[256];              // expanded sample -> 8 bits (gray: with white-is-zero)
  uint8_t AlphaLut[256];         // expanded sample -> 8 bits, never inverted
};

bool IsGray(int ph) { return ph == 0 || ph == 1; }

int BytesPerPixel(TQXPixelFormat pf) {
  switch (pf) {
    case qx8g: case qx8p: return 1;
    case qx16g: return 2;
    case qx24RGB: return 3;
    case qx32f: case qxCMYK: case qx32RGB: return 4;
    case qx48RGB: return 6;
    case qxCIELab: return 3;
    default: return 0;
  }
}

bool ChooseAlpha(const TTIFFReaderContext& c, int colours, TLayout& L);

// Picks the conversion for the page, or false for a layout we do not decode.
bool ChooseLayout(const TTIFFReaderContext& c, TQXPixelFormat pf, bool planar, TLayout& L) {
  const int ph = c.PhotometricInterpretation, bps = c.BitsPerSample, spp = c.SamplesPerPixel;
  L.Bps = bps;
  L.Spp = spp;
  L.Pf = pf;
  L.BigEndian = !c.LittleEndian;
  L.WhiteIsZero = ph == 0;
  int colours = 1;
  if (pf == qx1g) {
    if (bps != 1 || spp != 1) return false;
    L.Kind = TKind::Bilevel;
    return true;
  }
  auto allowed = [&](std::initializer_list<TQXPixelFormat> l) {
    return std::find(l.begin(), l.end(), pf) != l.end();
  };
  if (IsGray(ph)) {
    if (bps <= 8) {
      L.Kind = TKind::Gray8;
      if (!allowed({qx24RGB, qx8g})) return false;
    } else if (bps == 16) {
      L.Kind = TKind::Gray16;
      if (!allowed({qx24RGB, qx16g})) return false;
      if (c.Software.compare(0, 15, "Look@Molli v1.1") == 0) L.Shift16 = 4;
    } else if (bps == 12 && spp == 1 && !planar) {
      L.Kind = TKind::Gray12;
      if (!allowed({qx24RGB, qx16g})) return false;
    } else if (bps == 32 && c.SampleFormat == 3 && spp == 1) {
      L.Kind = TKind::GrayFloat;
      if (!allowed({qx24RGB, qx32f})) return false;
    } else {
      return false;
    }
  } else if (ph == 2) {
    if (spp == 1 && bps == 16) {
      L.Kind = TKind::RGB555;
    } else if (spp >= 3 && bps == 8) {
      L.Kind = TKind::RGB8;
    } else if (spp >= 3 && bps == 16) {
      L.Kind = TKind::RGB16;
      if (!allowed({qx24RGB, qx48RGB})) return false;
    } else if (spp >= 3 && bps < 8) {
      L.Kind = TKind::RGBLow;
    } else {
      return false;
    }
    colours = spp >= 3 ? 3 : 1;
    if (L.Kind != TKind::RGB16 && pf != qx24RGB) return false;
  } else if (ph == 3) {
    if (bps > 8 || c.ColorMap.empty()) return false;
    L.Kind = TKind::Palette;
    if (!allowed({qx24RGB, qx8p})) return false;
  } else if (ph == 5) {
    if (spp < 4 || (bps != 8 && bps != 16)) return false;
    L.Kind = bps == 8 ? TKind::CMYK8 : TKind::CMYK16;
    colours = 4;
    if (!allowed({qx24RGB, qxCMYK})) return false;
  } else if (ph == 8) {
    if (spp < 3 || bps != 8 || pf != qx24RGB) return false;
    L.Kind = TKind::Lab8;
    colours = 3;
  } else if (ph == 6) {
    const int h = c.YCbCrSubSampling[0], v = c.YCbCrSubSampling[1];
    if (spp != 3 || bps != 8 || planar || pf != qx24RGB) return false;
    if ((h != 1 && h != 2 && h != 4) || (v != 1 && v != 2 && v != 4)) return false;
    L.Kind = TKind::YCbCr;
    return true;
  } else {
    return false;
  }
  L.Expand = bps < 8;
  // Gray levels and alpha of small samples are spread over the full range.
  // Only those read through the tables need them: a block of any other
  // layout skips building them.
  if (L.Kind != TKind::Gray8 && L.Kind != TKind::RGBLow && !L.Expand) return ChooseAlpha(c, colours, L);
  const int maxv = (1 << std::min(bps, 8)) - 1;
  for (int v = 0; v < 256; ++v) {
    const int s = std::min(v, maxv);
    const uint8_t scaled = static_cast<uint8_t>((s * 255 + maxv / 2) / maxv);
    L.AlphaLut[v] = scaled;
    L.Lut[v] = (IsGray(ph) && L.WhiteIsZero) ? static_cast<uint8_t>(255 - scaled) : scaled;
  }
  return ChooseAlpha(c, colours, L);
}

// Which extra sample, if any, is the page's alpha.
bool ChooseAlpha(const TTIFFReaderContext& c, int colours, TLayout& L) {
  const int spp = L.Spp, bps = L.Bps;
  if (c.AlphaChannel && !c.IgnoreAlpha && spp > colours) {
    const int declared = std::min(c.ExtraSamplesCount, spp - colours);
    for (int i = 0; i < declared; ++i) {
      if (c.ExtraSamplesVal[i] == 1 || c.ExtraSamplesVal[i] == 2) {
        L.AlphaIndex = colours + i;
        L.Associated = c.ExtraSamplesVal[i] == 1;
        break;
      }
    }
    if (L.AlphaIndex < 0 && c.ExtraSamplesCount == 0) {
      if (L.Kind == TKind::RGB8 && spp == 4) L.AlphaIndex = 3;
      if (L.Kind == TKind::RGB16 && spp == 4) L.AlphaIndex = 3;
      if (L.Kind == TKind::Gray8 && spp == 2 && bps == 8) L.AlphaIndex = 1;
      if (L.Kind == TKind::Palette && spp == 2 && bps == 8) {
        L.AlphaIndex = 1;
        L.InverseAlpha = true;
      }
    }
  }
  return true;
}

uint16_t Load16(const uint8_t* p, bool be) { return be ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }

// TIFF's fax compressions code bilevel rows and read either bit order
// themselves.
bool IsFax(int compression) { return compression >= 2 && compression <= 4; }

// "strip 3" or "tile 12": the block being decoded, as a failure names it.
std::string BlockName(const TTIFFReaderContext& c) {
  return (c.TileWidth > 0 || c.TileLength > 0 ? "tile " : "strip ") + std::to_string(c.Block);
}

// Reports a failure with its reason; false, for the caller to return.
bool Fail(TProgressRec& pr, const std::string& why) {
  pr.Fail(why);
  return false;
}

// The rows of one block (or one plane of a planar block), decompressed
// through the codec of the page's compression and with the predictor undone.
class TRowSource {
 public:
  TRowSource() = default;
  TRowSource(const TRowSource&) = delete;
  TRowSource& operator=(const TRowSource&) = delete;

  // fillOrder 2 bytes are reversed here for every codec but the fax ones,
  // which read either order themselves. A codec with a block decoder
  // decodes the block at once: into `into` (the page's own rows) when
  // given, else into the context's block buffer when `shared` is given (a
  // page's blocks then also share one block decoder), else into a buffer of
  // its own. False (with the reason in Why) for a block that cannot be
  // decoded.
  bool Init(const TTIFFReaderContext& c, const TQXCodecInfo& codec, const uint8_t* data, size_t size,
            int64_t rowBytes, int width, int samples, int fillOrder, int rows,
            TTIFFReaderContext* shared = nullptr, uint8_t* into = nullptr) {
    fC = &c;
    fCodec = &codec;
    fRowBytes = static_cast<size_t>(rowBytes);
    fWidth = width;
    fSamples = samples;
    fBps = c.BitsPerSample;
    fBigEndian = !c.LittleEndian;
    const bool fax = IsFax(codec.Scheme);
    if (fax && (fBps != 1 || samples != 1))
      return Refuse(std::string(codec.Name) + " compression needs one sample of 1 bit, not " +
                    std::to_string(samples) + " of " + std::to_string(fBps));
    if (fillOrder == 2 && !fax) {
      fReversed = QXReversedCopy(data, size);
      data = fReversed.data();
    }
    fData = data;
    fSize = size;
    const bool predictable = codec.Scheme == 5 || codec.Scheme == 8 || codec.Scheme == 32946;
    if (predictable && c.Predictor == 2) {
      if (fBps != 8 && fBps != 16 && fBps != 32)
        return Refuse("the horizontal predictor on " + std::to_string(fBps) + "-bit samples is not supported");
      fPredict = true;
    } else if (predictable && c.Predictor >= 3) {
      return Refuse("predictor " + std::to_string(c.Predictor) + " is not supported");
    }
    TQXCodecSetup setup;
    setup.Width = width;
    setup.RowBytes = static_cast<int32_t>(rowBytes);
    setup.FillOrder = fax ? fillOrder : 1;
    setup.T4Options = static_cast<uint32_t>(c.T4Options);
    setup.LZWDecompFunc = c.LZWDecompFunc;
    // A block of ordinary size is decoded in one call, as zlib likes best;
    // a huge one row by row, so it never needs its whole size.
    if (codec.NewBlockDecoder && rows > 0 && static_cast<uint64_t>(rows) * fRowBytes <= kWholeBlockLimit)
      return DecodeWhole(setup, static_cast<size_t>(rows) * fRowBytes, shared, into);
    fRow.assign(fRowBytes, 0);
    fDec = codec.NewDecoder(setup);
    if (!fDec || !fDec->Begin(fData, fSize)) return Refuse(std::string(codec.Name) + " decoder cannot start");
    return true;
  }

  // True when every further row is zeros (the data is used up).
  bool Exhausted() const { return !fWhole && fDec->Exhausted(); }

  // True when the block was decoded at once (into `into`, when given).
  bool Whole() const { return fWhole != nullptr; }

  // The next row, or nullptr when the data is corrupt (Why tells how).
  const uint8_t* Next() {
    if (fWhole) {
      if (fPos + fRowBytes > fWholeSize) return nullptr;
      uint8_t* r = fWhole + fPos;
      fPos += fRowBytes;
      if (fPredict) UndoPredictor(r);
      return r;
    }
    if (!fPredict) return fDec->Row(fRow.data());
    if (!fDec->DecodeRow(fRow.data())) return nullptr;
    UndoPredictor(fRow.data());
    return fRow.data();
  }

  // Why a block whose data ended after `done` of its `rows` rows fails:
  // "the LZW data of strip 3 ends after 10 of its 64 rows".
  std::string EndedEarly(int64_t done, int64_t rows) const {
    return "the " + std::string(fCodec->Name) + " data of " + BlockName(*fC) + " ends after " +
           std::to_string(done) + " of its " + std::to_string(rows) + (rows == 1 ? " row" : " rows");
  }

  // Why Init or Next failed: "LZW code out of range in strip 3".
  std::string Why() const {
    if (!fWhy.empty()) return fWhy;
    return std::string(fCodec->Name) + " " + (fDec ? fDec->Why() : "data is corrupt") + " in " + BlockName(*fC);
  }

 private:
  static constexpr uint64_t kWholeBlockLimit = uint64_t(64) << 20;

  bool Refuse(std::string why) {
    fWhy = std::move(why);
    return false;
  }

  bool DecodeWhole(const TQXCodecSetup& setup, size_t total, TTIFFReaderContext* shared, uint8_t* into) {
    TQXBlockDecoder* dec = nullptr;
    if (shared) {
      if (!shared->BlockDecoder || shared->BlockDecoderScheme != fCodec->Scheme) {
        shared->BlockDecoder = fCodec->NewBlockDecoder(setup);
        shared->BlockDecoderScheme = fCodec->Scheme;
      }
      dec = shared->BlockDecoder.get();
    } else {
      fOwnBlockDecoder = fCodec->NewBlockDecoder(setup);
      dec = fOwnBlockDecoder.get();
    }
    if (!dec) return Refuse(std::string(fCodec->Name) + " decoder cannot start");
    if (into) {
      fWhole = into;
    } else if (shared) {
      if (shared->BlockBufferSize < total) {
        shared->BlockBuffer.reset(new uint8_t[total]);
        shared->BlockBufferSize = total;
      }
      fWhole = shared->BlockBuffer.get();
    } else {
      fOwnWhole.reset(new uint8_t[total]);
      fWhole = fOwnWhole.get();
    }
    fWholeSize = total;
    if (!dec->Decode(fData, fSize, fWhole, total))
      return Refuse(std::string(fCodec->Name) + " " + dec->Why() + " in " + BlockName(*fC));
    const size_t produced = dec->Produced();
    if (produced < total)
      return Refuse(EndedEarly(static_cast<int64_t>(produced / std::max<size_t>(fRowBytes, 1)),
                               static_cast<int64_t>(total / std::max<size_t>(fRowBytes, 1))));
    return true;
  }

  void UndoPredictor(uint8_t* p) {
    if (fBps == 32) {
      const size_t n = static_cast<size_t>(fWidth) * fSamples;
      for (size_t i = static_cast<size_t>(fSamples); i < n; ++i) {
        uint8_t* a = p + 4 * i;
        const uint8_t* b = a - 4 * fSamples;
        uint32_t va, vb;
        if (fBigEndian) {
          va = uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
          vb = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
          const uint32_t s = va + vb;
          a[0] = uint8_t(s >> 24); a[1] = uint8_t(s >> 16); a[2] = uint8_t(s >> 8); a[3] = uint8_t(s);
        } else {
          std::memcpy(&va, a, 4);
          std::memcpy(&vb, b, 4);
          const uint32_t s = va + vb;
          std::memcpy(a, &s, 4);
        }
      }
      return;
    }
    QXUndoHorizontalPredictor(p, fWidth, fSamples, fBps, fBigEndian);
  }

  const TTIFFReaderContext* fC = nullptr;
  const TQXCodecInfo* fCodec = nullptr;
  size_t fRowBytes = 0;
  int fWidth = 0, fSamples = 1, fBps = 8;
  bool fBigEndian = false, fPredict = false;
  const uint8_t* fData = nullptr;
  size_t fSize = 0, fPos = 0;
  std::vector<uint8_t> fReversed, fRow;
  std::unique_ptr<TQXRowDecoder> fDec;
  std::unique_ptr<TQXBlockDecoder> fOwnBlockDecoder;
  uint8_t* fWhole = nullptr;  // the block decoded at once, when it was
  std::unique_ptr<uint8_t[]> fOwnWhole;
  size_t fWholeSize = 0;
  std::string fWhy;
};

// Samples of fewer than 8 bits, most significant first, one byte each.
void Unpack(const uint8_t* src, uint8_t* out, int count, int bps) {
  const unsigned mask = (1u << bps) - 1;
  uint64_t bit = 0;
  for (int i = 0; i < count; ++i, bit += static_cast<uint64_t>(bps)) {
    const size_t byte = static_cast<size_t>(bit >> 3);
    const unsigned sh = static_cast<unsigned>(bit & 7);
    // A sample of at most 7 bits spans at most two bytes.
    unsigned w = unsigned(src[byte]) << 8;
    if (sh + static_cast<unsigned>(bps) > 8) w |= src[byte + 1];
    out[i] = static_cast<uint8_t>((w >> (16 - sh - static_cast<unsigned>(bps))) & mask);
  }
}

// Writes converted rows into the bitmap (and the alpha mask) at column x.
class TRowSink {
 public:
  TRowSink(TTIFFReaderContext& c, TQXBitmap& bmp, TProgressRec& pr, const TLayout& L, int x, int width)
      : fC(c), fBmp(bmp), fPr(pr), fL(L), fX(x) {
    fN = std::max(0, std::min(width, bmp.GetWidth() - x));
    fMask = (L.AlphaIndex >= 0 && c.AlphaChannel && !c.IgnoreAlpha) ? c.AlphaChannel : nullptr;
    if (fMask) c.AlphaWritten = true;
    fMaskN = fMask ? std::max(0, std::min(fN, fMask->GetWidth() - x)) : 0;
    fConv = QXRowConverter(TQXCSSource::qxcsRGB);
    // Scratch rows only for the layouts that go through one.
    if (L.Expand) fExpanded.resize(static_cast<size_t>(width) * L.Spp);
    if (L.Kind == TKind::CMYK8 || L.Kind == TKind::CMYK16) fTmp.resize(static_cast<size_t>(width) * 4);
    switch (L.Kind) {
      case TKind::RGB16:
        fConv = QXRowConverter(L.BigEndian ? TQXCSSource::qxcsRGB48_SE : TQXCSSource::qxcsRGB48);
        break;
      case TKind::CMYK8: case TKind::CMYK16: fConv = QXRowConverter(TQXCSSource::qxcsCMYK); break;
      case TKind::Lab8: fConv = QXRowConverter(TQXCSSource::qxcsCIELab); break;
      case TKind::YCbCr: fConv = QXRowConverter(TQXCSSource::qxcsYCbCr); break;
      default: break;
    }
  }

  // Converts one stored row (or, with `expanded`, one row already holding
  // one byte per sample) into bitmap row yy.
  void Put(int yy, const uint8_t* src, bool expanded = false) {
    Progress();
    if (yy < 0 || yy >= fBmp.GetHeight() || fN <= 0) return;
    uint8_t* dst = static_cast<uint8_t*>(fBmp.GetScanLine(yy));
    if (fL.Kind == TKind::Bilevel) {
      PutBits(dst, src);
      fC.Written.Mark(yy, fX);
      return;
    }
    dst += static_cast<size_t>(fX) * BytesPerPixel(fL.Pf);
    if (fL.Expand && !expanded) {
      Unpack(src, fExpanded.data(), fN * fL.Spp, fL.Bps);
      src = fExpanded.data();
    }
    const int spp = fL.Spp, n = fN;
    switch (fL.Kind) {
      case TKind::Gray8:
        if (fL.Pf == qx8g) {
          for (int i = 0; i < n; ++i) dst[i] = fL.Lut[src[i * spp]];
        } else {
          for (int i = 0; i < n; ++i, dst += 3) dst[0] = dst[1] = dst[2] = fL.Lut[src[i * spp]];
        }
        break;
      case TKind::Palette:
        if (fL.Pf == qx8p) {
          for (int i = 0; i < n; ++i) dst[i] = src[i * spp];
        } else {
          const auto& map = fC.ColorMap;
          for (int i = 0; i < n; ++i, dst += 3) {
            const size_t ix = std::min<size_t>(src[i * spp], map.size() - 1);
            dst[0] = map[ix].b;
            dst[1] = map[ix].g;
            dst[2] = map[ix].r;
          }
        }
        break;
      case TKind::Gray16: {
        const uint16_t flip = (fC.SampleFormat == 2 ? 0x8000 : 0) ^ (fL.WhiteIsZero ? 0xFFFF : 0);
        for (int i = 0; i < n; ++i) {
          const uint16_t v = Load16(src + 2 * i * spp, fL.BigEndian) ^ flip;
          if (fL.Pf == qx16g) {
            dst[2 * i] = uint8_t(v);
            dst[2 * i + 1] = uint8_t(v >> 8);
          } else {
            dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = uint8_t(std::min(v >> fL.Shift16, 255));
          }
        }
        break;
      }
      case TKind::Gray12:
        for (int i = 0; i < n; ++i) {
          const uint8_t* p = src + (i / 2) * 3;
          int v = (i & 1) ? ((p[1] & 0x0F) << 8 | p[2]) : (p[0] << 4 | p[1] >> 4);
          if (fL.WhiteIsZero) v = 4095 - v;
          if (fL.Pf == qx16g) {
            const uint16_t w = uint16_t(v << 4);
            dst[2 * i] = uint8_t(w);
            dst[2 * i + 1] = uint8_t(w >> 8);
          } else {
            dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = uint8_t(v >> 4);
          }
        }
        break;
      case TKind::GrayFloat:
        for (int i = 0; i < n; ++i) {
          uint8_t b[4];
          std::memcpy(b, src + 4 * i, 4);
          if (fL.BigEndian) { std::swap(b[0], b[3]); std::swap(b[1], b[2]); }
          float f;
          std::memcpy(&f, b, 4);
          if (std::isnan(f)) f = 0;
          if (fL.Pf == qx32f) {
            std::memcpy(dst + 4 * i, &f, 4);
          } else {
            const float cl = std::clamp(f, 0.0f, 1.0f);
            dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = uint8_t(cl * 255.0f);
          }
        }
        break;
      case TKind::RGB8:
        fConv(src, spp, dst, n);
        break;
      case TKind::RGBLow:
        for (int i = 0; i < n; ++i, dst += 3) {
          const uint8_t* s = src + i * spp;
          dst[0] = fL.Lut[s[2]];
          dst[1] = fL.Lut[s[1]];
          dst[2] = fL.Lut[s[0]];
        }
        break;
      case TKind::RGB16:
        if (fL.Pf == qx48RGB) {
          for (int i = 0; i < n; ++i) {
            const uint8_t* s = src + 2 * i * spp;
            for (int k = 0; k < 3; ++k) {
              const uint16_t v = Load16(s + 2 * k, fL.BigEndian);
              dst[6 * i + 2 * k] = uint8_t(v);
              dst[6 * i + 2 * k + 1] = uint8_t(v >> 8);
            }
          }
        } else {
          fConv(src, 2 * spp, dst, n);
        }
        break;
      case TKind::RGB555:
        for (int i = 0; i < n; ++i, dst += 3) {
          const uint16_t v = Load16(src + 2 * i, fL.BigEndian);
          const int r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
          dst[0] = uint8_t(b << 3 | b >> 2);
          dst[1] = uint8_t(g << 3 | g >> 2);
          dst[2] = uint8_t(r << 3 | r >> 2);
        }
        break;
      case TKind::CMYK8:
      case TKind::CMYK16: {
        uint8_t* t = fL.Pf == qxCMYK ? dst : fTmp.data();
        const int ss = fL.Kind == TKind::CMYK8 ? 1 : 2;
        const int hi = (ss == 2 && !fL.BigEndian) ? 1 : 0;
        for (int i = 0; i < n; ++i)
          for (int k = 0; k < 4; ++k) t[4 * i + k] = uint8_t(255 - src[(i * spp + k) * ss + hi]);
        if (fL.Pf != qxCMYK) fConv(t, 4, dst, n);
        break;
      }
      case TKind::Lab8:
        fConv(src, spp, dst, n);
        break;
      default:
        break;
    }
    if (fMask) PutAlpha(yy, src);
    if (fL.Associated && fMask) Unpremultiply(yy);
    fC.Written.Mark(yy, fX);
  }

  // A stored row that already lies in bitmap row yy at column x (see
  // InPlaceLayout) is converted there.
  void PutInPlace(int yy, uint8_t* row) {
    Progress();
    if (fL.Kind == TKind::RGB8) {
      QXSwapRBInPlace(row, fN);
    } else if (fL.Kind == TKind::Gray8 && fL.WhiteIsZero) {
      for (int i = 0; i < fN; ++i) row[i] = fL.Lut[row[i]];
    }
    fC.Written.Mark(yy, fX);
  }

  // YCbCr: one stored unit row covers v image rows.
  void PutYCbCr(int yy0, int rowsLeft, const uint8_t* src, int width) {
    const int h = fC.YCbCrSubSampling[0], v = fC.YCbCrSubSampling[1];
    const int units = (width + h - 1) / h;
    fTmp.resize(static_cast<size_t>(units) * h * 3 * v);
    const size_t line = static_cast<size_t>(units) * h * 3;
    for (int u = 0; u < units; ++u) {
      const uint8_t* p = src + static_cast<size_t>(u) * (h * v + 2);
      const uint8_t cb = p[h * v], cr = p[h * v + 1];
      for (int j = 0; j < v; ++j)
        for (int k = 0; k < h; ++k) {
          uint8_t* t = fTmp.data() + j * line + (static_cast<size_t>(u) * h + k) * 3;
          t[0] = p[j * h + k];
          t[1] = cb;
          t[2] = cr;
        }
    }
    for (int j = 0; j < v && j < rowsLeft; ++j) {
      Progress();
      const int yy = yy0 + j;
      if (yy < 0 || yy >= fBmp.GetHeight() || fN <= 0) continue;
      uint8_t* dst = static_cast<uint8_t*>(fBmp.GetScanLine(yy)) + static_cast<size_t>(fX) * 3;
      fConv(fTmp.data() + j * line, 3, dst, fN);
      fC.Written.Mark(yy, fX);
    }
  }

 private:
  void Progress() {
    ++fPr.val;
    if (!fPr.fOnProgress) return;
    const int p = static_cast<int>(std::clamp(fPr.val * fPr.per1, 0.0, 100.0));
    if (p != fLastPer) {
      fLastPer = p;
      fPr.Report(p);
    }
  }

  void PutBits(uint8_t* dst, const uint8_t* src) {
    // A set bit is white in the bitmap.
    const bool ccitt = IsFax(fC.Compression);
    const uint8_t inv = (fL.WhiteIsZero != ccitt) ? 0xFF : 0x00;
    if ((fX & 7) == 0) {
      uint8_t* d = dst + fX / 8;
      const int full = fN / 8, rest = fN & 7;
      for (int i = 0; i < full; ++i) d[i] = src[i] ^ inv;
      if (rest) {
        const uint8_t keep = uint8_t(0xFF >> rest);
        d[full] = uint8_t((d[full] & keep) | ((src[full] ^ inv) & ~keep));
      }
      return;
    }
    for (int i = 0; i < fN; ++i) {
      const bool set = ((src[i >> 3] ^ inv) >> (7 - (i & 7))) & 1;
      const int px = fX + i;
      if (set) dst[px >> 3] |= uint8_t(0x80 >> (px & 7));
      else dst[px >> 3] &= uint8_t(~(0x80 >> (px & 7)));
    }
  }

  void PutAlpha(int yy, const uint8_t* src) {
    if (yy >= fMask->GetHeight() || fMaskN <= 0) return;
    uint8_t* a = static_cast<uint8_t*>(fMask->GetScanLine(yy)) + fX;
    const int spp = fL.Spp, ai = fL.AlphaIndex;
    if (fL.Bps == 16) {
      const int hi = fL.BigEndian ? 0 : 1;
      for (int i = 0; i < fMaskN; ++i) a[i] = src[2 * (i * spp + ai) + hi];
    } else if (fL.Expand) {
      for (int i = 0; i < fMaskN; ++i) a[i] = fL.AlphaLut[src[i * spp + ai]];
    } else {
      for (int i = 0; i < fMaskN; ++i) a[i] = src[i * spp + ai];
    }
    if (fL.InverseAlpha)
      for (int i = 0; i < fMaskN; ++i) a[i] = uint8_t(255 - a[i]);
  }

  // Premultiplied colours back to straight ones; c / (a / 255) capped at
  // 255, and a colour under zero alpha is black.
  void Unpremultiply(int yy) {
    if (fL.Pf != qx24RGB || yy >= fMask->GetHeight()) return;
    uint8_t* d = static_cast<uint8_t*>(fBmp.GetScanLine(yy)) + static_cast<size_t>(fX) * 3;
    const uint8_t* a = static_cast<uint8_t*>(fMask->GetScanLine(yy)) + fX;
    for (int i = 0; i < fMaskN; ++i) {
      const unsigned al = a[i];
      for (int k = 0; k < 3; ++k) {
        uint8_t& c = d[3 * i + k];
        c = al == 0 ? 0 : uint8_t(std::min(255u, c * 255u / al));
      }
    }
  }

  TTIFFReaderContext& fC;
  TQXBitmap& fBmp;
  TProgressRec& fPr;
  const TLayout& fL;
  int fX, fN = 0;
  TQXBitmap* fMask = nullptr;
  int fMaskN = 0;
  TQXRowConvertFunc fConv;
  std::vector<uint8_t> fExpanded, fTmp;
  int fLastPer = -1;
};

int64_t RowBytesOf(int bps, int samples, int width) {
  return (static_cast<int64_t>(bps) * samples * width + 7) / 8;
}

// Layouts whose stored row becomes the bitmap's row where it lies: RGB to
// BGR, 8-bit gray (inverted for white-is-zero) or palette indices kept as
// they are. No alpha, no extra samples.
bool InPlaceLayout(const TLayout& L) {
  if (L.AlphaIndex >= 0) return false;
  return (L.Kind == TKind::RGB8 && L.Spp == 3 && L.Pf == qx24RGB) ||
         (L.Kind == TKind::Gray8 && L.Bps == 8 && L.Spp == 1 && L.Pf == qx8g) ||
         (L.Kind == TKind::Palette && L.Bps == 8 && L.Spp == 1 && L.Pf == qx8p);
}

// The bitmap's memory for rows [y, y + rows) when a block of whole rows of
// rowBytes can be inflated straight into it (the rows lie end to end with no
// padding), else nullptr.
uint8_t* WholeRowsOf(TQXBitmap& bmp, int x, int y, int width, int rows, int64_t rowBytes) {
  if (x != 0 || width != bmp.GetWidth() || rows <= 0 || rowBytes != bmp.GetRowLen()) return nullptr;
  auto* first = static_cast<uint8_t*>(bmp.GetScanLine(y));
  if (static_cast<uint8_t*>(bmp.GetScanLine(y + rows - 1)) != first + (rows - 1) * rowBytes) return nullptr;
  return first;
}

// The first m rows of a block of `span` pixels at (x, y) hold n decoded
// pixels each: the rest of each row is black, and the rows count as written.
void FinishJpegRows(TTIFFCoverage& written, TQXBitmap& to, int x, int y, int m, int n, int span) {
  for (int r = 0; r < m; ++r) {
    TTIFFCoverage::ZeroPixels(to.GetScanLine(y + r), static_cast<int64_t>(x) + n, static_cast<int64_t>(x) + span,
                              to.GetBitCount());
    written.Mark(y + r, x);
  }
}

// Copies a decoded JPEG image into the page's bitmap at (x, y). A row the
// image is too narrow for is completed with black; rows it does not reach are
// left unmarked.
void CopyJpegInto(TTIFFCoverage& written, TQXBitmap& from, TQXBitmap& to, int x, int y, int rows, int width,
                  bool swapRB) {
  const int span = std::min(width, to.GetWidth() - x);
  const int n = std::min(span, from.GetWidth());
  const int m = std::min({rows, from.GetHeight(), to.GetHeight() - y});
  if (n <= 0 || m <= 0) return;
  const TQXPixelFormat fp = from.GetPixelFormat(), tp = to.GetPixelFormat();
  for (int r = 0; r < m; ++r) {
    const uint8_t* s = static_cast<const uint8_t*>(from.GetScanLine(r));
    uint8_t* d = static_cast<uint8_t*>(to.GetScanLine(y + r));
    if (fp == tp && BytesPerPixel(fp) > 0) {
      const int bpp = BytesPerPixel(fp);
      std::memcpy(d + static_cast<size_t>(x) * bpp, s, static_cast<size_t>(n) * bpp);
      if (swapRB && fp == qx24RGB)
        for (int i = 0; i < n; ++i) std::swap(d[3 * (x + i)], d[3 * (x + i) + 2]);
    } else if (fp == qx8g && tp == qx24RGB) {
      for (int i = 0; i < n; ++i) d[3 * (x + i)] = d[3 * (x + i) + 1] = d[3 * (x + i) + 2] = s[i];
    } else {
      for (int i = 0; i < n; ++i) {
        TRGB p = from.GetPixels(i, r);
        if (swapRB) std::swap(p.r, p.b);
        to.SetPixels(x + i, y + r, p);
      }
    }
  }
  FinishJpegRows(written, to, x, y, m, n, span);
}

// Decodes one JPEG stream (with optional tables) into `out`, or straight
// into `target` when given and the layouts agree (target->Used). The page's
// parameters are not touched: the codec fills a scratch set. `size` receives
// the decoded image's size; `why` the reason of a failure.
bool DecodeJpeg(const TTIFFReaderContext& c, const uint8_t* data, size_t size, const std::vector<uint8_t>* tables,
                TQXBitmap& out, bool rgbData, bool& swapRB, int64_t maxPixels, TQXFailureReason& why,
                TQXJpegTarget* target = nullptr, int* imageWidth = nullptr, int* imageHeight = nullptr) {
  TIOParams scratch;
  if (c.RefParams) {
    scratch.NativePixelFormat = c.RefParams->NativePixelFormat;
    scratch.JPEG_DCTMethod = c.RefParams->JPEG_DCTMethod;
  }
  scratch.JPEG_Scale = TIOJPEGScale::ioJPEG_FULLSIZE;
  qx::TQXMemoryStream s(data, size);
  std::unique_ptr<qx::TQXMemoryStream> t;
  if (tables && !tables->empty()) t = std::make_unique<qx::TQXMemoryStream>(tables->data(), tables->size());
  std::atomic<bool> abort{false};
  TProgressRec local;
  local.Aborting = &abort;
  local.Reason = &why;
  TQXJpegReadOptions opt;
  opt.RGBData = rgbData;
  opt.MaxPixels = maxPixels;
  opt.Target = target;
  if (!ReadJpegStream(s, t.get(), out, scratch, local, opt)) return false;
  if (imageWidth) *imageWidth = scratch.Width;
  if (imageHeight) *imageHeight = scratch.Height;
  // Raw samples of RGB data come out in file order; the bitmap wants BGR.
  swapRB = rgbData && scratch.JPEG_ColorSpace == TIOJPEGColorspace::ioJPEG_YCbCr;
  return true;
}

bool DecodeJpegBlock(TTIFFReaderContext& c, TQXBitmap& bmp, int y, TProgressRec& pr, int rows, int width,
                     size_t size, const uint8_t* bytes, int x) {
  TQXBitmap tmp;
  bool swap = false;
  // A block's image may not be larger than the block (give or take the
  // partial MCU of an edge): the codec refuses bigger ones before
  // decompressing anything, as libtiff does.
  const int64_t blockRows = std::max<int64_t>(rows, c.TileLength > 0 ? c.TileLength : c.RowsPerStrip);
  const int64_t maxPixels = (static_cast<int64_t>(width) + 16) * (blockRows + 16);
  // Straight into the page's rows where the layouts agree; otherwise
  // through a scratch image.
  TQXJpegTarget target;
  target.Bitmap = &bmp;
  target.X = x;
  target.Y = y;
  target.Width = width;
  target.Height = rows;
  int iw = 0, ih = 0;
  TQXFailureReason why;
  if (!DecodeJpeg(c, bytes, size, &c.JPEGTables, tmp, c.PhotometricInterpretation == 2, swap, maxPixels, why,
                  x < bmp.GetWidth() && y < bmp.GetHeight() ? &target : nullptr, &iw, &ih))
    return Fail(pr, why.Get() + " in " + BlockName(c));
  if (target.Used) {
    const int span = std::min(width, bmp.GetWidth() - x);
    FinishJpegRows(c.Written, bmp, x, y, std::min({rows, ih, bmp.GetHeight() - y}), std::min(span, iw), span);
  } else {
    CopyJpegInto(c.Written, tmp, bmp, x, y, rows, width, swap);
  }
  pr.val += rows;
  if (pr.fOnProgress && pr.per1 > 0) pr.Report(static_cast<int>(std::clamp(pr.val * pr.per1, 0.0, 100.0)));
  return true;
}

// Why ChooseLayout refused the page.
std::string LayoutRefusal(const TTIFFReaderContext& c) {
  const int ph = c.PhotometricInterpretation;
  if (ph == 3 && c.ColorMap.empty() && c.BitsPerSample <= 8) return "the palette page has no colour map";
  auto usable = [](int f) { return f == 1 || f == 2 || f == 4; };
  if (ph == 6 && !(usable(c.YCbCrSubSampling[0]) && usable(c.YCbCrSubSampling[1])))
    return "YCbCr subsampling " + std::to_string(c.YCbCrSubSampling[0]) + " x " +
           std::to_string(c.YCbCrSubSampling[1]) + " is not supported";
  return "photometric " + std::to_string(ph) + " with " + std::to_string(c.SamplesPerPixel) +
         (c.SamplesPerPixel == 1 ? " sample of " : " samples of ") + std::to_string(c.BitsPerSample) +
         (c.BitsPerSample == 1 ? " bit" : " bits") + (c.PlanarConfiguration == 2 ? ", planar," : "") +
         " is not supported";
}

// The codec of the page's compression, or null after reporting why not.
// Schemes other producers write that this build does not read, by name, so
// that a refusal tells the user what the file holds.
const char* UnsupportedSchemeName(int compression) {
  switch (compression) {
    case 34676: return "SGILog (LogLuv) ";
    case 34677: return "SGILog24 (LogLuv) ";
    case 50001: return "WebP ";
    case 50000: return "Zstandard ";
    case 34925: return "LZMA ";
    case 34887: return "LERC ";
    case 34712: return "JPEG 2000 ";
    case 34661: return "JBIG ";
    case 32908: case 32909: return "PixarLog ";
    default: return "";
  }
}

const TQXCodecInfo* CodecOf(const TTIFFReaderContext& c, TProgressRec& pr) {
  const TQXCodecInfo* codec = QXFindCodec(c.Compression);
  if (!codec || (!codec->NewDecoder && !codec->Image)) {
    Fail(pr, QXUnsupportedCompressionReason(c.Compression));
    return nullptr;
  }
  return codec;
}

bool DecodeChunky(TTIFFReaderContext& c, TQXBitmap& bmp, int y, TProgressRec& pr, int rows, int width,
                  size_t byteCount, const uint8_t* bytes, int x, int fillOrder) {
  if (rows <= 0 || width <= 0) return true;
  const TQXCodecInfo* codec = CodecOf(c, pr);
  if (!codec) return false;
  if (codec->Image) return DecodeJpegBlock(c, bmp, y, pr, rows, width, byteCount, bytes, x);
  TLayout L;
  if (!ChooseLayout(c, bmp.GetPixelFormat(), false, L)) return Fail(pr, LayoutRefusal(c));
  TRowSink sink(c, bmp, pr, L, x, width);
  TRowSource src;
  if (L.Kind == TKind::YCbCr) {
    // One stored row holds v image rows of ceil(width / h) units of h x v
    // luma samples and one Cb, Cr pair.
    const int h = c.YCbCrSubSampling[0], v = c.YCbCrSubSampling[1];
    const int64_t unitRow = static_cast<int64_t>((width + h - 1) / h) * (h * v + 2);
    if (!src.Init(c, *codec, bytes, byteCount, unitRow, width, 3, fillOrder, (rows + v - 1) / v, &c))
      return Fail(pr, src.Why());
    for (int r = 0; r < rows; r += v) {
      if (pr.IsAborting()) return false;
      const uint8_t* row = src.Next();
      if (!row) return Fail(pr, src.Why());
      sink.PutYCbCr(y + r, rows - r, row, width);
    }
    return true;
  }
  const int64_t rowBytes = RowBytesOf(L.Bps, L.Spp, width);
  const int visible = std::min(rows, bmp.GetHeight() - y);
  // Blocks of whole page rows that a codec decodes at once go straight into
  // the bitmap and are converted there, where the layout allows: no scratch
  // block to write and read back.
  uint8_t* into = codec->NewBlockDecoder && InPlaceLayout(L) ? WholeRowsOf(bmp, x, y, width, visible, rowBytes)
                                                              : nullptr;
  if (!src.Init(c, *codec, bytes, byteCount, rowBytes, width, L.Spp, fillOrder, visible, &c, into))
    return Fail(pr, src.Why());
  if (into && src.Whole()) {
    for (int r = 0; r < visible; ++r) {
      if (pr.IsAborting()) return false;
      const uint8_t* row = src.Next();
      if (!row) return Fail(pr, src.Why());
      sink.PutInPlace(y + r, const_cast<uint8_t*>(row));
    }
    return true;
  }
  // Rows below the bitmap (the bottom row of tiles) are never decoded, and
  // a block whose data is used up before its rows are is damaged: the page
  // fails there rather than showing zeros as if they were its picture, and
  // a hostile tile size costs no more than its data.
  for (int r = 0; r < visible; ++r) {
    if (pr.IsAborting()) return false;
    if (src.Exhausted()) return Fail(pr, src.EndedEarly(r, visible));
    const uint8_t* row = src.Next();
    if (!row) return Fail(pr, src.Why());
    sink.Put(y + r, row);
  }
  return true;
}

}  // namespace

std::string QXUnsupportedCompressionReason(int compression) {
  return std::string(UnsupportedSchemeName(compression)) + "compression " + std::to_string(compression) +
         " is not supported";
}

bool QXTIFFDecodeBlock(TTIFFReaderContext& c, TQXBitmap& bmp, int y, TProgressRec& pr, int rows, int width,
                       size_t byteCount, const uint8_t* bytes, int x) {
  return DecodeChunky(c, bmp, y, pr, rows, width, byteCount, bytes, x, c.FillOrder);
}

bool QXTIFFDecodePlanar(TTIFFReaderContext& c, TQXBitmap& bmp, int y, TProgressRec& pr, int rows, int width,
                        const std::vector<std::vector<uint8_t>>& planes) {
  const int spp = c.SamplesPerPixel;
  if (rows <= 0 || width <= 0) return true;
  if (spp > kTIFFMaxPlanes)
    return Fail(pr, "planar pages of more than " + std::to_string(kTIFFMaxPlanes) + " samples are not supported");
  if (static_cast<int>(planes.size()) < spp) return Fail(pr, "fewer planes than samples in " + BlockName(c));
  static const uint8_t kNone = 0;
  auto dataOf = [&](int k) { return planes[k].empty() ? &kNone : planes[k].data(); };
  // The reader has already put planar bytes into the usual bit order.
  if (spp == 1) return DecodeChunky(c, bmp, y, pr, rows, width, planes[0].size(), dataOf(0), 0, 1);
  const TQXCodecInfo* codec = CodecOf(c, pr);
  if (!codec) return false;
  if (codec->Image) return Fail(pr, std::string(codec->Name) + " compression of planar pages is not supported");
  TLayout L;
  const int bps = c.BitsPerSample;
  if (!ChooseLayout(c, bmp.GetPixelFormat(), true, L) || (bps > 8 && bps != 16 && bps != 32))
    return Fail(pr, LayoutRefusal(c));
  const int ss = bps >= 8 ? bps / 8 : 0;
  std::vector<std::unique_ptr<TRowSource>> src;
  const int64_t planeRow = RowBytesOf(bps, 1, width);
  for (int k = 0; k < spp; ++k) {
    src.push_back(std::make_unique<TRowSource>());
    if (!src.back()->Init(c, *codec, dataOf(k), planes[k].size(), planeRow, width, 1, 1, rows))
      return Fail(pr, src.back()->Why());
  }
  TRowSink sink(c, bmp, pr, L, 0, width);
  std::vector<uint8_t> chunky(static_cast<size_t>(width) * spp * std::max(ss, 1));
  std::vector<uint8_t> plane(static_cast<size_t>(width));
  for (int r = 0; r < rows; ++r) {
    if (pr.IsAborting()) return false;
    for (int k = 0; k < spp; ++k) {
      if (src[k]->Exhausted()) return Fail(pr, src[k]->EndedEarly(r, rows));
      const uint8_t* row = src[k]->Next();
      if (!row) return Fail(pr, src[k]->Why());
      if (ss) {
        for (int i = 0; i < width; ++i)
          std::memcpy(&chunky[(static_cast<size_t>(i) * spp + k) * ss], row + static_cast<size_t>(i) * ss,
                      static_cast<size_t>(ss));
      } else {
        Unpack(row, plane.data(), width, bps);
        for (int i = 0; i < width; ++i) chunky[static_cast<size_t>(i) * spp + k] = plane[i];
      }
    }
    sink.Put(y + r, chunky.data(), ss == 0);
  }
  return true;
}

bool QXTIFFDecodeInPlace(TTIFFReaderContext& c, TQXBitmap& bmp, int y, int rows, TProgressRec& pr) {
  if (c.Compression != 1 || c.PlanarConfiguration == 2 || c.PhotometricInterpretation == 6) return false;
  if (bmp.GetWidth() != c.ImageWidth) return false;
  TLayout L;
  if (!ChooseLayout(c, bmp.GetPixelFormat(), false, L) || L.AlphaIndex >= 0) return false;
  enum class THow { Bits, Swap, Table, Same } how;
  if (L.Kind == TKind::Bilevel) how = THow::Bits;
  else if (L.Kind == TKind::RGB8 && L.Spp == 3 && L.Pf == qx24RGB) how = THow::Swap;
  else if (L.Kind == TKind::Gray8 && L.Bps == 8 && L.Spp == 1 && L.Pf == qx8g) how = L.WhiteIsZero ? THow::Table : THow::Same;
  else if (L.Kind == TKind::Palette && L.Bps == 8 && L.Spp == 1 && L.Pf == qx8p) how = THow::Same;
  else return false;
  if (rows <= 0) return true;
  const size_t rowBytes = static_cast<size_t>(RowBytesOf(L.Bps, L.Spp, c.ImageWidth));
  const uint8_t inv = L.WhiteIsZero ? 0xFF : 0x00;  // a set bit is white in the bitmap
  const int last = std::min(y + rows, bmp.GetHeight());
  for (int yy = std::max(y, 0); yy < last; ++yy) {
    auto* p = static_cast<uint8_t*>(bmp.GetScanLine(yy));
    if (c.FillOrder == 2) QXReverseBitsInPlace(p, rowBytes);
    switch (how) {
      case THow::Bits:
        if (inv)
          for (size_t i = 0; i < rowBytes; ++i) p[i] ^= inv;
        break;
      case THow::Swap: QXSwapRBInPlace(p, c.ImageWidth); break;
      case THow::Table:
        for (size_t i = 0; i < rowBytes; ++i) p[i] = L.Lut[p[i]];
        break;
      case THow::Same: break;
    }
    c.Written.Mark(yy, 0);
  }
  pr.val += rows;
  if (pr.fOnProgress && pr.per1 > 0) pr.Report(static_cast<int>(std::clamp(pr.val * pr.per1, 0.0, 100.0)));
  return true;
}
