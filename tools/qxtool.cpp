// qxtool: reads and converts images with the library's own readers and
// writers.
//
//   qxtool info [--json] FILE...
//   qxtool convert IN OUT [--page N] [--compression NAME] [--photometric NAME] [--bits N]
//   qxtool convert --out-dir DIR [--to png|tif|jpg] [--json] [options as above] FILE...
//   qxtool objects [--page N] [--json] FILE...
//   qxtool objects --geojson [--page N] FILE... | FILE --set-from GEOJSON OUT.tif [--page N]
//   qxtool import-dxf IMAGE.tif DRAWING.dxf OUT.tif [--page N] [--color #rrggbb]
//   qxtool pages [--json] FILE... | delete-page FILE N | insert-page FILE IMAGE N
//   qxtool render IN OUT [--page N] [--zoom P]
//   qxtool render --out-dir DIR [--to png|tif|jpg] [--json] [--page N] [--zoom P] FILE...
// FILE... may be "-": the files, one a line, on standard input.
//
// Exit codes: 0 done, 1 an input could not be read or an output written (the
// other inputs are still handled), 2 a usage error.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/stream.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_tags_reader.h"
#include "tools/qxtool_dxf.h"
#include "vect/objects_geojson.h"
#include "tools/qxtool_geojson.h"
#include "tools/qxtool_layers.h"
#include "tools/qxtool_objects.h"
#include "tools/qxtool_pages.h"
#include "tools/qxtool_render.h"
#include "bitmap/bitmap.h"
#include "tools/qxtool_batch.h"
#include "tools/qxtool_json.h"
#include "tools/qxtool_progress.h"

