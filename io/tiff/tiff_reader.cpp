#include "io/tiff/tiff_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/global_settings.h"
#include "core/qx_round.h"
#include "io/codecs/bit_reverse.h"
#include "io/io_init.h"
#include "io/sub_stream.h"
#include "io/tiff/tiff_decode.h"
#include "io/tiff/tiff_reader_meta.h"
#include "bitmap/bitmap.h"

using qx::TQXStream;
using qx::TQXTIFFIFDReader;

namespace {

TIOTIFFCompression CompressionOf(int compression, int32_t t4Options) {
  switch (compression) {
    case 1: return TIOTIFFCompression::ioTIFF_UNCOMPRESSED;
    case 2: return TIOTIFFCompression::ioTIFF_CCITT1D;
    case 3: return (t4Options & 1) ? TIOTIFFCompression::ioTIFF_G3FAX2D : TIOTIFFCompression::ioTIFF_G3FAX1D;
    case 4: return TIOTIFFCompression::ioTIFF_G4FAX;
    case 5: return TIOTIFFCompression::ioTIFF_LZW;
    case 6: return TIOTIFFCompression::ioTIFF_OLDJPEG;
    case 7: return TIOTIFFCompression::ioTIFF_JPEG;
    case 8: return TIOTIFFCompression::ioTIFF_DEFLATE;
    case 32773: return TIOTIFFCompression::ioTIFF_PACKBITS;
    case 32946: return TIOTIFFCompression::ioTIFF_ZIP;
    default: return TIOTIFFCompression::ioTIFF_UNKNOWN;
  }
}

// Tags whose values define the pixels: the page cannot be decoded right
// without all of their bytes. Metadata (XMP, ICC, IPTC, Exif) is not here: a
// damaged one is dropped and the page still loads.
struct TPixelTag {
  uint16_t Code;
  const char* Name;
};
constexpr TPixelTag kPixelTags[] = {
    {256, "ImageWidth"},       {257, "ImageLength"},     {258, "BitsPerSample"},  {259, "Compression"},
    {262, "Photometric"},      {266, "FillOrder"},       {273, "StripOffsets"},   {277, "SamplesPerPixel"},
    {278, "RowsPerStrip"},     {279, "StripByteCounts"}, {284, "PlanarConfig"},   {292, "T4Options"},
    {293, "T6Options"},        {317, "Predictor"},       {320, "ColorMap"},       {322, "TileWidth"},
    {323, "TileLength"},       {324, "TileOffsets"},     {325, "TileByteCounts"}, {338, "ExtraSamples"},
    {339, "SampleFormat"},     {347, "JPEGTables"},      {530, "YCbCrSubSampling"},
};

int ClampInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The most bytes that `bytes` bytes of a compression's data can decode to,
// or -1 when the codec is not known here (the block decoder refuses it).
// Each bound is what the format allows at the very best, never what real
// files reach, so no honest page is refused by it.
int64_t MaxDecodedBytes(int compression, int64_t bytes, int64_t rowBytes, int64_t pixelBytes) {
  constexpr int64_t kHuge = INT64_MAX / 4;
  auto capped = [&](int64_t factor, int64_t extra) {
    return bytes > (kHuge - extra) / factor ? kHuge : bytes * factor + extra;
  };
  switch (compression) {
    case 2: case 3: case 4:
      // Every fax row costs at least one bit (a row equal to the one above
      // is one vertical-mode bit in two-dimensional coding).
      return bytes > kHuge / 8 / std::max<int64_t>(rowBytes, 1) ? kHuge : bytes * 8 * rowBytes + rowBytes;
    case 5:
      // A code has at least 9 bits and stands for at most 4096 bytes.
      return capped(4096 * 8 / 9 + 1, 4096);
    case 7:
      // Every 8 x 8 block of the fullest component costs at least one bit
      // (its DC difference), whatever the sampling of the others.
      return capped(512 * std::max<int64_t>(pixelBytes, 1), 4096);
    case 8: case 32946:
      // Deflate's longest match, 258 bytes, coded in two bits: 1032 to 1.
      return capped(1032, 1024);
    case 32773:
      // Two bytes give a run of at most 128.
      return capped(64, 128);
    default:
      return -1;
  }
}

// One read of the whole context: the header, the directories and the tags.
// Returns false (after filling what it could) when the page cannot be read;
// every refusal says why through the progress record.
class TReader {
 public:
  TReader(TTIFFReaderContext& c, TQXStream& s, TIOParams& p, TProgressRec& pr)
      : ctx(c), stream(s), params(p), progress(pr) {}

  bool Fail(const std::string& why) {
    progress.Fail(why);
    return false;
  }

  bool Header(bool translateBase, const std::optional<TTIFFProvidedHeader>& provided, uint64_t& first, bool& big) {
    const int64_t size = stream.Size();
    ctx.Base = translateBase ? stream.Position() : 0;
    if (ctx.Base < 0 || ctx.Base > size) return Fail("no data to read");
    const uint64_t avail = static_cast<uint64_t>(size - ctx.Base);
    big = false;
    if (provided) {
      ctx.LittleEndian = provided->LittleEndian;
      first = provided->FirstIFD;
      return first < avail || Fail("the first directory lies past the end of the data");
    }
    std::string why;
    return ReadTIFFHeader(stream, ctx.Base, ctx.LittleEndian, big, first, &why) || Fail(why);
  }

  void Configure(TQXTIFFIFDReader& r, bool big) {
    r.Clear();
    r.Stream = &stream;
    r.LittleEndian = ctx.LittleEndian;
    r.StreamBase = ctx.Base;
    r.SetBigTIFF(big);
  }

