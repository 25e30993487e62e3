#include "tools/qxtool_pages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/stream.h"
#include "io/format_detect.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/quorvex_io.h"
#include "tools/qxtool_batch.h"
#include "tools/qxtool_json.h"

namespace {

int Fail(const std::string& what, const std::string& file, const std::string& why) {
  return QXToolCannot(what, file, why);
}

bool PageNumber(const std::string& text, int& page) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || !end || *end || v < 0 || v > 1000000) return false;
  page = static_cast<int>(v);
  return true;
}

int BadPage(const std::string& text) {
  std::fprintf(stderr, "qxtool: %s is not a page number (pages count from 0)\n", text.c_str());
  return 2;
}

// The system's reason when a file cannot be opened, else empty.
std::string Unopenable(const std::string& file) {
  qx::TQXFileStream f;
  if (f.Open(file, qx::TQXFileMode::Read)) return std::string();
  return QXSystemReason(errno);
}

}  // namespace

std::string QXToolFormatName(const std::string& file) {
  const int code = FindFileFormat(file, qxffContent);
  if (code == 0) return "unknown";
  const TQXFileFormatInfo* f = QXFindFileFormat(code);
  return (f ? f->FullName : std::string("format")) + " (code " + std::to_string(code) + ")";
}

int QXToolPages(const std::string& file, bool named, bool json) {
  const std::string why = Unopenable(file);
  if (!why.empty()) return Fail("read", file, why);
  TQuorvexIO io;
  const int pages = io.CountTIFFPages(file);
  if (pages <= 0) return Fail("read", file, "not a TIFF file");
  if (json) std::printf("{\"file\": %s, \"pages\": %d}\n", QXToolJson(file).c_str(), pages);
  else if (named) std::printf("%s: %d\n", file.c_str(), pages);
  else std::printf("%d\n", pages);
  return 0;
}

int QXToolDeletePage(const std::string& file, const std::string& pageText) {
  int page = 0;
  if (!PageNumber(pageText, page)) return BadPage(pageText);
  const std::string why = Unopenable(file);
  if (!why.empty()) return Fail("read", file, why);
  TQuorvexIO io;
  const int pages = io.CountTIFFPages(file);
  // Removing a page that is not there would only compact the file: a
  // command-line user asked for a page, so say it does not exist.
  if (pages > 0 && page >= pages)
    return Fail("remove page " + std::to_string(page) + " of", file,
                "the file has " + std::to_string(pages) + " page" + (pages == 1 ? "" : "s"));
  const int left = io.DeleteTIFFImage(file, page);
  if (left <= 0) return Fail("remove page " + std::to_string(page) + " of", file, io.LastError());
  std::printf("%d\n", left);
  return 0;
}

int QXToolInsertPage(const std::string& file, const std::string& image, const std::string& pageText) {
  int page = 0;
  if (!PageNumber(pageText, page)) return BadPage(pageText);
  for (const std::string* f : {&file, &image}) {
    const std::string why = Unopenable(*f);
    if (!why.empty()) return Fail("read", *f, why);
  }
  TQuorvexIO io;
  // The image keeps its own layout and the parameters it was read with, as
  // convert writes a page.
  io.Params().NativePixelFormat = true;
  if (!io.LoadFromFile(image, false)) {
    if (!io.LoadFromFileAuto(image))
      return Fail("read", image, io.LastError().empty() ? "unknown format" : io.LastError());
  }
  if (io.Params().FileType != ioTIFF) {
    // A JPEG goes in as a JPEG-compressed page; other formats as the TIFF
    // writer's default for their layout.
    io.Params().TIFF_Compression = io.Params().FileType == ioJPEG ? TIOTIFFCompression::ioTIFF_JPEG
                                                                  : TIOTIFFCompression::ioTIFF_UNCOMPRESSED;
  }
  io.Params().TIFF_ImageIndex = page;
  const int pages = io.InsertToFileTIFF(file);
  if (pages <= 0) return Fail("insert a page into", file, io.LastError());
  std::printf("%d\n", pages);
  return 0;
}