namespace {

const char* kUsage =
    "Usage:\n"
    "  qxtool info [--json] FILE...       describe every page of a TIFF (or a PNG/JPEG file)\n"
    "                                     or the layers of a layers or layers-and-objects file\n"
    "  qxtool convert IN OUT [--page N] [--compression NAME] [--photometric NAME] [--bits N]\n"
    "                                     decode IN and write OUT; the format follows OUT's\n"
    "                                     extension (.tif/.tiff, .png, .jpg/.jpeg). A TIFF keeps\n"
    "                                     the input's layout (photometric, samples, bits) and\n"
    "                                     compression but for what these options change:\n"
    "      --compression NAME             none, lzw, packbits, deflate, jpeg, ccitt, g3, g3-2d,\n"
    "                                     g4 (the fax codes take 1-bit pages; others are\n"
    "                                     written uncompressed)\n"
    "      --photometric NAME             minisblack or miniswhite (1, 8 or 16 bits), rgb (8\n"
    "                                     or 16), palette (2, 4 or 8; a gray image stays\n"
    "                                     minisblack), cmyk (8)\n"
    "      --bits N                       bits per sample; alone, it keeps the photometric\n"
    "                                     that takes it, else 1 is minisblack, 2 and 4 palette,\n"
    "                                     16 rgb. A 1-bit page keeps two colours apart (the\n"
    "                                     lighter white); more are thresholded at the mean\n"
    "  qxtool convert --out-dir DIR [--to png|tif|jpg] [--json] [options as above] FILE...\n"
    "                                     convert each FILE to DIR/NAME.EXT, NAME its name less\n"
    "                                     its extension, EXT --to's or its own; two inputs that\n"
    "                                     would make one output are refused before any is\n"
    "                                     written. --json: a line {\"file\", \"output\"} each\n"
    "  qxtool objects [--page N] [--json] FILE...\n"
    "                                     list the vector objects a TIFF page (or an\n"
    "                                     objects file) carries, with their two texts\n"
    "  qxtool objects --geojson [--page N] FILE...\n"
    "                                     the objects as a GeoJSON FeatureCollection in image\n"
    "                                     pixels (a pixel's centre at +0.5, y down, no CRS)\n"
    "  qxtool objects FILE --set-from GEOJSON OUT.tif [--page N]\n"
    "                                     OUT is the TIFF FILE with the features of GEOJSON as\n"
    "                                     the page's objects (image kept, objects replaced).\n"
    "                                     Both name on stderr whatever the other side cannot\n"
    "                                     hold (image objects, multi-part geometry, holes,\n"
    "                                     texts beyond Windows-1252) and then exit 3\n"
    "  qxtool import-dxf IMAGE.tif DRAWING.dxf OUT.tif [--page N] [--color #rrggbb]\n"
    "                                     add the drawing's lines, circles and arcs as objects\n"
    "                                     scaled onto the page; OUT is IMAGE with them in its\n"
    "                                     objects tag; --color sets their outline (default\n"
    "                                     white, the new objects' template colour)\n"
    "  qxtool pages [--json] FILE...      the number of pages of a TIFF (of many: FILE: N)\n"
    "  qxtool delete-page FILE N          remove page N (from 0) of a TIFF; prints the pages left\n"
    "  qxtool insert-page FILE IMAGE N    insert IMAGE (any format read) as page N of a TIFF (past\n"
    "                                     the last page: appended); prints the page count\n"
    "  qxtool render IN OUT [--page N] [--zoom P]\n"
    "  qxtool render --out-dir DIR [--to png|tif|jpg] [--json] [--page N] [--zoom P] FILE...\n"
    "                                     draw IN's image with its objects (a layers-and-objects\n"
    "                                     file: its layers too) as the view shows them at P %\n"
    "                                     (default 100) into OUT (.png, .tif, .jpg), no display needed\n"
    "  qxtool --help                      this text\n"
    "FILE... may be - alone: the files, one a line, on standard input. Over many files\n"
    "each failure is named on standard error (with --json also as a line {\"file\",\n"
    "\"error\"} on standard output) and the others go on; --json (and --geojson over\n"
    "many files) prints one line a file. A terminal shows a progress bar on standard error.\n"
    "Exit codes: 0 ok, 1 an input unread or an output unwritten, 2 usage error, 3 written\n"
    "but not everything carried (objects --geojson, --set-from; each named on stderr).\n";

// Every failure to read or write a file reads "qxtool: cannot read FILE:
// REASON", the reason in the library's words.
int CannotRead(const std::string& file, const std::string& why) { return QXToolCannot("read", file, why); }

// A load that failed: a damaged page (decoded only in part) says so, so
// that nobody takes the reason for a plain refusal.
int CannotRead(const std::string& file, const TQuorvexIO& io, const std::string& otherwise = std::string()) {
  const std::string why = io.LastError().empty() ? otherwise : io.LastError();
  if (io.LastLoadDamaged()) return QXToolFail(file + " is damaged: " + why, "damaged: " + why);
  return CannotRead(file, why);
}

int CannotWrite(const std::string& file, const std::string& why) { return QXToolCannot("write", file, why); }

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "qxtool: %s\n", why);
  std::fputs(kUsage, stderr);
  return 2;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot + 1));
}

// The extensions convert writes.
bool WrittenExtension(const std::string& ext) {
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff";
}

const char* CompressionName(int c) {
  switch (c) {
    case 1: return "none";
    case 2: return "CCITT modified Huffman";
    case 3: return "CCITT Group 3";
    case 4: return "CCITT Group 4";
    case 5: return "LZW";
    case 6: return "old-style JPEG";
    case 7: return "JPEG";
    case 8: return "deflate";
    case 32773: return "PackBits";
    case 32946: return "deflate (old code)";
    default: return "unknown";
  }
}

const char* PhotometricName(int p) {
  switch (p) {
    case 0: return "white is zero";
    case 1: return "black is zero";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "transparency mask";
    case 5: return "CMYK";
    case 6: return "YCbCr";
    case 8: return "CIE L*a*b*";
    default: return "unknown";
  }
}

struct TPageInfo {
  int Width = 0, Height = 0, Bits = 0, Samples = 0, Compression = 1, Photometric = 2, Planar = 1;
  int TileWidth = 0, TileLength = 0;
  double DpiX = 0, DpiY = 0;
  int Unit = 2;
  std::vector<uint16_t> Tags;
};