  // Reads the page's tags into the context. False for a page that cannot be
  // decoded whatever the pixels (bad geometry); `why` then says why.
  bool Tags(std::string& why) {
    TQXTIFFIFDReader& m = ctx.MainIFD;
    auto refuse = [&](std::string text) {
      if (why.empty()) why = std::move(text);
    };
    // A tag that says what the pixels are must be read in full: a colour
    // map or strip list cut by the end of the file would otherwise read as
    // nothing (an all-black palette, no strips) and the page would decode
    // as a wrong picture.
    for (const TPixelTag& t : kPixelTags) {
      const int i = m.FindTAG(t.Code);
      if (i >= 0 && !m.ValueInStream(i)) refuse(std::string("the ") + t.Name + " value lies past the end of the file");
    }
    const bool hasTW = m.FindTAG(322) >= 0, hasTL = m.FindTAG(323) >= 0;
    const int64_t tw = m.ReadInteger(322, 0, -1), tl = m.ReadInteger(323, 0, -1);
    if (hasTW || hasTL) {
      // A tile side of 0, -1 or a huge value would loop forever or overflow.
      const bool ok = hasTW && hasTL && tw >= 1 && tw <= kTIFFMaxTileSide && tl >= 1 && tl <= kTIFFMaxTileSide;
      if (!hasTW || !hasTL) refuse("the page gives only one of tile width and tile length");
      else if (!ok) refuse("tile size " + std::to_string(tw) + " x " + std::to_string(tl) + " is out of range");
      ctx.TileWidth = ok ? static_cast<int>(tw) : -1;
      ctx.TileLength = ok ? static_cast<int>(tl) : -1;
    }
    int64_t w = m.ReadInteger(256, 0, 0), h = m.ReadInteger(257, 0, 0);
    if (params.TIFF_GetTile != -1 && ctx.TileWidth > 0 && ctx.TileLength > 0) {
      w = ctx.TileWidth;
      h = ctx.TileLength;
    }
    if (w < 0 || h < 0) refuse("page size " + std::to_string(w) + " x " + std::to_string(h) + " is out of range");
    else if (w > kQXMaxSide || h > kQXMaxSide) refuse(QXPixelsText(w, h) + " exceed the memory limit");
    if (w < 0 || h < 0 || w > kQXMaxSide || h > kQXMaxSide) w = h = 0;
    ctx.ImageWidth = static_cast<int>(w);
    ctx.ImageHeight = static_cast<int>(h);

    const int64_t spp = m.ReadInteger(277, 0, 1);
    if (spp < 1 || spp > kTIFFMaxSamples) refuse(std::to_string(spp) + " samples per pixel are not supported");
    ctx.SamplesPerPixel = static_cast<int>(std::clamp<int64_t>(spp, 1, kTIFFMaxSamples));

    std::vector<int64_t> bps;
    m.ReadArrayIntegers(bps, 258);
    if (bps.empty()) bps.push_back(m.FindTAG(258) >= 0 ? 0 : 1);
    for (int64_t b : bps)
      if (b != bps[0]) refuse("samples of different bit depths are not supported");  // one depth for all
    // 2^BitsPerSample sizes the colour map and the sample masks.
    if (bps[0] < 1 || bps[0] > 32) refuse(std::to_string(bps[0]) + " bits per sample are not supported");
    ctx.BitsPerSample = static_cast<int>(std::clamp<int64_t>(bps[0], 1, 32));

    // RowsPerStrip of 0, -1, 2^31 or more than the height: one strip.
    const int64_t rps = m.ReadInteger(278, 0, h);
    ctx.RowsPerStrip = (rps <= 0 || rps > h) ? static_cast<int>(h) : static_cast<int>(rps);

    ctx.SampleFormat = static_cast<int16_t>(m.ReadInteger(339, 0, 1));
    ctx.PhotometricInterpretation = static_cast<uint16_t>(m.ReadInteger(262, 0, 2));
    ctx.PlanarConfiguration = static_cast<uint16_t>(m.ReadInteger(284, 0, 1));
    ctx.Orientation = static_cast<uint16_t>(m.ReadInteger(274, 0, 1));
    ctx.Compression = static_cast<uint16_t>(m.ReadInteger(259, 0, 1));
    ctx.Predictor = static_cast<int32_t>(m.ReadInteger(317, 0, 1));
    ctx.T4Options = static_cast<int32_t>(m.ReadInteger(292, 0, 0));
    ctx.T6Options = static_cast<int32_t>(m.ReadInteger(293, 0, 0));
    const int64_t fo = m.ReadInteger(266, 0, 1);
    ctx.FillOrder = (fo == 1 || fo == 2) ? static_cast<int>(fo) : 1;
    ctx.Software = m.ReadString(305, true);
    ctx.JPEGProc = ClampInt(m.ReadInteger(512, 0, 0));
    ctx.JPEGInterchangeFormat = ClampInt(m.ReadInteger(513, 0, 0));
    ctx.JPEGInterchangeFormatLength = ClampInt(m.ReadInteger(514, 0, 0));
    ctx.JPEGRestartInterval = ClampInt(m.ReadInteger(515, 0, 0));
    const int perSample = std::min(ctx.SamplesPerPixel, 7);
    for (int i = 0; i < perSample; ++i) {
      ctx.JPEGLosslessPredictors[i] = ClampInt(m.ReadInteger(517, i, 0));
      ctx.JPEGPointTransforms[i] = ClampInt(m.ReadInteger(518, i, 0));
      ctx.JPEGQTables[i] = ClampInt(m.ReadInteger(519, i, 0));
      ctx.JPEGDCTables[i] = ClampInt(m.ReadInteger(520, i, 0));
      ctx.JPEGACTables[i] = ClampInt(m.ReadInteger(521, i, 0));
    }
    ctx.ExtraSamples = ClampInt(m.ReadInteger(338, 0, 0));
    ctx.ExtraSamplesCount = static_cast<int>(std::min<uint64_t>(m.GetDataNum(m.FindTAG(338)), 10));
    for (int i = 0; i < ctx.ExtraSamplesCount; ++i) ctx.ExtraSamplesVal[i] = ClampInt(m.ReadInteger(338, i, 0));
    for (int i = 0; i < 2; ++i) {
      const int64_t v = m.ReadInteger(530, i, 2);
      ctx.YCbCrSubSampling[i] = (v <= 0 || v > 4) ? 2 : static_cast<int>(v);
    }
    m.ReadArrayIntegers(ctx.StripOffsets, 273);
    m.ReadArrayIntegers(ctx.StripByteCounts, 279);
    m.ReadArrayIntegers(ctx.TileOffsets, 324);
    m.ReadArrayIntegers(ctx.TileByteCounts, 325);
    m.ReadRawData(347, ctx.JPEGTables);
    ReadColorMap();
    const uint64_t mapValues = m.GetDataNum(m.FindTAG(320));
    if (ctx.PhotometricInterpretation == 3 && m.FindTAG(320) >= 0 && ctx.BitsPerSample <= 16 &&
        mapValues < (uint64_t(3) << ctx.BitsPerSample))
      refuse("the ColorMap holds " + std::to_string(mapValues) + " values, not the " +
             std::to_string(uint64_t(3) << ctx.BitsPerSample) + " of a " + std::to_string(ctx.BitsPerSample) +
             "-bit palette");
    std::vector<int64_t> tf;
    m.ReadArrayIntegers(tf, 301);
    ctx.TransferFunction.resize(tf.size());
    for (size_t i = 0; i < tf.size(); ++i) ctx.TransferFunction[i] = static_cast<uint16_t>(tf[i]);

    // One-bit pages: photometric 2 is not a real RGB page.
    if (ctx.SamplesPerPixel == 1 && ctx.BitsPerSample == 1 && ctx.PhotometricInterpretation == 2) {
      ctx.PhotometricInterpretation = (ctx.Compression >= 1 && ctx.Compression <= 4) ? 0 : 1;
    }
    return why.empty();
  }

