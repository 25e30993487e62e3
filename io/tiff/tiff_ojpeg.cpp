// Old-style JPEG comes in several shapes, and they differ in where the
// pieces of a JPEG image sit, not in the image data:
// - an interchange stream (513/514) with the tables and the frame header,
//   the scan header leading strip 0, the other strips bare entropy-coded
//   data of their rows;
// - no interchange stream: the tables in tags 519-521, the frame built from
//   the page's own tags, every strip (or tile) bare data;
// - an interchange stream that is a whole image by itself.
// Every strip or tile starts its data afresh (the writer ended the previous
// one as at a restart), so each one is rebuilt into a JPEG image of its own
// size and decoded alone. Decoding one stream that runs across all strips
// instead leaves the second strip reading the first one's padding bits as
// codes: that is what went wrong from the second strip on.
//
// YCbCr is converted here, not by libjpeg, with the page's coefficients and
// reference black and white, from chroma widened by repetition: the samples
// are YCbCr in the TIFF's sense, as libtiff treats them.
#include "io/tiff/tiff_ojpeg.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bitmap/bitmap.h"
#include "io/codecs/jpeg_codec.h"
#include "io/progress.h"
#include "io/tiff/tiff_context.h"

namespace {

constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDHT = 0xC4, kDRI = 0xDD;

bool IsFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != kDHT && m != 0xC8 && m != 0xCC; }
bool IsRST(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

struct TSegment {
  uint8_t Marker = 0;
  size_t Start = 0, End = 0;  // the whole segment, marker included
};

// The marker segment at `pos` (after any fill bytes), or false when none
// starts there or it runs past the end.
bool SegmentAt(const uint8_t* p, size_t size, size_t pos, TSegment& s) {
  if (pos + 1 >= size || p[pos] != 0xFF) return false;
  size_t at = pos;
  while (at + 1 < size && p[at + 1] == 0xFF) ++at;  // fill bytes
  if (at + 1 >= size) return false;
  const uint8_t m = p[at + 1];
  if (m == 0x00 || IsRST(m)) return false;  // inside entropy-coded data
  s.Marker = m;
  s.Start = at;
  if (m == kSOI || m == kEOI || m == 0x01) {
    s.End = at + 2;
    return true;
  }
  if (at + 4 > size) return false;
  const size_t len = static_cast<size_t>(p[at + 2]) << 8 | p[at + 3];
  if (len < 2 || at + 2 + len > size) return false;
  s.End = at + 2 + len;
  return true;
}

// Reads the marker segments at the start of `p` into `parts` (tables are
// appended, so later ones win in libjpeg; a frame or scan header replaces
// the one before). Returns where the segments end: the entropy-coded data
// after a scan header, or the first byte that is no segment.
size_t ReadSegments(const uint8_t* p, size_t size, TQXOldJPEGParts& parts, bool* sawScan = nullptr) {
  size_t pos = 0;
  TSegment s;
  if (sawScan) *sawScan = false;
  while (SegmentAt(p, size, pos, s)) {
    const std::vector<uint8_t> seg(p + s.Start, p + s.End);
    if (s.Marker == kDQT || s.Marker == kDHT || s.Marker == kDRI) {
      parts.Tables.insert(parts.Tables.end(), seg.begin(), seg.end());
    } else if (IsFrameMarker(s.Marker)) {
      if (seg.size() >= 10) parts.Frame = seg;
    } else if (s.Marker == kSOS) {
      parts.Scan = seg;
      if (sawScan) *sawScan = true;
      return s.End;
    } else if (s.Marker == kEOI) {
      return s.End;
    }
    pos = s.End;
  }
  return pos;
}

bool HasSegment(const std::vector<uint8_t>& t, uint8_t marker) {
  TSegment s;
  for (size_t pos = 0; SegmentAt(t.data(), t.size(), pos, s); pos = s.End)
    if (s.Marker == marker) return true;
  return false;
}

void PutSegmentHeader(std::vector<uint8_t>& out, uint8_t marker, size_t payload) {
  const size_t len = payload + 2;
  out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
}

// Reads [off, off + len) of the TIFF, clamped to the stream.
std::vector<uint8_t> ReadAt(TTIFFReaderContext& c, int64_t off, int64_t len) {
  std::vector<uint8_t> out;
  if (!c.Stream || off <= 0 || len <= 0) return out;
  const int64_t size = c.Stream->Size();
  const int64_t at = c.Base + off;
  if (at < 0 || at >= size) return out;
  len = std::min(len, size - at);
  out.resize(static_cast<size_t>(len));
  if (!c.Stream->Seek(at)) return {};
  out.resize(c.Stream->Read(out.data(), out.size()));
  return out;
}

// The tables of tags 519-521, one per component, as DQT and DHT segments.
// A component whose table is missing or lies outside the file gets none
// (libjpeg then names the missing table).
void TablesFromTags(TTIFFReaderContext& c, int components, bool wantQ, bool wantH, std::vector<uint8_t>& out) {
  if (wantQ) {
    std::vector<uint8_t> body;
    for (int i = 0; i < components; ++i) {
      const std::vector<uint8_t> q = ReadAt(c, c.JPEGQTables[i], 64);
      if (q.size() != 64) continue;
      body.push_back(static_cast<uint8_t>(i));
      body.insert(body.end(), q.begin(), q.end());
    }
    if (!body.empty()) {
      PutSegmentHeader(out, kDQT, body.size());
      out.insert(out.end(), body.begin(), body.end());
    }
  }
  if (!wantH) return;
  for (int cls = 0; cls < 2; ++cls)
    for (int i = 0; i < components; ++i) {
      const int off = cls == 0 ? c.JPEGDCTables[i] : c.JPEGACTables[i];
      const std::vector<uint8_t> counts = ReadAt(c, off, 16);
      if (counts.size() != 16) continue;
      size_t n = 0;
      for (uint8_t k : counts) n += k;
      if (n == 0 || n > 256) continue;
      const std::vector<uint8_t> values = ReadAt(c, int64_t(off) + 16, static_cast<int64_t>(n));
      if (values.size() != n) continue;
      PutSegmentHeader(out, kDHT, 17 + n);
      out.push_back(static_cast<uint8_t>(cls << 4 | i));
      out.insert(out.end(), counts.begin(), counts.end());
      out.insert(out.end(), values.begin(), values.end());
    }
}

// Frame and scan headers from the page's tags: 8-bit baseline, the luma
// component sampled by YCbCrSubsampling, one table of each kind per
// component.
void HeadersFromTags(const TTIFFReaderContext& c, int components, TQXOldJPEGParts& parts) {
  const bool ycbcr = c.PhotometricInterpretation == 6 && components == 3;
  if (parts.Frame.empty()) {
    std::vector<uint8_t>& f = parts.Frame;
    PutSegmentHeader(f, 0xC0, 6 + 3 * static_cast<size_t>(components));
    f.insert(f.end(), {8, 0, 0, 0, 0, static_cast<uint8_t>(components)});
    for (int i = 0; i < components; ++i) {
      const uint8_t sampling =
          ycbcr && i == 0 ? static_cast<uint8_t>(c.YCbCrSubSampling[0] << 4 | c.YCbCrSubSampling[1]) : 0x11;
      f.insert(f.end(), {static_cast<uint8_t>(i + 1), sampling, static_cast<uint8_t>(i)});
    }
  }
  if (parts.Scan.empty()) {
    std::vector<uint8_t>& s = parts.Scan;
    PutSegmentHeader(s, kSOS, 4 + 2 * static_cast<size_t>(components));
    s.push_back(static_cast<uint8_t>(components));
    for (int i = 0; i < components; ++i) s.insert(s.end(), {static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i << 4 | i)});
    s.insert(s.end(), {0, 63, 0});
  }
}