int Info(const std::string& file, bool json) {
  qx::TQXFileStream probe;
  if (!probe.Open(file, qx::TQXFileMode::Read)) return CannotRead(file, QXSystemReason(errno));
  probe.Close();
  if (const int r = QXToolLayersInfo(file, json); r >= 0) return r;
  auto first = TQXTIFTagsReader::CreateFromFile(file, 0);
  if (!first) {
    // Not a TIFF: the generic loader tells the size at least.
    TQuorvexIO io;
    if (!io.LoadFromFile(file)) return CannotRead(file, io);
    TQXBitmap* b = io.GetQXBitmap();
    if (json)
      std::printf("{\"file\": %s, \"format\": %s, \"pages\": 1, \"width\": %d, \"height\": %d}\n",
                  QXToolJson(file).c_str(), QXToolJson(QXToolFormatName(file)).c_str(), b->GetWidth(), b->GetHeight());
    else
      std::printf("%s: 1 page\n  format %s\n  size %d x %d\n", file.c_str(), QXToolFormatName(file).c_str(),
                  b->GetWidth(), b->GetHeight());
    return 0;
  }
  const int pages = first->ImageCount();
  std::vector<TPageInfo> info;
  for (int i = 0; i < pages; ++i) {
    auto r = i == 0 ? std::move(first) : TQXTIFTagsReader::CreateFromFile(file, i);
    if (!r) break;
    TPageInfo p;
    p.Width = static_cast<int>(r->GetInteger(256));
    p.Height = static_cast<int>(r->GetInteger(257));
    p.Bits = r->TagExists(258) ? static_cast<int>(r->GetInteger(258)) : 1;
    p.Samples = r->TagExists(277) ? static_cast<int>(r->GetInteger(277)) : 1;
    p.Compression = r->TagExists(259) ? static_cast<int>(r->GetInteger(259)) : 1;
    p.Photometric = r->TagExists(262) ? static_cast<int>(r->GetInteger(262)) : 2;
    p.Planar = r->TagExists(284) ? static_cast<int>(r->GetInteger(284)) : 1;
    p.TileWidth = static_cast<int>(r->GetInteger(322));
    p.TileLength = static_cast<int>(r->GetInteger(323));
    p.DpiX = r->GetRational(282, 0);
    p.DpiY = r->GetRational(283, 0);
    p.Unit = r->TagExists(296) ? static_cast<int>(r->GetInteger(296)) : 2;
    for (int t = 0; t < r->IFD().NumTags(); ++t) p.Tags.push_back(r->IFD().GetEntry(t).Code);
    info.push_back(p);
  }
  if (json) {
    std::printf("{\"file\": %s, \"format\": %s, \"pages\": [", QXToolJson(file).c_str(),
                QXToolJson(QXToolFormatName(file)).c_str());
    for (size_t i = 0; i < info.size(); ++i) {
      const TPageInfo& p = info[i];
      std::printf("%s{\"width\": %d, \"height\": %d, \"bits_per_sample\": %d, \"samples_per_pixel\": %d, "
                  "\"compression\": %d, \"compression_name\": %s, \"photometric\": %d, \"photometric_name\": %s, "
                  "\"planar\": %d, \"tile_width\": %d, \"tile_length\": %d, \"x_resolution\": %g, "
                  "\"y_resolution\": %g, \"resolution_unit\": %d, \"tags\": [",
                  i ? ", " : "", p.Width, p.Height, p.Bits, p.Samples, p.Compression,
                  QXToolJson(CompressionName(p.Compression)).c_str(), p.Photometric,
                  QXToolJson(PhotometricName(p.Photometric)).c_str(), p.Planar, p.TileWidth, p.TileLength, p.DpiX,
                  p.DpiY, p.Unit);
      for (size_t t = 0; t < p.Tags.size(); ++t) std::printf("%s%u", t ? ", " : "", p.Tags[t]);
      std::printf("]}");
    }
    std::printf("]}\n");
    return 0;
  }
  std::printf("%s: %d page%s\nformat %s\n", file.c_str(), pages, pages == 1 ? "" : "s",
              QXToolFormatName(file).c_str());
  for (size_t i = 0; i < info.size(); ++i) {
    const TPageInfo& p = info[i];
    std::printf("page %zu\n  size %d x %d\n  layout %d sample%s of %d bit%s, %s%s\n", i, p.Width, p.Height,
                p.Samples, p.Samples == 1 ? "" : "s", p.Bits, p.Bits == 1 ? "" : "s",
                p.Planar == 2 ? "planar" : "chunky",
                p.TileWidth > 0 ? (", tiles " + std::to_string(p.TileWidth) + " x " + std::to_string(p.TileLength)).c_str()
                                : ", strips");
    std::printf("  compression %d (%s)\n  photometric %d (%s)\n", p.Compression, CompressionName(p.Compression),
                p.Photometric, PhotometricName(p.Photometric));
    std::printf("  resolution %g x %g per %s\n", p.DpiX, p.DpiY,
                p.Unit == 3 ? "centimetre" : p.Unit == 1 ? "unit (none)" : "inch");
    std::printf("  tags");
    for (uint16_t t : p.Tags) std::printf(" %u", t);
    std::printf("\n");
  }
  return 0;
}