  void ReadColorMap() {
    TQXTIFFIFDReader& m = ctx.MainIFD;
    ctx.ColorMap.clear();
    // Maps of more than 2^16 entries are not palettes any reader can use.
    if (m.FindTAG(320) < 0 || ctx.BitsPerSample > 16) return;
    const size_t n = size_t(1) << ctx.BitsPerSample;
    std::vector<int64_t> v;
    m.ReadArrayIntegers(v, 320);
    // A map shorter than 3 x 2^bits is padded with zeros, never read past.
    v.resize(3 * n, 0);
    int64_t maxv = 0;
    for (int64_t x : v) maxv = std::max(maxv, x);
    auto byteOf = [&](int64_t x) -> uint8_t {
      return maxv < 256 ? static_cast<uint8_t>(std::clamp<int64_t>(x, 0, 255))
                        : static_cast<uint8_t>((static_cast<uint64_t>(x) >> 8) & 0xFF);
    };
    ctx.ColorMap.resize(n);
    for (size_t i = 0; i < n; ++i) {
      ctx.ColorMap[i].r = byteOf(v[i]);
      ctx.ColorMap[i].g = byteOf(v[n + i]);
      ctx.ColorMap[i].b = byteOf(v[2 * n + i]);
    }
  }

  void FillParams(bool big, int numi) {
    TQXTIFFIFDReader& m = ctx.MainIFD;
    params.BitsPerSample = ctx.BitsPerSample;
    params.SamplesPerPixel = ctx.SamplesPerPixel;
    params.Width = params.OriginalWidth = ctx.ImageWidth;
    params.Height = params.OriginalHeight = ctx.ImageHeight;
    params.TIFF_BigTIFF = big;
    params.TIFF_ByteOrder = ctx.LittleEndian ? TIOByteOrder::ioLittleEndian : TIOByteOrder::ioBigEndian;
    params.SetImageCount(numi);
    params.SetTIFF_Orientation(ctx.Orientation);
    params.TIFF_PlanarConf = ctx.PlanarConfiguration;
    params.TIFF_FillOrder = ctx.FillOrder;
    params.TIFF_NewSubfileType = ClampInt(m.ReadInteger(254, 0, 0));
    params.TIFF_DocumentName = m.ReadString(269, true);
    params.TIFF_ImageDescription = m.ReadString(270, true);
    params.TIFF_PageName = m.ReadString(285, true);
    params.TIFF_PageNumber = ClampInt(m.ReadInteger(297, 0, 0));
    params.TIFF_PageCount = ClampInt(m.ReadInteger(297, 1, 0));
    params.FreeColorMap();
    params.ColorMap = ctx.ColorMap;
    m.ReadRawData(34377, params.TIFF_PhotoshopImageResources);
    m.ReadRawData(37724, params.TIFF_PhotoshopImageSourceData);
    params.TIFF_Compression = CompressionOf(ctx.Compression, ctx.T4Options);
    if (ctx.PhotometricInterpretation <= 6)
      params.TIFF_PhotometInterpret = static_cast<TIOTIFFPhotometInterpret>(ctx.PhotometricInterpretation);
    else if (ctx.PhotometricInterpretation == 8)
      params.TIFF_PhotometInterpret = TIOTIFFPhotometInterpret::ioTIFF_CIELAB;

    const auto& gs = QXGlobalSettings();
    const int64_t unit = m.ReadInteger(296, 0, 2);
    const double factor = unit == 3 ? 2.54 : 1.0;
    params.SetEXIF_XResolution(m.ReadRational(282, 0, gs.DefaultDPIX) * factor);
    params.SetEXIF_YResolution(m.ReadRational(283, 0, gs.DefaultDPIY) * factor);
    params.EXIF_ResolutionUnit = ClampInt(unit);
    params.TIFF_XPos = qx::Trunc(m.ReadRational(286, 0, 0) * factor);
    params.TIFF_YPos = qx::Trunc(m.ReadRational(287, 0, 0) * factor);

    if (params.GetMetaData) TIFFReadMetadata(ctx, params);

    // Annotations and profiles are always read.
    std::vector<uint8_t> raw;
    if (m.ReadRawData(32932, raw)) params.ImagingAnnot().Data = raw;
    if (m.ReadRawData(gs.ObjectsTIFFTag, raw)) params.QuorvexAnnot.LoadFromTag(raw.data(), raw.size());
    if (m.ReadRawData(34675, raw)) params.InputICCProfile().Raw = raw;
    if (params.GetMetaData) {
      m.ReadRawData(33723, params.IPTC_Data);
      const uint16_t xmpType = m.GetDataType(m.FindTAG(700));
      if ((xmpType == qx::ttByte || xmpType == qx::ttUndefined) && m.ReadRawData(700, raw))
        params.XMP_Info.assign(raw.begin(), raw.end());
    }
  }

  bool HasAlphaCandidate() const {
    const int spp = ctx.SamplesPerPixel;
    return (spp == 4 && ctx.ExtraSamples == 2) || (spp >= 4 && ctx.ExtraSamplesCount >= 1) ||
           (spp == 2 && ctx.BitsPerSample == 8) || (spp >= 2 && ctx.ExtraSamplesCount >= 1 && ctx.ExtraSamples == 1) ||
           (spp == 4 && ctx.PhotometricInterpretation == 2);
  }