// libtiff's YCbCr to RGB conversion (fixed point, the page's coefficients
// and reference black and white), so that a page shows the colours libtiff
// gives it.
class TYCbCrToRGB {
 public:
  TYCbCrToRGB(const float luma[3], const float refBW[6]) {
    constexpr int kShift = 16;
    auto fix = [](float x) { return static_cast<int32_t>(x * float(1 << kShift) + 0.5f); };
    auto clampf = [](float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; };
    auto code2v = [](float c, float rb, float rw, float cr) { return (c - rb) * cr / (rw - rb != 0 ? rw - rb : 1); };
    const float f1 = 2 - 2 * luma[0], f2 = luma[0] * f1 / luma[1];
    const float f3 = 2 - 2 * luma[2], f4 = luma[2] * f3 / luma[1];
    const int32_t d1 = fix(clampf(f1, 0, 2)), d2 = -fix(clampf(f2, 0, 2));
    const int32_t d3 = fix(clampf(f3, 0, 2)), d4 = -fix(clampf(f4, 0, 2));
    for (int i = 0, x = -128; i < 256; ++i, ++x) {
      const int32_t cr = static_cast<int32_t>(
          clampf(code2v(float(x), refBW[4] - 128.0f, refBW[5] - 128.0f, 127), -128.0f * 32, 128.0f * 32));
      const int32_t cb = static_cast<int32_t>(
          clampf(code2v(float(x), refBW[2] - 128.0f, refBW[3] - 128.0f, 127), -128.0f * 32, 128.0f * 32));
      fCrR[i] = (d1 * cr + (1 << (kShift - 1))) >> kShift;
      fCbB[i] = (d3 * cb + (1 << (kShift - 1))) >> kShift;
      fCrG[i] = d2 * cr;
      fCbG[i] = d4 * cb + (1 << (kShift - 1));
      fY[i] = static_cast<int32_t>(clampf(code2v(float(x + 128), refBW[0], refBW[1], 255), -128.0f * 32, 128.0f * 32));
    }
  }
  // One pixel to B, G, R bytes (the bitmap's order).
  void Convert(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* bgr) const {
    const int32_t yv = fY[y];
    bgr[2] = Clamp(yv + fCrR[cr]);
    bgr[1] = Clamp(yv + static_cast<int32_t>((fCbG[cb] + fCrG[cr]) >> 16));
    bgr[0] = Clamp(yv + fCbB[cb]);
  }

