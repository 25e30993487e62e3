// qxtool: reads and converts images with the library's own readers and
// writers.
//
//   qxtool info FILE [--json]
//   qxtool convert IN OUT [--page N]
//   qxtool objects FILE [--page N] [--json]
//
// Exit codes: 0 done, 1 the input could not be read or the output written,
// 2 a usage error.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/stream.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_tags_reader.h"
#include "tools/qxtool_objects.h"
#include "bitmap/bitmap.h"

namespace {

const char* kUsage =
    "Usage:\n"
    "  qxtool info FILE [--json]          describe every page of a TIFF (or a PNG/JPEG file)\n"
    "  qxtool convert IN OUT [--page N] [--compression NAME]\n"
    "                                     decode IN and write OUT; the format follows OUT's\n"
    "                                     extension (.tif/.tiff, .png, .jpg/.jpeg); NAME sets\n"
    "                                     a TIFF's compression: none, lzw, packbits, deflate,\n"
    "                                     jpeg, ccitt, g3, g3-2d, g4 (1-bit only; else none)\n"
    "  qxtool objects FILE [--page N] [--json]\n"
    "                                     list the vector objects a TIFF page (or an\n"
    "                                     objects file) carries, with their two texts\n"
    "  qxtool --help                      this text\n"
    "Exit codes: 0 ok, 1 bad input or failed output, 2 usage error.\n";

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

std::string JsonString(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

// Shows a bar on standard error while a long load runs, only on a terminal.
struct TProgressBar {
  bool On = isatty(STDERR_FILENO) != 0;
  int Last = -1;
  void operator()(int per) {
    if (!On || per == Last) return;
    Last = per;
    const int w = 40, fill = std::clamp(per, 0, 100) * w / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", fill, "########################################", w - fill, "", per);
    std::fflush(stderr);
  }
  void Done() {
    if (On && Last >= 0) std::fputs("\r\033[K", stderr);
  }
};

struct TPageInfo {
  int Width = 0, Height = 0, Bits = 0, Samples = 0, Compression = 1, Photometric = 2, Planar = 1;
  int TileWidth = 0, TileLength = 0;
  double DpiX = 0, DpiY = 0;
  int Unit = 2;
  std::vector<uint16_t> Tags;
};

int Info(const std::string& file, bool json) {
  qx::TQXFileStream probe;
  if (!probe.Open(file, qx::TQXFileMode::Read)) {
    std::fprintf(stderr, "qxtool: cannot open %s\n", file.c_str());
    return 1;
  }
  probe.Close();
  auto first = TQXTIFTagsReader::CreateFromFile(file, 0);
  if (!first) {
    // Not a TIFF: the generic loader tells the size at least.
    TQuorvexIO io;
    if (!io.LoadFromFile(file)) {
      std::fprintf(stderr, "qxtool: %s: not an image this program reads\n", file.c_str());
      return 1;
    }
    TQXBitmap* b = io.GetQXBitmap();
    if (json)
      std::printf("{\"file\": %s, \"pages\": 1, \"width\": %d, \"height\": %d}\n", JsonString(file).c_str(),
                  b->GetWidth(), b->GetHeight());
    else
      std::printf("%s: 1 page\n  size %d x %d\n", file.c_str(), b->GetWidth(), b->GetHeight());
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
    std::printf("{\"file\": %s, \"pages\": [", JsonString(file).c_str());
    for (size_t i = 0; i < info.size(); ++i) {
      const TPageInfo& p = info[i];
      std::printf("%s\n  {\"width\": %d, \"height\": %d, \"bits_per_sample\": %d, \"samples_per_pixel\": %d, "
                  "\"compression\": %d, \"compression_name\": %s, \"photometric\": %d, \"photometric_name\": %s, "
                  "\"planar\": %d, \"tile_width\": %d, \"tile_length\": %d, \"x_resolution\": %g, "
                  "\"y_resolution\": %g, \"resolution_unit\": %d, \"tags\": [",
                  i ? "," : "", p.Width, p.Height, p.Bits, p.Samples, p.Compression,
                  JsonString(CompressionName(p.Compression)).c_str(), p.Photometric,
                  JsonString(PhotometricName(p.Photometric)).c_str(), p.Planar, p.TileWidth, p.TileLength, p.DpiX,
                  p.DpiY, p.Unit);
      for (size_t t = 0; t < p.Tags.size(); ++t) std::printf("%s%u", t ? ", " : "", p.Tags[t]);
      std::printf("]}");
    }
    std::printf("\n]}\n");
    return 0;
  }
  std::printf("%s: %d page%s\n", file.c_str(), pages, pages == 1 ? "" : "s");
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

int Convert(const std::string& in, const std::string& out, int page,
            std::optional<TIOTIFFCompression> compression) {
  const std::string ext = Extension(out);
  int format = 0;
  if (ext == "png") format = ioPNG;
  else if (ext == "jpg" || ext == "jpeg") format = ioJPEG;
  else if (ext == "tif" || ext == "tiff") format = ioTIFF;
  else {
    return Usage(("unknown output extension: " + out).c_str());
  }
  TQuorvexIO io;
  TProgressBar bar;
  io.OnProgress = [&bar](void*, int per) { bar(per); };
  io.Params().TIFF_ImageIndex = page;
  const bool isTiff = TQXTIFTagsReader::CreateFromFile(in, 0) != nullptr;
  bool ok;
  if (isTiff) {
    ok = io.LoadFromFileTIFF(in) >= 0;
  } else {
    ok = page == 0 && io.LoadFromFile(in);
  }
  bar.Done();
  if (!ok) {
    std::fprintf(stderr, "qxtool: cannot read %s%s\n", in.c_str(),
                 isTiff ? (" (page " + std::to_string(page) + ")").c_str() : "");
    return 1;
  }
  // The writers take their depth and samples from the parameters, which
  // still describe the input file: describe the decoded bitmap instead.
  TQXBitmap& bmp = *io.GetQXBitmap();
  switch (bmp.GetPixelFormat()) {
    case qx32f: case qxCMYK: case qxCIELab: case qx32RGB: bmp.SetPixelFormat(qx24RGB); break;
    default: break;
  }
  TIOParams& p = io.Params();
  switch (bmp.GetPixelFormat()) {
    case qx1g: p.BitsPerSample = 1; p.SamplesPerPixel = 1; break;
    case qx8g: case qx8p: p.BitsPerSample = 8; p.SamplesPerPixel = 1; break;
    case qx16g: p.BitsPerSample = 16; p.SamplesPerPixel = 1; break;
    case qx48RGB: p.BitsPerSample = 16; p.SamplesPerPixel = 3; break;
    default: p.BitsPerSample = 8; p.SamplesPerPixel = 3; break;
  }
  if (compression) p.TIFF_Compression = *compression;
  if (!io.SaveToFile(out, format)) {
    std::fprintf(stderr, "qxtool: cannot write %s\n", out.c_str());
    return 1;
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
  bool json = false;
  int page = 0;
  std::optional<TIOTIFFCompression> compression;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--page") {
      if (i + 1 >= args.size()) return Usage("--page needs a number");
      char* end = nullptr;
      const long v = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end || v < 0 || v > 1000000) return Usage("--page needs a page number from 0");
      page = static_cast<int>(v);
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
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return Usage(("unknown option " + args[i]).c_str());
    } else {
      pos.push_back(args[i]);
    }
  }
  if (cmd == "info") {
    if (pos.size() != 1) return Usage("info takes one file");
    return Info(pos[0], json);
  }
  if (cmd == "convert") {
    if (pos.size() != 2) return Usage("convert takes an input and an output file");
    if (json) return Usage("--json belongs to info and objects");
    return Convert(pos[0], pos[1], page, compression);
  }
  if (cmd == "objects") {
    if (pos.size() != 1) return Usage("objects takes one file");
    return QXToolObjects(pos[0], page, json);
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
