// libtiff as an oracle for the codec tests.
//
//   tiff_oracle write <raw> <out.tif> <w> <h> <bps> <spp> <photometric> <compression>
//                     <rowsperstrip> [t4options] [fillorder] [predictor]
//       Writes the raw pixel rows as a one-page TIFF, compressed by libtiff.
//   tiff_oracle dump <in.tif> <prefix> [page]
//       prefix.meta: "w h bps spp compression fillorder t4options rowsperstrip
//       strips predictor photometric"; prefix.raw and prefix.dec: per strip a 32-bit
//       little-endian length, then the strip's stored bytes (raw) or the bytes
//       libtiff decodes from them (dec).
//   tiff_oracle dumpall <list>
//       The same for every line "<in.tif> <prefix> <page> <rgb>" of the list
//       file (fields separated by tabs); with rgb 1 also prefix.rgb: libtiff's
//       own RGBA conversion of the page, 8-bit R, G, B per pixel, top row
//       first. One process for a whole matrix of files.
//   tiff_oracle samples <in.tif> <out.raw>
//       The first page's stored samples as libtiff decodes them, whatever its
//       layout (strips or tiles, one plane or several): the whole image, top
//       row first, rows of w x spp samples interleaved (ceil(w x spp x bps / 8)
//       bytes), 16-bit samples in host order; and <out.raw>.meta: "w h bps spp
//       photometric extrasamples type-of-the-first-extra-sample".
//   tiff_oracle rgba <in.tif> <out.rgb>
//       libtiff's RGBA conversion of the first page alone (any layout,
//       strips or tiles): 8-bit R, G, B, A per pixel, top row first.
//   tiff_oracle subdirs <in.tif> <page>
//       libtiff's own listing of the Exif and GPS directories of the page
//       (TIFFPrintDirectory of each), "no exif" / "no gps" when absent; exit 8
//       when a directory the page points to cannot be read.
//   tiff_oracle decode <raw> <out.dec> <w> <h> <bps> <spp> <photometric> <compression>
//                      <rowsperstrip> [t4options] [fillorder] [predictor]
//       Wraps strips stored in <raw> (length-prefixed as above) into a TIFF
//       and writes what libtiff decodes from them (length-prefixed).
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool ReadFile(const char* path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

void PutBlock(FILE* f, const void* p, uint32_t n) {
  uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  std::fwrite(len, 1, 4, f);
  if (n) std::fwrite(p, 1, n, f);
}

struct Layout {
  uint32_t w, h, bps, spp, photometric, compression, rowsPerStrip, t4 = 0, fill = 1, predictor = 1;
};

bool ParseLayout(int argc, char** argv, int first, Layout& l) {
  if (argc < first + 7) return false;
  auto u = [&](int i) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)); };
  l.w = u(first);
  l.h = u(first + 1);
  l.bps = u(first + 2);
  l.spp = u(first + 3);
  l.photometric = u(first + 4);
  l.compression = u(first + 5);
  l.rowsPerStrip = u(first + 6);
  if (argc > first + 7) l.t4 = u(first + 7);
  if (argc > first + 8) l.fill = u(first + 8);
  if (argc > first + 9) l.predictor = u(first + 9);
  return true;
}

void SetLayout(TIFF* t, const Layout& l) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
  TIFFSetField(t, TIFFTAG_FILLORDER, l.fill);
  if (l.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, l.t4);
  if (l.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, l.predictor);
}

int Write(int argc, char** argv) {
  Layout l;
  if (argc < 4 || !ParseLayout(argc, argv, 4, l)) return 2;
  std::vector<uint8_t> raw;
  if (!ReadFile(argv[2], raw)) return 3;
  TIFF* t = TIFFOpen(argv[3], "w");
  if (!t) return 4;
  SetLayout(t, l);
  const tmsize_t rowBytes = TIFFScanlineSize(t);
  if (static_cast<size_t>(rowBytes) * l.h > raw.size()) return 5;
  for (uint32_t y = 0; y < l.h; ++y)
    if (TIFFWriteScanline(t, raw.data() + y * rowBytes, y, 0) < 0) return 6;
  TIFFClose(t);
  return 0;
}