// The TIFF layouts a user can ask for: a photometric interpretation and the
// bits per sample it takes, the first being its default.
struct TPhotometricName {
  const char* Name;
  TIOTIFFPhotometInterpret Photometric;
  std::vector<int> Bits;
};
const std::vector<TPhotometricName>& PhotometricNames() {
  using TP = TIOTIFFPhotometInterpret;
  static const std::vector<TPhotometricName> names = {{"minisblack", TP::ioTIFF_BLACKISZERO, {8, 1, 16}},
                                                      {"miniswhite", TP::ioTIFF_WHITEISZERO, {8, 1, 16}},
                                                      {"rgb", TP::ioTIFF_RGB, {8, 16}},
                                                      {"palette", TP::ioTIFF_RGBPALETTE, {8, 2, 4}},
                                                      {"cmyk", TP::ioTIFF_CMYK, {8}}};
  return names;
}

const TPhotometricName* FindPhotometric(TIOTIFFPhotometInterpret p) {
  for (const TPhotometricName& n : PhotometricNames())
    if (n.Photometric == p) return &n;
  return nullptr;
}

std::string BitsList(const TPhotometricName& n) {
  std::string s;
  for (size_t i = 0; i < n.Bits.size(); ++i) s += (i ? ", " : "") + std::to_string(n.Bits[i]);
  return s;
}

// The photometric interpretation a decoded page is written with.
TIOTIFFPhotometInterpret PageFamily(TQXBitmap& bmp, const TIOParams& p) {
  using TP = TIOTIFFPhotometInterpret;
  const TP read = p.TIFF_PhotometInterpret;
  switch (bmp.GetPixelFormat()) {
    case qx1g: case qx8g: case qx16g: case qx32f:
      return read == TP::ioTIFF_WHITEISZERO ? read : TP::ioTIFF_BLACKISZERO;
    case qx8p: return TP::ioTIFF_RGBPALETTE;
    case qxCMYK: return TP::ioTIFF_CMYK;
    case qx24RGB: return FindPhotometric(read) ? read : TP::ioTIFF_RGB;
    default: return TP::ioTIFF_RGB;
  }
}