  TQXPixelFormat TargetFormat() const {
    const int bps = ctx.BitsPerSample, spp = ctx.SamplesPerPixel, ph = ctx.PhotometricInterpretation;
    if (spp == 1 && bps == 1 && ph != 3) return qx1g;
    if (!params.NativePixelFormat) return qx24RGB;
    const bool gray = ph == 0 || ph == 1;
    if (bps == 8 && spp == 1 && ph == 3) return qx8p;
    if (bps == 8 && spp == 1 && gray) return qx8g;
    if (bps == 16 && gray) return qx16g;
    if (bps == 32 && gray && ctx.SampleFormat == 3) return qx32f;
    if (bps == 12 && spp == 1 && gray) return qx16g;
    if (bps == 8 && spp > 3 && ph == 5) return qxCMYK;
    if (bps == 16 && spp == 4 && ph == 5) return qxCMYK;
    if (bps == 16 && spp == 3 && ph == 2) return qx48RGB;
    return qx24RGB;
  }

  // Reads [base + off, +count) clamped to the stream; empty when outside it.
  bool ReadBlock(int64_t off, int64_t count, std::vector<uint8_t>& buf) {
    buf.clear();
    if (!Clamp(off, count)) return false;
    buf.resize(static_cast<size_t>(count));
    if (!stream.Seek(ctx.Base + off)) return false;
    buf.resize(stream.Read(buf.data(), buf.size()));
    return !buf.empty();
  }

  // The same bytes as ReadBlock, but pointing straight into a memory
  // stream's bytes instead of copying them; other streams read into buf.
  bool ViewBlock(int64_t off, int64_t count, std::vector<uint8_t>& buf, const uint8_t*& data, size_t& size) {
    data = nullptr;
    size = 0;
    if (memory) {
      if (!Clamp(off, count)) return false;
      data = memory + (ctx.Base + off);
      size = static_cast<size_t>(count);
      return true;
    }
    if (!ReadBlock(off, count, buf)) return false;
    data = buf.data();
    size = buf.size();
    return true;
  }

  // Bounds [base + off, +count) by the stream; false when nothing is left.
  bool Clamp(int64_t off, int64_t& count) const {
    const int64_t size = stream.Size();
    if (off < 0 || off > size - ctx.Base) return false;
    count = std::min(count, size - (ctx.Base + off));
    return count > 0;
  }

  // The bytes one block must decode to: `rows` stored rows of `width`
  // pixels of `samples` samples (subsampled YCbCr rows hold a unit of v
  // image rows each).
  int64_t BlockBytes(int64_t rows, int64_t width, int samples) const {
    if (ctx.PhotometricInterpretation == 6 && samples == 3 && ctx.BitsPerSample == 8 && ctx.Compression != 7) {
      const int h = ctx.YCbCrSubSampling[0], v = ctx.YCbCrSubSampling[1];
      return (width + h - 1) / h * (h * v + 2) * ((rows + v - 1) / v);
    }
    return (width * samples * ctx.BitsPerSample + 7) / 8 * rows;
  }

  // Whether the file can hold the page, checked before anything the size
  // of the page is allocated: every strip or tile the page needs must be
  // listed and must start inside the file; uncompressed data must be there
  // in full, and compressed data must be there as declared and be enough
  // for its rows at the codec's greatest possible expansion. A claim of
  // gigapixels in a few hundred bytes is refused here, with the block at
  // fault named.
  bool BlocksFit() {
    const int64_t W = ctx.ImageWidth, H = ctx.ImageHeight;
    const int64_t avail = stream.Size() - ctx.Base;
    const bool tiled = ctx.TileWidth > 0 || ctx.TileLength > 0;
    const char* kind = tiled ? "tile " : "strip ";
    const int compression = ctx.Compression;
    // A compression no codec here decodes is refused now, as the block
    // decoder would refuse it, before the page it cannot fill is allocated.
    if (compression != 1 && MaxDecodedBytes(compression, 1, 1, 1) < 0)
      return Fail(QXUnsupportedCompressionReason(compression));
    // One block: entry e of the lists, holding `rows` stored rows of
    // `width` pixels of `samples` samples.
    auto fits = [&](const std::vector<int64_t>& offs, const std::vector<int64_t>& counts, size_t e, int64_t rows,
                    int64_t width, int samples) {
      const std::string name = kind + std::to_string(e);
      if (e >= offs.size())
        return Fail(name + " is missing: the page lists only " + std::to_string(offs.size()) +
                    (tiled ? " tiles" : " strips"));
      const int64_t off = offs[e];
      if (off < 0 || off >= avail) return Fail(name + " lies past the end of the file");
      const int64_t there = avail - off;
      const int64_t need = BlockBytes(rows, width, samples);
      const int64_t declared = e < counts.size() ? counts[e] : 0;
      if (compression == 1) {
        if (there < need)
          return Fail(name + " is cut short by the end of the file: " + std::to_string(there) + " of its " +
                      std::to_string(need) + " bytes are there");
        return true;
      }
      if (declared > there)
        return Fail(name + " is cut short by the end of the file: " + std::to_string(there) + " of its " +
                    std::to_string(declared) + " bytes are there");
      const int64_t bytes = declared > 0 ? declared : there;
      const int64_t pixelBytes = (static_cast<int64_t>(samples) * ctx.BitsPerSample + 7) / 8;
      const int64_t most = MaxDecodedBytes(compression, bytes, BlockBytes(1, width, samples), pixelBytes);
      if (most >= 0 && most < need)
        return Fail(name + " holds " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
                    ", too few for its " + std::to_string(rows) + (rows == 1 ? " row" : " rows") + " of " +
                    std::to_string(width) + " pixels");
      return true;
    };
    if (tiled) {
      const bool fromTiles = !ctx.TileOffsets.empty();
      const auto& offs = fromTiles ? ctx.TileOffsets : ctx.StripOffsets;
      const auto& counts = fromTiles ? ctx.TileByteCounts : ctx.StripByteCounts;
      const int64_t TW = ctx.TileWidth, TL = ctx.TileLength;
      const int64_t across = (W + TW - 1) / TW;
      const int64_t down = (H + TL - 1) / TL;
      if (params.TIFF_GetTile >= 0) {
        const size_t t = static_cast<size_t>(params.TIFF_GetTile);
        return fits(offs, counts, t, TL, TW, ctx.SamplesPerPixel);
      }
      if (offs.empty()) return Fail("the page has no tiles");
      for (int64_t r = 0; r < down; ++r)
        for (int64_t c = 0; c < across; ++c) {
          // Rows under the page are never decoded: an uncompressed tile of
          // the bottom row needs only the rows that show.
          const int64_t rows = compression == 1 ? std::min(TL, H - r * TL) : TL;
          if (!fits(offs, counts, static_cast<size_t>(r * across + c), rows, TW, ctx.SamplesPerPixel)) return false;
        }
      return true;
    }
    const auto& offs = ctx.StripOffsets;
    if (offs.empty()) return Fail("the page has no strips");
    const int64_t rps = std::max(ctx.RowsPerStrip, 1);
    const int64_t strips = (H + rps - 1) / rps;
    if (ctx.PlanarConfiguration == 2) {
      const int spp = ctx.SamplesPerPixel;
      if (spp > kTIFFMaxPlanes)
        return Fail("planar pages of more than " + std::to_string(kTIFFMaxPlanes) + " samples are not supported");
      const int64_t perPlane = static_cast<int64_t>(offs.size()) / spp;
      for (int k = 0; k < spp; ++k)
        for (int64_t i = 0; i < strips; ++i) {
          if (i >= perPlane)
            return Fail("strip " + std::to_string(static_cast<int64_t>(offs.size())) + " is missing: plane " +
                        std::to_string(k) + " of the page lists " + std::to_string(perPlane) + " of its " +
                        std::to_string(strips) + " strips");
          const int64_t rows = std::min(rps, H - i * rps);
          if (!fits(offs, ctx.StripByteCounts, static_cast<size_t>(k * perPlane + i), rows, W, 1)) return false;
        }
      return true;
    }
    for (int64_t i = 0; i < strips; ++i)
      if (!fits(offs, ctx.StripByteCounts, static_cast<size_t>(i), std::min(rps, H - i * rps), W,
                ctx.SamplesPerPixel))
        return false;
    return true;
  }