int DumpOne(const char* file, const std::string& prefix, tdir_t page, bool rgb) {
  TIFF* t = TIFFOpen(file, "r");
  if (!t) return 4;
  if (page && !TIFFSetDirectory(t, page)) return 5;
  uint32_t w = 0, h = 0, rps = 0, t4 = 0;
  uint16_t bps = 1, spp = 1, comp = 1, fill = 1, pred = 1, photometric = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &comp);
  TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  if (comp == COMPRESSION_CCITTFAX3) TIFFGetFieldDefaulted(t, TIFFTAG_GROUP3OPTIONS, &t4);
  if (comp == COMPRESSION_LZW || comp == COMPRESSION_ADOBE_DEFLATE || comp == COMPRESSION_DEFLATE)
    TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &pred);
  const uint32_t strips = TIFFNumberOfStrips(t);
  FILE* meta = std::fopen((prefix + ".meta").c_str(), "w");
  FILE* raw = std::fopen((prefix + ".raw").c_str(), "wb");
  FILE* dec = std::fopen((prefix + ".dec").c_str(), "wb");
  if (!meta || !raw || !dec) return 4;
  std::fprintf(meta, "%u %u %u %u %u %u %u %u %u %u %u\n", w, h, bps, spp, comp, fill, t4, rps, strips, pred,
               photometric);
  std::vector<uint8_t> buf;
  for (uint32_t s = 0; s < strips; ++s) {
    uint64_t* counts = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    buf.resize(counts[s]);
    const tmsize_t n = TIFFReadRawStrip(t, s, buf.data(), static_cast<tmsize_t>(buf.size()));
    if (n < 0) return 6;
    PutBlock(raw, buf.data(), static_cast<uint32_t>(n));
    buf.assign(static_cast<size_t>(TIFFStripSize(t)), 0);
    // A strip libtiff reports damaged keeps what it decoded before the
    // damage (the rest stays zero), as libtiff's own tools show it.
    const uint32_t rows = std::min<uint32_t>(rps ? rps : h, h - std::min<uint32_t>(h, s * (rps ? rps : h)));
    const size_t want = static_cast<size_t>(TIFFScanlineSize(t)) * rows;
    const tmsize_t d = TIFFReadEncodedStrip(t, s, buf.data(), static_cast<tmsize_t>(buf.size()));
    PutBlock(dec, buf.data(), static_cast<uint32_t>(d < 0 ? std::min(want, buf.size()) : size_t(d)));
  }
  std::fclose(meta);
  std::fclose(raw);
  std::fclose(dec);
  if (rgb) {
    std::vector<uint32_t> px(size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(t, w, h, px.data(), ORIENTATION_TOPLEFT, 0)) return 8;
    FILE* out = std::fopen((prefix + ".rgb").c_str(), "wb");
    if (!out) return 4;
    for (uint32_t p : px) {
      const uint8_t c[3] = {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p))};
      std::fwrite(c, 1, 3, out);
    }
    std::fclose(out);
  }
  TIFFClose(t);
  return 0;
}

int Dump(int argc, char** argv) {
  if (argc < 4) return 2;
  return DumpOne(argv[2], argv[3], argc > 4 ? static_cast<tdir_t>(std::strtoul(argv[4], nullptr, 10)) : 0, false);
}

int DumpAll(int argc, char** argv) {
  if (argc < 3) return 2;
  std::vector<uint8_t> list;
  if (!ReadFile(argv[2], list)) return 3;
  int status = 0;
  std::string text(list.begin(), list.end());
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> f;
    for (size_t p = 0;;) {
      const size_t tab = line.find('\t', p);
      f.push_back(line.substr(p, tab == std::string::npos ? std::string::npos : tab - p));
      if (tab == std::string::npos) break;
      p = tab + 1;
    }
    if (f.size() != 4) continue;
    const int r = DumpOne(f[0].c_str(), f[1], static_cast<tdir_t>(std::strtoul(f[2].c_str(), nullptr, 10)),
                          f[3] == "1");
    if (r) {
      std::fprintf(stderr, "%s: %d\n", f[0].c_str(), r);
      status = r;
    }
  }
  return status;
}

int Decode(int argc, char** argv) {
  Layout l;
  if (argc < 4 || !ParseLayout(argc, argv, 4, l)) return 2;
  std::vector<uint8_t> raw;
  if (!ReadFile(argv[2], raw)) return 3;
  const std::string tmp = std::string(argv[3]) + ".tif";
  TIFF* t = TIFFOpen(tmp.c_str(), "w");
  if (!t) return 4;
  SetLayout(t, l);
  size_t pos = 0;
  uint32_t strip = 0;
  while (pos + 4 <= raw.size()) {
    const uint32_t n = raw[pos] | (raw[pos + 1] << 8) | (raw[pos + 2] << 16) | (uint32_t(raw[pos + 3]) << 24);
    pos += 4;
    if (pos + n > raw.size()) return 5;
    if (TIFFWriteRawStrip(t, strip++, raw.data() + pos, n) < 0) return 6;
    pos += n;
  }
  TIFFClose(t);
  t = TIFFOpen(tmp.c_str(), "r");
  if (!t) return 7;
  FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 4;
  std::vector<uint8_t> buf(static_cast<size_t>(TIFFStripSize(t)));
  for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
    const tmsize_t d = TIFFReadEncodedStrip(t, s, buf.data(), static_cast<tmsize_t>(buf.size()));
    if (d < 0) return 8;
    PutBlock(out, buf.data(), static_cast<uint32_t>(d));
  }
  std::fclose(out);
  TIFFClose(t);
  std::remove(tmp.c_str());
  return 0;
}