// Turns the layout asked for into the bitmap format and parameters the
// writer makes it from. Answers an error for a layout that does not exist.
std::string AskLayout(TQXBitmap& bmp, TIOParams& p, std::optional<TIOTIFFPhotometInterpret> asked,
                      std::optional<int> bits) {
  using TP = TIOTIFFPhotometInterpret;
  auto takes = [](const TPhotometricName& n, int b) { return std::find(n.Bits.begin(), n.Bits.end(), b) != n.Bits.end(); };
  const TPhotometricName* family = FindPhotometric(asked ? *asked : PageFamily(bmp, p));
  // Bits alone that the page's photometric does not take choose the one
  // that does: 1 bilevel, 2 and 4 a palette, 16 RGB.
  if (!asked && bits && !takes(*family, *bits))
    family = FindPhotometric(*bits == 1 ? TP::ioTIFF_BLACKISZERO : *bits < 8 ? TP::ioTIFF_RGBPALETTE : TP::ioTIFF_RGB);
  const TPhotometricName& n = *family;
  int b = bits ? *bits : p.BitsPerSample;
  if (!takes(n, b)) {
    if (bits) return "--bits " + std::to_string(b) + " does not go with " + n.Name + " (" + BitsList(n) + ")";
    b = n.Bits[0];
  }
  p.TIFF_PhotometInterpret = n.Photometric;
  p.BitsPerSample = b;
  p.SamplesPerPixel = 1;
  switch (n.Photometric) {
    case TP::ioTIFF_BLACKISZERO:
    case TP::ioTIFF_WHITEISZERO:
      // One bit: the writer makes the bilevel copy from any format.
      if (b != 1) bmp.SetPixelFormat(b == 16 ? qx16g : qx8g);
      break;
    case TP::ioTIFF_RGBPALETTE:
      // A page already in 8-bit palette form keeps its own colour map.
      if (b != 8 || bmp.GetPixelFormat() != qx8p) bmp.SetPixelFormat(qx24RGB);
      break;
    case TP::ioTIFF_CMYK:
      bmp.SetPixelFormat(qxCMYK);
      p.SamplesPerPixel = 4;
      break;
    default:
      bmp.SetPixelFormat(b == 16 ? qx48RGB : qx24RGB);
      p.SamplesPerPixel = 3;
      break;
  }
  return "";
}

struct TConvertOptions {
  int Page = 0;
  std::optional<TIOTIFFCompression> Compression;
  std::optional<TIOTIFFPhotometInterpret> Photometric;
  std::optional<int> Bits;
  bool Many = false;  // one input of a run over many
};