  void Step(int y) {
    if (ctx.ImageHeight > 0) progress.Report(static_cast<int>(progress.per1 * std::min(y, ctx.ImageHeight)));
  }

  bool Strips(TQXBitmap& bmp, const TTIFFBlockDecoders& dec) {
    const int W = ctx.ImageWidth, H = ctx.ImageHeight, spp = ctx.SamplesPerPixel;
    const size_t n = ctx.StripOffsets.size();
    if (n == 0) return Fail("the page has no strips");
    progress.val = 0;
    progress.per1 = 100.0 / H;
    progress.per2 = 100.0 / static_cast<double>(n);
    const int64_t rowBytes = (static_cast<int64_t>(W) * spp * ctx.BitsPerSample + 7) / 8;
    const int64_t rps = ctx.RowsPerStrip;
    std::vector<uint8_t> buf;
    if (ctx.PlanarConfiguration == 2) {
      if (!dec.Planar) return Fail("planar pages are not supported");
      if (spp > kTIFFMaxPlanes)
        return Fail("planar pages of more than " + std::to_string(kTIFFMaxPlanes) + " samples are not supported");
      const size_t perPlane = n / static_cast<size_t>(spp);
      if (perPlane == 0) return Fail("the page has fewer strips than planes");
      std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(spp));
      int64_t y = 0;
      for (size_t i = 0; i < perPlane && y < H; ++i) {
        if (progress.IsAborting()) return false;
        ctx.Block = static_cast<int64_t>(i);
        for (int k = 0; k < spp; ++k) {
          const size_t e = static_cast<size_t>(k) * perPlane + i;
          int64_t cnt = e < ctx.StripByteCounts.size() ? ctx.StripByteCounts[e] : 0;
          // As for chunky strips: a short count of uncompressed data is
          // raised to the plane's rows (the file holds them, checked above).
          const int64_t planeBytes = (static_cast<int64_t>(W) * ctx.BitsPerSample + 7) / 8 *
                                     std::min<int64_t>(rps, H - y);
          if (ctx.Compression == 1 && cnt < planeBytes) cnt = planeBytes;
          ReadBlock(ctx.StripOffsets[e], cnt, planes[k]);
          if (ctx.FillOrder == 2) QXReverseBitsInPlace(planes[k].data(), planes[k].size());
        }
        const int rows = static_cast<int>(std::min<int64_t>(rps, H - y));
        if (!dec.Planar(ctx, bmp, static_cast<int>(y), progress, rows, W, planes)) return false;
        y += rps;
        Step(static_cast<int>(std::min<int64_t>(y, H)));
      }
      return !progress.IsAborting();
    }
    if (!dec.Block) return Fail("strips are not supported");
    if (!memory && ctx.Compression == 1 && dec.InPlace && rowBytes <= bmp.GetRowLen() &&
        dec.InPlace(ctx, bmp, 0, 0, progress))
      return StripsInPlace(bmp, dec, rowBytes);
    int64_t y = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    for (size_t i = 0; i < n && y < H; ++i) {  // strips beyond the height are ignored
      if (progress.IsAborting()) return false;
      ctx.Block = static_cast<int64_t>(i);
      const int rows = static_cast<int>(std::min<int64_t>(rps, H - y));
      int64_t cnt = i < ctx.StripByteCounts.size() ? ctx.StripByteCounts[i] : 0;
      if (ctx.Compression == 1 && cnt < rowBytes * rows) cnt = rowBytes * rows;
      if (cnt <= 0) cnt = std::numeric_limits<int64_t>::max();  // to the end of the stream
      if (!memory && ctx.Compression == 1 && rps >= H && ctx.PhotometricInterpretation != 6) {
        // One uncompressed strip from a file: a bounded run of rows at a
        // time, never the whole page in a buffer (subsampled YCbCr rows are
        // not whole pixel rows).
        const int chunk = static_cast<int>(std::clamp<int64_t>(kUncompressedChunk / std::max<int64_t>(rowBytes, 1),
                                                               1, rows));
        for (int r = 0; r < rows; r += chunk) {
          if (progress.IsAborting()) return false;
          const int m = std::min(chunk, rows - r);
          if (!ReadBlock(ctx.StripOffsets[i] + r * rowBytes, rowBytes * m, buf)) break;
          if (!dec.Block(ctx, bmp, static_cast<int>(y) + r, progress, m, W, buf.size(), buf.data(), 0)) return false;
          Step(static_cast<int>(y) + r + m);
        }
      } else if (ViewBlock(ctx.StripOffsets[i], cnt, buf, data, size)) {
        if (!dec.Block(ctx, bmp, static_cast<int>(y), progress, rows, W, size, data, 0)) return false;
      }
      y += rps;
      Step(static_cast<int>(std::min<int64_t>(y, H)));
    }
    return !progress.IsAborting();
  }