int Samples(int argc, char** argv) {
  if (argc < 4) return 2;
  TIFF* t = TIFFOpen(argv[2], "r");
  if (!t) return 4;
  uint32_t w = 0, h = 0;
  uint16_t bps = 1, spp = 1, planar = 1;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  const uint16_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  const size_t perPixel = planar == PLANARCONFIG_SEPARATE ? 1 : spp;
  const size_t planeRow = (size_t(w) * perPixel * bps + 7) / 8;
  std::vector<std::vector<uint8_t>> plane(planes, std::vector<uint8_t>(planeRow * h));
  int status = 0;
  if (TIFFIsTiled(t)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(t)));
    const size_t tileRow = (size_t(tw) * perPixel * bps + 7) / 8;
    for (uint16_t s = 0; s < planes; ++s)
      for (uint32_t y = 0; y < h; y += th)
        for (uint32_t x = 0; x < w; x += tw) {
          if (TIFFReadTile(t, tile.data(), x, y, 0, s) < 0) status = 7;
          const size_t at = (size_t(x) * perPixel * bps) / 8;
          const size_t n = std::min(tileRow, planeRow - at);
          for (uint32_t r = 0; r < th && y + r < h; ++r)
            std::memcpy(&plane[s][(y + r) * planeRow + at], &tile[r * tileRow], n);
        }
  } else {
    for (uint16_t s = 0; s < planes; ++s)
      for (uint32_t y = 0; y < h; ++y)
        if (TIFFReadScanline(t, &plane[s][y * planeRow], y, s) < 0) status = 7;
  }
  uint16_t photometric = 0, extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  const unsigned extraType = extraCount ? extra[0] : 0;  // owned by the TIFF
  TIFFClose(t);
  FILE* meta = std::fopen((std::string(argv[3]) + ".meta").c_str(), "w");
  if (!meta) return 4;
  std::fprintf(meta, "%u %u %u %u %u %u %u\n", w, h, bps, spp, photometric, extraCount, extraType);
  std::fclose(meta);
  FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 4;
  if (planes == 1) {
    std::fwrite(plane[0].data(), 1, plane[0].size(), out);
  } else {
    const size_t bytes = bps / 8;  // separate planes: 8 or 16 bits
    std::vector<uint8_t> row(size_t(w) * spp * bytes);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x)
        for (uint16_t s = 0; s < spp; ++s)
          std::memcpy(&row[(size_t(x) * spp + s) * bytes], &plane[s][y * planeRow + x * bytes], bytes);
      std::fwrite(row.data(), 1, row.size(), out);
    }
  }
  std::fclose(out);
  return status;
}

int Rgba(int argc, char** argv) {
  if (argc < 4) return 2;
  TIFF* t = TIFFOpen(argv[2], "r");
  if (!t) return 4;
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> px(size_t(w) * h);
  if (!TIFFReadRGBAImageOriented(t, w, h, px.data(), ORIENTATION_TOPLEFT, 0)) return 8;
  TIFFClose(t);
  FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 4;
  for (uint32_t p : px) {
    const uint8_t c[4] = {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p)), uint8_t(TIFFGetA(p))};
    std::fwrite(c, 1, 4, out);
  }
  std::fclose(out);
  return 0;
}

int SubDirs(int argc, char** argv) {
  if (argc < 4) return 2;
  TIFF* t = TIFFOpen(argv[2], "r");
  if (!t) return 4;
  if (!TIFFSetDirectory(t, static_cast<tdir_t>(std::atoi(argv[3])))) return 4;
  toff_t exif = 0, gps = 0;
  const bool hasExif = TIFFGetField(t, TIFFTAG_EXIFIFD, &exif) != 0;
  const bool hasGps = TIFFGetField(t, TIFFTAG_GPSIFD, &gps) != 0;
  int rc = 0;
  if (!hasExif) std::printf("no exif\n");
  else if (!TIFFReadEXIFDirectory(t, exif)) rc = 8;
  else TIFFPrintDirectory(t, stdout, 0);
  if (!hasGps) std::printf("no gps\n");
  else if (!TIFFReadGPSDirectory(t, gps)) rc = 8;
  else TIFFPrintDirectory(t, stdout, 0);
  TIFFClose(t);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string cmd = argv[1];
  if (cmd == "write") return Write(argc, argv);
  if (cmd == "dump") return Dump(argc, argv);
  if (cmd == "dumpall") return DumpAll(argc, argv);
  if (cmd == "decode") return Decode(argc, argv);
  if (cmd == "rgba") return Rgba(argc, argv);
  if (cmd == "samples") return Samples(argc, argv);
  if (cmd == "subdirs") return SubDirs(argc, argv);
  return 2;
}