 private:
  static uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
  int32_t fCrR[256], fCbB[256], fCrG[256], fCbG[256], fY[256];
};

// Copies decoded rows into the page at (x, y), clipped to the page.
void CopyRows(const TQXJPEGImage& im, int rows, bool ycbcr, const TYCbCrToRGB& conv, TQXBitmap& bmp, int x, int y) {
  const int n = std::min(im.Width, bmp.GetWidth() - x);
  const int m = std::min(rows, bmp.GetHeight() - y);
  const size_t stride = static_cast<size_t>(im.Width) * im.Components;
  for (int r = 0; r < m; ++r) {
    const uint8_t* s = im.Pixels.data() + stride * r;
    auto* d = static_cast<uint8_t*>(bmp.GetScanLine(y + r)) + static_cast<size_t>(x) * 3;
    for (int i = 0; i < n; ++i, d += 3) {
      const uint8_t* p = s + static_cast<size_t>(i) * im.Components;
      if (im.Components == 1) d[0] = d[1] = d[2] = p[0];
      else if (ycbcr) conv.Convert(p[0], p[1], p[2], d);
      else d[0] = p[2], d[1] = p[1], d[2] = p[0];
    }
  }
}

}  // namespace

std::vector<uint8_t> QXOldJPEGBlockImage(const TQXOldJPEGParts& page, const uint8_t* block, size_t size, int width,
                                         int height) {
  TQXOldJPEGParts parts = page;
  size_t dataAt = 0;
  // A block may lead with segments of its own (the scan header at least).
  TSegment first;
  if (SegmentAt(block, size, 0, first)) dataAt = ReadSegments(block, size, parts);
  std::vector<uint8_t> out = {0xFF, kSOI};
  out.insert(out.end(), parts.Tables.begin(), parts.Tables.end());
  if (parts.Frame.size() >= 9) {
    std::vector<uint8_t> f = parts.Frame;
    f[5] = static_cast<uint8_t>(height >> 8);
    f[6] = static_cast<uint8_t>(height);
    f[7] = static_cast<uint8_t>(width >> 8);
    f[8] = static_cast<uint8_t>(width);
    out.insert(out.end(), f.begin(), f.end());
  }
  out.insert(out.end(), parts.Scan.begin(), parts.Scan.end());
  // The data runs to the block's end-of-image marker, if it has one. Its
  // restart markers count from 0: a writer that numbered them across the
  // page would otherwise send libjpeg resynchronising.
  out.reserve(out.size() + size - std::min(size, dataAt) + 2);
  int rst = 0;
  for (size_t i = dataAt; i < size; ++i) {
    const uint8_t b = block[i];
    if (b == 0xFF && i + 1 < size) {
      const uint8_t m = block[i + 1];
      if (m == kEOI) break;
      if (IsRST(m)) {
        out.insert(out.end(), {0xFF, static_cast<uint8_t>(0xD0 + (rst++ & 7))});
        ++i;
        continue;
      }
    }
    out.push_back(b);
  }
  out.insert(out.end(), {0xFF, kEOI});
  return out;
}