  // Uncompressed strips from a file whose rows the decoder converts where
  // they lie: the file's bytes go straight into the bitmap's rows, a bounded
  // run at a time. Where the data ends, the rest of the strip is decoded
  // from no bytes as any short block is (a partial row completed with
  // zeros first), and a strip wholly outside the file is left to the zero
  // fill.
  bool StripsInPlace(TQXBitmap& bmp, const TTIFFBlockDecoders& dec, int64_t rowBytes) {
    const int H = ctx.ImageHeight;
    const int64_t rps = ctx.RowsPerStrip;
    const int chunk = static_cast<int>(std::clamp<int64_t>(kUncompressedChunk / std::max<int64_t>(rowBytes, 1), 1,
                                                           std::max<int64_t>(rps, 1)));
    static const uint8_t kNone = 0;
    int64_t y = 0;
    for (size_t i = 0; i < ctx.StripOffsets.size() && y < H; ++i) {
      ctx.Block = static_cast<int64_t>(i);
      const int rows = static_cast<int>(std::min<int64_t>(rps, H - y));
      for (int r = 0; r < rows; r += chunk) {
        if (progress.IsAborting()) return false;
        const int m = std::min(chunk, rows - r);
        const int64_t got = ReadRowsInto(bmp, ctx.StripOffsets[i] + r * rowBytes, static_cast<int>(y) + r, m, rowBytes);
        if (got <= 0 && r == 0) break;
        int done = static_cast<int>(got / rowBytes);
        if (got % rowBytes) {
          auto* row = static_cast<uint8_t*>(bmp.GetScanLine(static_cast<int>(y) + r + done));
          std::memset(row + got % rowBytes, 0, static_cast<size_t>(rowBytes - got % rowBytes));
          ++done;
        }
        if (done > 0 && !dec.InPlace(ctx, bmp, static_cast<int>(y) + r, done, progress)) return false;
        if (done < m) {
          if (!dec.Block(ctx, bmp, static_cast<int>(y) + r + done, progress, rows - r - done, ctx.ImageWidth, 0,
                         &kNone, 0))
            return false;
          break;
        }
        Step(static_cast<int>(y) + r + m);
      }
      y += rps;
      Step(static_cast<int>(std::min<int64_t>(y, H)));
    }
    return !progress.IsAborting();
  }

  // Reads up to `rows` stored rows of rowBytes at off into the bitmap's rows
  // from y on: one read when the rows lie end to end, else one a row.
  // Returns the bytes read.
  int64_t ReadRowsInto(TQXBitmap& bmp, int64_t off, int y, int rows, int64_t rowBytes) {
    int64_t want = rowBytes * rows;
    if (!Clamp(off, want) || !stream.Seek(ctx.Base + off)) return 0;
    auto* first = static_cast<uint8_t*>(bmp.GetScanLine(y));
    const int64_t rowLen = bmp.GetRowLen();
    if (rowLen == rowBytes && static_cast<uint8_t*>(bmp.GetScanLine(y + rows - 1)) == first + (rows - 1) * rowLen)
      return static_cast<int64_t>(stream.Read(first, static_cast<size_t>(want)));
    int64_t got = 0;
    for (int r = 0; r < rows && got < want; ++r) {
      const size_t len = static_cast<size_t>(std::min(rowBytes, want - got));
      const size_t n = stream.Read(bmp.GetScanLine(y + r), len);
      got += static_cast<int64_t>(n);
      if (n < len) break;
    }
    return got;
  }

  bool Tiles(TQXBitmap& bmp, const TTIFFBlockDecoders& dec) {
    if (ctx.PlanarConfiguration == 2) return Fail("tiled planar pages are not supported");
    if (!dec.Block) return Fail("tiles are not supported");
    const std::vector<int64_t>* offs = &ctx.TileOffsets;
    const std::vector<int64_t>* counts = &ctx.TileByteCounts;
    if (offs->empty()) {
      offs = &ctx.StripOffsets;
      counts = &ctx.StripByteCounts;
    }
    const size_t n = offs->size();
    if (n == 0) return Fail("the page has no tiles");
    const int W = ctx.ImageWidth, H = ctx.ImageHeight, TW = ctx.TileWidth, TL = ctx.TileLength;
    progress.val = 0;
    progress.per1 = 100.0 / H;
    progress.per2 = 100.0 / static_cast<double>(n);
    const bool single = params.TIFF_GetTile >= 0;
    size_t idx = single ? static_cast<size_t>(params.TIFF_GetTile) : 0;
    int64_t x = 0, y = 0;
    std::vector<uint8_t> buf;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Uncompressed tiles held in memory go a slice of rows at a time across
    // a whole row of tiles: the page is then written row after row instead
    // of in narrow columns hundreds of rows apart, which costs the memory
    // system far more than the conversion itself.
    if (!single && memory && ctx.Compression == 1 && ctx.PhotometricInterpretation != 6) {
      const int64_t tileRow = (static_cast<int64_t>(TW) * ctx.SamplesPerPixel * ctx.BitsPerSample + 7) / 8;
      const int64_t slice = std::max<int64_t>(1, kTileSliceBytes / std::max<int64_t>(tileRow, 1));
      const size_t across = static_cast<size_t>((static_cast<int64_t>(W) + TW - 1) / TW);
      for (size_t first = 0; first < n && y < H; first += across) {
        const size_t last = std::min(n, first + across);
        const int64_t bandRows = std::min<int64_t>(TL, H - y);
        for (int64_t r = 0; r < bandRows; r += slice) {
          if (progress.IsAborting()) return false;
          const int rows = static_cast<int>(std::min(slice, bandRows - r));
          for (size_t t = first; t < last; ++t) {
            ctx.Block = static_cast<int64_t>(t);
            int64_t cnt = t < counts->size() ? (*counts)[t] : 0;
            if (cnt <= 0) cnt = std::numeric_limits<int64_t>::max();
            // As the whole tile would be: rows past the end of its data
            // are decoded from no bytes.
            if (!ViewBlock((*offs)[t], cnt, buf, data, size)) continue;
            const size_t skip = static_cast<size_t>(std::min<int64_t>(r * tileRow, static_cast<int64_t>(size)));
            if (!dec.Block(ctx, bmp, static_cast<int>(y + r), progress, rows, TW, size - skip, data + skip,
                           static_cast<int>(static_cast<int64_t>(t - first) * TW)))
              return false;
          }
        }
        y += TL;
        Step(static_cast<int>(std::min<int64_t>(y, H)));
      }
      return !progress.IsAborting();
    }
    for (; idx < n && y < H; ++idx) {
      if (progress.IsAborting()) return false;
      ctx.Block = static_cast<int64_t>(idx);
      int64_t cnt = idx < counts->size() ? (*counts)[idx] : 0;
      if (cnt <= 0) cnt = std::numeric_limits<int64_t>::max();
      if (ViewBlock((*offs)[idx], cnt, buf, data, size) &&
          !dec.Block(ctx, bmp, static_cast<int>(y), progress, TL, TW, size, data, static_cast<int>(x)))
        return false;
      if (single) break;
      x += TW;
      if (x >= W) {
        x = 0;
        y += TL;
        Step(static_cast<int>(std::min<int64_t>(y, H)));
      }
    }
    return !progress.IsAborting();
  }