int Convert(const std::string& in, const std::string& out, const TConvertOptions& opt) {
  const int page = opt.Page;
  const std::string ext = Extension(out);
  int format = 0;
  if (ext == "png") format = ioPNG;
  else if (ext == "jpg" || ext == "jpeg") format = ioJPEG;
  else if (ext == "tif" || ext == "tiff") format = ioTIFF;
  else {
    return Usage(("unknown output extension: " + out).c_str());
  }
  if ((opt.Photometric || opt.Bits) && format != ioTIFF) return Usage("--photometric and --bits set a TIFF's layout");
  TQuorvexIO io;
  io.OnProgress = [](void*, int per) { TQXToolProgress::Bar().Percent(per); };
  io.Params().TIFF_ImageIndex = page;
  // The page keeps its own pixel format (gray, palette, CMYK, 16 bits), and
  // the parameters it was read with are what it is written with, as the
  // program's Save writes an opened file again.
  io.Params().NativePixelFormat = true;
  const bool isTiff = TQXTIFTagsReader::CreateFromFile(in, 0) != nullptr;
  bool ok = false;
  std::string why;
  try {
    if (isTiff) ok = io.LoadFromFileTIFF(in) >= 0;
    else if (page == 0) ok = io.LoadFromFile(in);
    else why = "page " + std::to_string(page) + " does not exist (the file has 1 page)";
  } catch (const std::exception& e) {
    why = QXReasonOf(e.what());  // replaced by the reason kept, when there is one
  }
  // A run over many files keeps its bar to the end.
  if (!opt.Many) TQXToolProgress::Bar().Done();
  if (!ok) return CannotRead(in, io, why);
  TQXBitmap& bmp = *io.GetQXBitmap();
  TIOParams& p = io.Params();
  if (format == ioTIFF) {
    if (opt.Photometric || opt.Bits) {
      const std::string why = AskLayout(bmp, p, opt.Photometric, opt.Bits);
      // Over many files the layout asked for may suit some pages and not
      // others: those others fail alone.
      if (!why.empty()) return opt.Many ? QXToolCannot("convert", in, why) : Usage(why.c_str());
    }
    if (opt.Compression) p.TIFF_Compression = *opt.Compression;
    if (p.TIFF_Compression == TIOTIFFCompression::ioTIFF_JPEG ||
        p.TIFF_Compression == TIOTIFFCompression::ioTIFF_OLDJPEG) {
      // JPEG holds the layout's own colours: gray levels, ink, or colour as
      // YCbCr (as RGB only when a JPEG page was stored so and stays so).
      using TP = TIOTIFFPhotometInterpret;
      const TP ph = p.TIFF_PhotometInterpret;
      const bool kept = !opt.Compression && !opt.Photometric;
      p.TIFF_JPEGColorSpace = ph == TP::ioTIFF_CMYK ? TIOJPEGColorspace::ioJPEG_CMYK
                              : ph == TP::ioTIFF_BLACKISZERO || ph == TP::ioTIFF_WHITEISZERO
                                  ? TIOJPEGColorspace::ioJPEG_GRAYLEV
                              : ph == TP::ioTIFF_RGB && kept ? TIOJPEGColorspace::ioJPEG_RGB
                                                             : TIOJPEGColorspace::ioJPEG_YCbCr;
    }
  } else {
    // PNG and JPEG hold 8-bit gray, palette and RGB (PNG gray of 1 and 16
    // bits too): the parameters, which still describe the input file, now
    // describe the page as these formats take it, and the writers read any
    // other pixel format (CMYK, 48-bit RGB, float) as the colours it shows.
    const TQXPixelFormat pf = bmp.GetPixelFormat();
    const bool gray = pf == qx1g || pf == qx8g || pf == qx16g || pf == qx32f;
    p.SamplesPerPixel = gray || pf == qx8p ? 1 : 3;
    p.BitsPerSample = pf == qx1g ? 1 : pf == qx16g ? 16 : 8;
    // a gray page makes a gray JPEG rather than three equal components
    if (format == ioJPEG && gray) p.JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_GRAYLEV;
  }
  // The library's save is already whole-or-nothing, and better than a named
  // temporary can be: it fills an unnamed file in the output's folder and
  // names it only once complete, so even a process killed half way (which
  // no clean-up can follow) leaves no temporary behind, and no two
  // processes share a temporary name.
  try {
    if (!io.SaveToFile(out, format)) return CannotWrite(out, io.LastError());
  } catch (const std::exception& e) {
    return CannotWrite(out, io.LastError().empty() ? QXReasonOf(e.what()) : io.LastError());
  }
  return 0;
}

}  // namespace

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage(nullptr);
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string cmd = args[0];
  std::vector<std::string> pos;
  bool json = false, geojson = false;
  std::optional<std::string> setFrom;
  TConvertOptions opt;
  int& page = opt.Page;
  double zoom = 100;
  bool zoomGiven = false;
  std::optional<int32_t> penColour;
  std::string outDir, to;
  std::optional<TIOTIFFCompression>& compression = opt.Compression;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--geojson") {
      geojson = true;
    } else if (args[i] == "--set-from") {
      if (i + 1 >= args.size()) return Usage("--set-from needs a GeoJSON file");
      setFrom = args[++i];
    } else if (args[i] == "--page") {
      if (i + 1 >= args.size()) return Usage("--page needs a number");
      char* end = nullptr;
      const long v = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end || v < 0 || v > 1000000) return Usage("--page needs a page number from 0");
      page = static_cast<int>(v);
    } else if (args[i] == "--color") {
      if (i + 1 >= args.size()) return Usage("--color needs a colour as #rrggbb");
      int32_t c = 0;
      if (!QXColourFromHex(args[++i], c)) return Usage("--color needs a colour as #rrggbb");
      penColour = c;
    } else if (args[i] == "--zoom") {
      if (i + 1 >= args.size()) return Usage("--zoom needs a percentage");
      char* end = nullptr;
      zoom = std::strtod(args[++i].c_str(), &end);
      if (!end || *end || !(zoom > 0) || zoom > 1e6) return Usage("--zoom needs a percentage above 0");
      zoomGiven = true;
    } else if (args[i] == "--compression") {
      if (i + 1 >= args.size()) return Usage("--compression needs a name");
      static const std::pair<const char*, TIOTIFFCompression> kNames[] = {
          {"none", TIOTIFFCompression::ioTIFF_UNCOMPRESSED}, {"lzw", TIOTIFFCompression::ioTIFF_LZW},
          {"packbits", TIOTIFFCompression::ioTIFF_PACKBITS},  {"deflate", TIOTIFFCompression::ioTIFF_DEFLATE},
          {"zip", TIOTIFFCompression::ioTIFF_ZIP},            {"jpeg", TIOTIFFCompression::ioTIFF_JPEG},
          {"ccitt", TIOTIFFCompression::ioTIFF_CCITT1D},      {"g3", TIOTIFFCompression::ioTIFF_G3FAX1D},
          {"g3-2d", TIOTIFFCompression::ioTIFF_G3FAX2D},      {"g4", TIOTIFFCompression::ioTIFF_G4FAX}};
      const std::string name = args[++i];
      compression.reset();
      for (const auto& [n, c] : kNames)
        if (name == n) compression = c;
      if (!compression) return Usage(("unknown compression " + name).c_str());
    } else if (args[i] == "--photometric") {
      if (i + 1 >= args.size()) return Usage("--photometric needs a name");
      const std::string name = args[++i];
      opt.Photometric.reset();
      for (const TPhotometricName& n : PhotometricNames())
        if (name == n.Name) opt.Photometric = n.Photometric;
      if (!opt.Photometric) return Usage(("unknown photometric " + name).c_str());
    } else if (args[i] == "--bits") {
      if (i + 1 >= args.size()) return Usage("--bits needs a number");
      const std::string v = args[++i];
      opt.Bits.reset();
      for (int b : {1, 2, 4, 8, 16})
        if (v == std::to_string(b)) opt.Bits = b;
      if (!opt.Bits) return Usage("--bits needs 1, 2, 4, 8 or 16");
    } else if (args[i] == "--out-dir") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return Usage("--out-dir needs a folder");
      outDir = args[++i];
    } else if (args[i] == "--to") {
      if (i + 1 >= args.size()) return Usage("--to needs png, tif or jpg");
      to = Lower(args[++i]);
      if (!WrittenExtension(to)) return Usage(("--to needs png, tif or jpg, not " + to).c_str());
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return Usage(("unknown option " + args[i]).c_str());
    } else {
      pos.push_back(args[i]);
    }
  }
  if (zoomGiven && cmd != "render") return Usage("--zoom belongs to render");
  if (penColour && cmd != "import-dxf") return Usage("--color belongs to import-dxf");
  if (cmd != "objects" && (geojson || setFrom)) return Usage("--geojson and --set-from belong to objects");
  if (!to.empty() && outDir.empty()) return Usage("--to goes with --out-dir");
  if (!outDir.empty() && cmd != "convert" && cmd != "render") return Usage("--out-dir belongs to convert and render");
  // The subcommands that take many inputs read them here: from the command
  // line, or one a line from standard input for "-".
  TQXToolBatch batch;
  batch.JsonLines = json;
  bool taken = false;
  auto takeInputs = [&](const char* what) -> int {
    if (taken) return 0;
    taken = true;
    if (pos.empty()) return Usage((cmd + " takes " + what).c_str());
    const std::string why = QXToolExpandInputs(pos);
    return why.empty() ? 0 : Usage(why.c_str());
  };
  // Subcommands that only describe their inputs: a list on standard input
  // is handled line by line as it comes.
  auto describe = [&](const std::function<int(const std::string& file)>& one) -> int {
    if (pos.size() == 1 && pos[0] == "-") return QXToolForEachListed(std::cin, batch, one);
    if (const int r = takeInputs("one file or more")) return r;
    return QXToolForEachInput(pos, batch, one);
  };
  if (cmd == "info") return describe([&](const std::string& f) { return Info(f, json); });
  if (cmd == "objects" && setFrom) {
    if (json || geojson) return Usage("objects takes one of --json, --geojson and --set-from");
    if (pos.size() != 2) return Usage("objects FILE --set-from GEOJSON OUT.tif");
    return QXToolObjectsSetFrom(pos[0], *setFrom, pos[1], page);
  }
  if (cmd == "objects" && geojson) {
    if (json) return Usage("objects takes one of --json, --geojson and --set-from");
    // Over many files each collection is one line, naming its file; what a
    // file could not carry does not fail it, but the run ends with 3.
    const bool many = pos.size() != 1 || pos[0] == "-";
    batch.JsonLines = many;
    bool notAll = false;
    const int r = describe([&](const std::string& f) {
      const int one = QXToolObjectsGeoJSON(f, page, many);
      if (one == kQXToolNotAllCarried) notAll = true;
      return one == kQXToolNotAllCarried ? 0 : one;
    });
    return r == 0 && notAll ? kQXToolNotAllCarried : r;
  }
  if (cmd == "objects") return describe([&](const std::string& f) { return QXToolObjects(f, page, json); });
  if (cmd == "pages") {
    // One file named alone answers its count alone, as it always did.
    const bool named = pos.size() != 1 || pos[0] == "-";
    return describe([&](const std::string& f) { return QXToolPages(f, named, json); });
  }
  // Subcommands that make one output of each input: IN OUT, or many inputs
  // into a folder (--out-dir), each output named after its input.
  if (cmd == "convert" && outDir.empty()) {
    if (pos.size() != 2) return Usage("convert takes an input and an output file, or --out-dir and inputs");
    if (json) return Usage("--json goes with convert --out-dir");
    return Convert(pos[0], pos[1], opt);
  }
  // The many-file form of every subcommand that makes one output of each
  // input: DIR/NAME.EXT for each, EXT --to's, else `kept` (empty: the
  // input's own).
  auto intoFolder = [&](const std::string& kept,
                        const std::function<int(const std::string& in, const std::string& out)>& one) -> int {
    if (const int r = takeInputs("inputs after --out-dir")) return r;
    const std::string ext = to.empty() ? kept : to;
    if (ext.empty())
      for (const std::string& f : pos)
        if (!WrittenExtension(Extension(f)))
          return Usage((f + "'s format is not written: name one with --to png, tif or jpg").c_str());
    return QXToolForEachOutput(pos, outDir, ext, batch, one);
  };
  if (cmd == "convert") {
    // Said once for the run rather than once a file.
    if (const int r = takeInputs("inputs after --out-dir")) return r;
    if (opt.Photometric || opt.Bits)
      for (const std::string& f : pos) {
        const std::string e = to.empty() ? Extension(f) : to;
        if (e != "tif" && e != "tiff") return Usage("--photometric and --bits set a TIFF's layout");
      }
    opt.Many = true;
    return intoFolder("", [&](const std::string& in, const std::string& out) { return Convert(in, out, opt); });
  }
  if (cmd == "render" && !outDir.empty())
    return intoFolder("png", [&](const std::string& in, const std::string& out) {
      return QXToolRender(in, out, page, zoom);
    });
  // These change one file in place with arguments that belong to it (a page
  // number, an image); a run over many is a shell loop or GNU parallel.
  if (cmd == "delete-page" && pos.size() == 2 && !json) return QXToolDeletePage(pos[0], pos[1]);
  if (cmd == "insert-page" && pos.size() == 3 && !json) return QXToolInsertPage(pos[0], pos[1], pos[2]);
  if (cmd == "delete-page" || cmd == "insert-page")
    return Usage((cmd + (cmd == "delete-page" ? " takes a file and a page" : " takes a file, an image and a page"))
                     .c_str());
  if (cmd == "import-dxf") {
    if (pos.size() != 3 || json) return Usage("import-dxf takes an image, a drawing and an output file");
    return QXToolImportDXF(pos[0], pos[1], pos[2], page, penColour.value_or(0xFFFFFF));
  }
  if (cmd == "render") {
    if (pos.size() != 2 || json) return Usage("render takes an input and an output file");
    return QXToolRender(pos[0], pos[1], page, zoom);
  }
  return Usage(("unknown command " + cmd).c_str());
}

int main(int argc, char** argv) {
  // Misuse inside the library (a file that vanished, say) ends as bad input.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qxtool: %s\n", e.what());
    return 1;
  }
}