bool QXTIFFDecodeOldJPEG(TTIFFReaderContext& c, TQXBitmap& bmp, TProgressRec& pr) {
  const int W = c.ImageWidth, H = c.ImageHeight;
  auto fail = [&](const std::string& why) {
    pr.Fail(why);
    return false;
  };
  if (W <= 0 || H <= 0) return fail("page width or height is 0");
  if (!c.Stream) return fail("no data to read");
  const int spp = c.SamplesPerPixel;
  if (spp != 1 && spp != 3) return fail("old-style JPEG with " + std::to_string(spp) + " samples is not supported");
  if (c.BitsPerSample != 8) return fail("old-style JPEG of " + std::to_string(c.BitsPerSample) + " bits is not supported");

  // The blocks: tiles, else strips (all rows in one when RowsPerStrip is
  // missing, which the reader has already settled).
  const bool tiled = c.TileWidth > 0 && c.TileLength > 0 && !c.TileOffsets.empty();
  const std::vector<int64_t>& offsets = tiled ? c.TileOffsets : c.StripOffsets;
  const std::vector<int64_t>& counts = tiled ? c.TileByteCounts : c.StripByteCounts;
  const int bw = tiled ? c.TileWidth : W;
  const int bh = tiled ? c.TileLength : std::max(1, c.RowsPerStrip > 0 ? c.RowsPerStrip : H);
  const int across = tiled ? (W + bw - 1) / bw : 1;
  const int64_t needed = tiled ? int64_t(across) * ((H + bh - 1) / bh) : (int64_t(H) + bh - 1) / bh;
  const int64_t streamLen = c.Stream->Size() - c.Base;
  // A tile is decoded whole across (its width sets where its MCUs lie), so
  // one far wider than the page would cost what the page never shows.
  if (tiled && int64_t(bw) * std::min(bh, H) > 4 * int64_t(W) * H + (int64_t(1) << 20))
    return fail("old-style JPEG tiles of " + QXPixelsText(bw, bh) + " are too large for the page");

  if (!bmp.Allocate(W, H, qx24RGB)) return fail("not enough memory for " + QXPixelsText(W, H));
  for (int r = 0; r < H; ++r) std::memset(bmp.GetScanLine(r), 0, static_cast<size_t>(bmp.GetRowLen()));

  float luma[3] = {0.299f, 0.587f, 0.114f};
  float refBW[6] = {0, 255, 128, 255, 128, 255};
  // Values a float holds with room to spare; anything else (a FLOAT tag may
  // hold infinity or NaN) keeps the default.
  auto usable = [](double v, float def) { return std::isfinite(v) && std::fabs(v) <= 1e6 ? float(v) : def; };
  for (int i = 0; i < 3; ++i) luma[i] = usable(c.MainIFD.ReadRational(529, i, luma[i]), luma[i]);
  for (int i = 0; i < 6; ++i) refBW[i] = usable(c.MainIFD.ReadRational(532, i, refBW[i]), refBW[i]);
  if (luma[1] == 0) luma[1] = 0.587f;  // a divisor
  const TYCbCrToRGB conv(luma, refBW);
  const bool ycbcr = c.PhotometricInterpretation == 6 && spp == 3;
  const TQXJPEGOutput output = ycbcr ? TQXJPEGOutput::StoredReplicated : TQXJPEGOutput::AsStored;

  // The page's tables and headers: the interchange stream first, the tags
  // for whatever it lacks.
  TQXOldJPEGParts page;
  std::vector<uint8_t> inter;
  bool interHasScan = false;
  if (c.JPEGInterchangeFormat > 0 && c.JPEGInterchangeFormat < streamLen) {
    const int64_t len = c.JPEGInterchangeFormatLength > 0 ? c.JPEGInterchangeFormatLength
                                                          : streamLen - c.JPEGInterchangeFormat;
    inter = ReadAt(c, c.JPEGInterchangeFormat, len);
    ReadSegments(inter.data(), inter.size(), page, &interHasScan);
  }
  // An interchange stream that holds a scan is the whole image when no
  // block lies outside it: one strip, or strips that point into it.
  if (interHasScan) {
    bool inside = true;
    for (int64_t o : offsets)
      inside = inside && o >= c.JPEGInterchangeFormat && o < c.JPEGInterchangeFormat + int64_t(inter.size());
    if (inside || offsets.size() <= 1) {
      TQXJPEGImage im;
      std::string err;
      const uint64_t cap = (uint64_t(W) + 16) * (uint64_t(H) + 16);
      const bool ok = QXJPEGDecode(nullptr, 0, inter.data(), inter.size(), output, im, cap, &err);
      if (im.RowsDone == 0) return fail("old-style JPEG data cannot be decoded: " + QXReasonOf(err));
      CopyRows(im, im.RowsDone, ycbcr, conv, bmp, 0, 0);
      if (!ok || im.Warnings > 0 || im.RowsDone < H || im.Width < W) {
        if (im.RowsDone * 2 <= H) return fail("old-style JPEG data is damaged: " + QXReasonOf(err));
        pr.Damaged("old-style JPEG data is damaged" + (err.empty() ? std::string() : ": " + QXReasonOf(err)));
      }
      pr.Report(100);
      return true;
    }
  }
  if (offsets.empty()) return fail("old-style JPEG data not found");
  if (!HasSegment(page.Tables, kDQT) || !HasSegment(page.Tables, kDHT))
    TablesFromTags(c, spp, !HasSegment(page.Tables, kDQT), !HasSegment(page.Tables, kDHT), page.Tables);
  if (!HasSegment(page.Tables, kDRI) && c.JPEGRestartInterval > 0) {
    PutSegmentHeader(page.Tables, kDRI, 2);
    page.Tables.push_back(static_cast<uint8_t>(c.JPEGRestartInterval >> 8));
    page.Tables.push_back(static_cast<uint8_t>(c.JPEGRestartInterval));
  }
  // The scan header, when neither the stream nor the tags give one, may
  // lead the first block (and only that one).
  if (page.Scan.empty()) {
    const std::vector<uint8_t> head = ReadAt(c, offsets[0], 4096);
    TQXOldJPEGParts lead;
    ReadSegments(head.data(), head.size(), lead);
    page.Scan = lead.Scan;
    if (page.Frame.empty()) page.Frame = lead.Frame;
  }
  HeadersFromTags(c, spp, page);

  const size_t n = static_cast<size_t>(std::min<int64_t>(needed, static_cast<int64_t>(offsets.size())));
  for (size_t i = 0; i < n; ++i) {
    if (pr.IsAborting()) return false;
    const int x = tiled ? static_cast<int>(i % across) * bw : 0;
    const int y = tiled ? static_cast<int>(i / across) * bh : static_cast<int>(i) * bh;
    // Rows below the page are never decoded: the frame header stops the
    // image at the page's last row.
    const int rows = std::min(bh, H - y);
    const std::string name = (tiled ? "tile " : "strip ") + std::to_string(i);
    // No baseline block takes more than about 3.4 bytes a sample; a count
    // beyond that (or none) reads no further, so a page of many strips that
    // all claim the rest of the file costs no more than its pixels.
    const int64_t most = int64_t(bw) * rows * spp * 4 + 65536;
    const int64_t cnt =
        std::min(most, i < counts.size() && counts[i] > 0 ? counts[i] : streamLen - offsets[i]);
    const std::vector<uint8_t> data = ReadAt(c, offsets[i], cnt);
    if (data.empty()) return fail("old-style JPEG " + name + " lies outside the file");
    const std::vector<uint8_t> img = QXOldJPEGBlockImage(page, data.data(), data.size(), bw, rows);
    TQXJPEGImage im;
    std::string err;
    const uint64_t cap = (uint64_t(bw) + 16) * (uint64_t(rows) + 16);
    const bool ok = QXJPEGDecode(nullptr, 0, img.data(), img.size(), output, im, cap, &err);
    const std::string why = "old-style JPEG " + name + " is damaged" + (err.empty() ? "" : ": " + QXReasonOf(err));
    if (im.RowsDone > 0 && im.Components != 1 && im.Components != 3)
      return fail("old-style JPEG " + name + " has " + std::to_string(im.Components) + " components");
    if (im.RowsDone > 0) CopyRows(im, im.RowsDone, ycbcr, conv, bmp, x, y);
    if (!ok || im.Warnings > 0) {
      // A block that still gave more than half its rows is kept; the page
      // is then damaged, not failed.
      if (im.RowsDone * 2 <= rows) return fail(why);
      pr.Damaged(why);
    }
    pr.Report(static_cast<int>(100.0 * static_cast<double>(i + 1) / static_cast<double>(n)));
  }
  if (static_cast<int64_t>(n) < needed) pr.Damaged("old-style JPEG page has fewer blocks than rows");
  return true;
}