  // Rows of a single uncompressed strip read from a file at once.
  static constexpr int64_t kUncompressedChunk = int64_t(1) << 20;
  // Bytes of one tile converted per visit in a row of uncompressed tiles.
  static constexpr int64_t kTileSliceBytes = int64_t(16) << 10;

  TTIFFReaderContext& ctx;
  TQXStream& stream;
  TIOParams& params;
  TProgressRec& progress;
  // Set when the stream holds its bytes in memory: blocks are then read in
  // place.
  const uint8_t* memory = QXStreamMemory(stream);
};

}  // namespace

void ReadTIFFStream(TQXBitmap* bitmap, TQXStream& stream, int& numi, TIOParams& params, TProgressRec& progress,
                    std::unique_ptr<TQXBitmap>* alphaChannel, const TTIFFReadOptions& options) {
  QXIOInitialize();
  auto ctxHolder = std::make_unique<TTIFFReaderContext>();
  TTIFFReaderContext& ctx = *ctxHolder;
  ctx.RefParams = &params;
  ctx.Stream = &stream;
  TReader rd(ctx, stream, params, progress);
  auto fail = [&](const std::string& why) { progress.Fail(why); };

  uint64_t first = 0;
  bool big = false;
  if (!rd.Header(options.TranslateBase, options.ProvidedHeader, first, big)) return;
  if (first > static_cast<uint64_t>(INT64_MAX)) return fail("the first directory lies past the end of the file");

  // The page, and the directories hanging from it. Every sub-directory uses
  // the page's base and offset size: its offsets count from the same header.
  rd.Configure(ctx.MainIFD, big);
  const int page = params.TIFF_ImageIndex;
  if (page < 0 || !ctx.MainIFD.ReadIFD(page, static_cast<int64_t>(first), numi)) {
    if (numi == 0 && page >= 0) return fail("the first directory cannot be read");
    return fail("page " + std::to_string(page) + " does not exist (the file has " + std::to_string(numi) +
                (numi == 1 ? " page)" : " pages)"));
  }
  if (params.TIFF_SubIndex >= 0) {
    const int64_t sub = ctx.MainIFD.ReadInteger(330, static_cast<uint64_t>(params.TIFF_SubIndex), 0);
    if (sub != 0 && !ctx.MainIFD.ReadSingleIFD(sub))
      return fail("sub-directory " + std::to_string(params.TIFF_SubIndex) + " of page " + std::to_string(page) +
                  " cannot be read");
  }
  rd.Configure(ctx.ExifIFD, big);
  rd.Configure(ctx.GpsIFD, big);
  rd.Configure(ctx.InteropIFD, big);
  const int64_t exif = ctx.MainIFD.ReadInteger(34665, 0, 0);
  if (exif > 0 && ctx.ExifIFD.ReadSingleIFD(exif)) {
    params.EXIF_HasEXIFData = true;
  } else if (options.IsEXIFData) {
    ctx.ExifIFD.Assign(ctx.MainIFD);
  }
  const int64_t gps = ctx.MainIFD.ReadInteger(34853, 0, 0);
  if (gps > 0) ctx.GpsIFD.ReadSingleIFD(gps);
  const int64_t interop = ctx.ExifIFD.ReadInteger(40965, 0, 0);
  if (interop > 0) ctx.InteropIFD.ReadSingleIFD(interop);

  std::string tagsWhy;
  const bool tagsOk = rd.Tags(tagsWhy);
  rd.FillParams(big, numi);
  if (!tagsOk) return fail(tagsWhy);

  const bool sized = ctx.ImageWidth != 0 && ctx.ImageHeight != 0;
  if (!sized && !options.IsExifThumb)
    return fail(ctx.MainIFD.Truncated() ? "the directory of page " + std::to_string(page) + " is cut short"
                                        : std::string("page width or height is 0"));
  // An LZW decoder a caller installed wins over the codec table's.
  ctx.LZWDecompFunc = params.TIFF_LZWDecompFunc ? params.TIFF_LZWDecompFunc : QXGlobalSettings().DefTIFF_LZWDECOMPFUNC;
  ctx.IgnoreAlpha = options.IgnoreAlpha;
  const bool tiled = ctx.TileWidth > 0 || ctx.TileLength > 0;
  const int64_t padW = static_cast<int64_t>(ctx.ImageWidth) + (tiled ? ctx.TileWidth : 0);
  const int64_t padH = static_cast<int64_t>(ctx.ImageHeight) + (tiled ? ctx.TileLength : 0);
  const std::string pixels = QXPixelsText(ctx.ImageWidth, ctx.ImageHeight);
  // The pixel cap applies before any allocation, the alpha mask's included.
  if (padW * padH > kTIFFMaxPixels) return fail(pixels + " exceed the memory limit");
  if (options.Preview) return;
  const bool oldJPEG =
      (ctx.Compression == 6 || (ctx.JPEGInterchangeFormat != 0 && ctx.Compression != 5 && ctx.Compression != 7)) &&
      ctx.JPEGProc < 2;
  // Nothing the size of the page is allocated for a page the file cannot
  // hold.
  if (sized && !oldJPEG && !rd.BlocksFit()) return;
  if (sized && oldJPEG) {
    // Old-style JPEG data lies somewhere in the file and is all JPEG: the
    // whole file at JPEG's best ratio bounds the page it can fill.
    const int64_t fileBytes = stream.Size() - ctx.Base;
    const int64_t need = static_cast<int64_t>(ctx.ImageWidth) * ctx.ImageHeight * 3;
    if (MaxDecodedBytes(7, fileBytes, static_cast<int64_t>(ctx.ImageWidth) * 3, 3) < need)
      return fail("the file's " + std::to_string(fileBytes) + " bytes are too few for an old-style JPEG page of " +
                  pixels);
  }
  if (!ctx.IgnoreAlpha && rd.HasAlphaCandidate() && alphaChannel) {
    if (!*alphaChannel) *alphaChannel = std::make_unique<TQXBitmap>();
    TQXBitmap& a = **alphaChannel;
    // Left unset: the memory of a page is taken as rows are decoded, so a
    // read that fails early costs what it decoded, not what the page
    // claims. Opaque is filled in at the end where no alpha was decoded.
    if (!a.Allocate(ctx.ImageWidth, ctx.ImageHeight, qx8g)) return fail("not enough memory for " + pixels);
    ctx.AlphaChannel = &a;
  } else {
    ctx.IgnoreAlpha = true;
  }
  if (!bitmap) return fail("no bitmap to read into");
  if (options.IsExifThumb && (ctx.ImageWidth > 400 || ctx.ImageHeight > 400))
    return fail("the thumbnail is larger than 400 x 400 pixels");

  const TTIFFBlockDecoders& dec = options.Decoders;
  if (oldJPEG) {
    if (!dec.OldJPEG) return fail("old-style JPEG is not supported");
    const bool decoded = dec.OldJPEG(ctx, *bitmap, progress);
    if (ctx.AlphaChannel) ctx.AlphaChannel->Fill(255.0);
    if (!decoded) return fail("the old-style JPEG data cannot be decoded");
    return;
  }
  if (!sized) return fail("page width or height is 0");
  const TQXPixelFormat pf = rd.TargetFormat();
  // Tiles that cross the right or bottom edge are clipped by the block
  // decoder, so the bitmap has the page's size from the start: no padded
  // allocation, and no copy to cut it back.
  if (!bitmap->Allocate(ctx.ImageWidth, ctx.ImageHeight, pf)) return fail("not enough memory for " + pixels);
  ctx.Written.Reset(ctx.ImageWidth, ctx.ImageHeight, tiled ? ctx.TileWidth : ctx.ImageWidth);
  if (pf == qx8p) {
    for (size_t i = 0; i < ctx.ColorMap.size() && i < 256; ++i)
      bitmap->SetPalette(static_cast<int>(i), TRGB{ctx.ColorMap[i].b, ctx.ColorMap[i].g, ctx.ColorMap[i].r});
    bitmap->SetPaletteUsed(static_cast<int>(std::min<size_t>(ctx.ColorMap.size(), 256)));
  }
  const bool ok = tiled ? rd.Tiles(*bitmap, dec) : rd.Strips(*bitmap, dec);
  if (!ok || progress.IsAborting()) {
    // A failed page keeps no pixels: what was decoded of it is not the
    // picture, and clearing the rows no block reached would take the
    // memory of the whole claim.
    bitmap->FreeImage(true);
    if (ctx.AlphaChannel) ctx.AlphaChannel->FreeImage(true);
    // A decoder that gave no reason of its own (or a read stopped from
    // outside, which has its reason already) names the block it stopped in.
    return fail((tiled ? "tile " : "strip ") + std::to_string(ctx.Block) + " cannot be decoded");
  }
  // Rows that no block wrote were not in the data: the page is shown with
  // them black, and the caller learns that it is damaged.
  int firstMissing = -1;
  const int missing = ctx.Written.UnwrittenRows(firstMissing);
  if (missing > 0)
    progress.Damaged(std::to_string(missing) + (missing == 1 ? " row" : " rows") + " of the page, from row " +
                     std::to_string(firstMissing) + " on, hold no data");
  ctx.Written.ZeroUnwritten(*bitmap);
  if (ctx.AlphaChannel) {
    if (ctx.AlphaWritten) ctx.Written.FillUnwritten(*ctx.AlphaChannel, 255);
    else ctx.AlphaChannel->Fill(255.0);
  }
}

bool ReadTIFFHeader(TQXStream& stream, int64_t base, bool& littleEndian, bool& bigTIFF, uint64_t& firstIFD,
                    std::string* why) {
  auto refuse = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  const int64_t size = stream.Size();
  if (base < 0 || base > size) return refuse("no data to read");
  uint8_t h[16] = {};
  if (!stream.Seek(base) || !stream.ReadExact(h, 8)) return refuse("too short to be a TIFF");
  if (h[0] == 'I' && h[1] == 'I') littleEndian = true;
  else if (h[0] == 'M' && h[1] == 'M') littleEndian = false;
  else return refuse("not a TIFF file");
  const bool le = littleEndian;
  bigTIFF = TQXTIFFIFDReader::Load16(h + 2, le) == 43;
  if (bigTIFF) {
    if (TQXTIFFIFDReader::Load16(h + 4, le) != 8 || TQXTIFFIFDReader::Load16(h + 6, le) != 0)
      return refuse("the BigTIFF header is damaged");
    if (!stream.ReadExact(h + 8, 8)) return refuse("too short to be a TIFF");
    firstIFD = TQXTIFFIFDReader::Load64(h + 8, le);
  } else {
    firstIFD = TQXTIFFIFDReader::Load32(h + 4, le);
  }
  if (firstIFD == 0) return refuse("the file has no first directory");
  if (firstIFD >= static_cast<uint64_t>(size - base)) return refuse("the first directory lies past the end of the file");
  return true;
}

bool ReadTIFFStreamHeader(TQXStream& stream, uint32_t& length) {
  uint8_t h[kTIFFStreamHeaderSize];
  if (!stream.ReadExact(h, sizeof h) || std::memcmp(h, "TIFF", 4) != 0) return false;
  length = qx::LoadLE32(h + 8);
  return true;
}

bool WriteTIFFStreamHeader(TQXStream& stream, uint32_t length) {
  uint8_t h[kTIFFStreamHeaderSize] = {'T', 'I', 'F', 'F', 0, 0, 0, 0};
  qx::StoreLE32(h + 8, length);
  return stream.WriteExact(h, sizeof h);
}
