// qxtool-render PAGE ZOOM IN OUT [IN OUT]...: the part of `qxtool render`
// that needs Qt.
//
// It builds the vector layer in a window-less host whose client area is the
// zoomed image, opens IN as the program opens a file, and composes one frame
// with PaintToEx, the very call the window's paint makes; so what it writes
// is what the view shows at that zoom scrolled to the top-left corner.
//
// Qt runs on its offscreen platform unless QT_QPA_PLATFORM names another, and
// the font resolution is 96 dots per inch unless QT_FONT_DPI says otherwise:
// text objects then come out the same on every machine with the same fonts,
// display or none. Exit codes are qxtool's.
#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/qx_exception.h"
#include "io/progress.h"
#include "core/stream.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_tags_reader.h"
#include "tools/qxtool_render.h"
#include "vect/all_stream.h"
#include "vect/objects_stream.h"
#include "vect/quorvex_vect.h"
#include "view/view_host.h"

namespace {

// Frames larger than this are refused before anything is allocated: 2^29
// pixels are 1.5 GB of 24-bit rows, and the view's image is held as well.
constexpr int64_t kMaxFramePixels = int64_t(1) << 29;

int CannotRead(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "qxtool: cannot read %s: %s\n", file.c_str(), why.c_str());
  return 1;
}

int CannotRender(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "qxtool: cannot render %s: %s\n", file.c_str(), why.c_str());
  return 1;
}

int CannotWrite(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "qxtool: cannot write %s: %s\n", file.c_str(), why.c_str());
  return 1;
}

// A file of one page asked for another.
std::string NoSuchPage(int page) {
  return "page " + std::to_string(page) + " does not exist (the file has 1 page)";
}

// Qt's own notes (a missing runtime folder, a font substituted) are not the
// user's business on a command line; what Qt calls critical is.
void QtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "qxtool: %s\n", text.toLocal8Bit().constData());
}

enum class TInputKind { Tiff, All, ObjectsOnly, Other };

TInputKind KindOf(const std::string& file) {
  if (TQXTIFTagsReader::CreateFromFile(file, 0)) return TInputKind::Tiff;
  qx::TQXFileStream s;
  if (!s.Open(file, qx::TQXFileMode::Read)) return TInputKind::Other;
  if (QXVIsAllStream(s)) return TInputKind::All;
  s.Seek(0);
  if (QXVIsObjectsStream(s)) return TInputKind::ObjectsOnly;
  return TInputKind::Other;
}

// Why `in` cannot be opened at all, told before Qt starts; "" when it can.
std::string Unreadable(const std::string& in) {
  std::error_code ec;
  const auto status = std::filesystem::status(in, ec);
  if (!std::filesystem::exists(status)) return "the file does not exist";
  if (std::filesystem::is_directory(status)) return "it is a folder, not a file";
  if (std::FILE* f = std::fopen(in.c_str(), "rb")) std::fclose(f);
  else return QXSystemReason(errno);
  return "";
}

// Opens `in` into the layer as the program's Open does; "" or the reason.
std::string Open(TQuorvexVect& v, const std::string& in, int page) {
  TQuorvexIO& io = v.IO();
  const auto failed = [&io](const std::string& otherwise) {
    const std::string why = io.LastError().empty() ? otherwise : io.LastError();
    // A picture decoded only in part would be taken for the whole one.
    return io.LastLoadDamaged() ? "the picture is damaged: " + why : why;
  };
  switch (KindOf(in)) {
    case TInputKind::Tiff:
      io.Params().TIFF_ImageIndex = page;
      if (io.LoadFromFileTIFF(in) < 0) return failed("the image cannot be read");
      if (!v.LoadObjectsFromTIFF(in, page)) return "the objects: " + v.GetObjectsError();
      return "";
    case TInputKind::All:
      if (page != 0) return NoSuchPage(page);
      if (!v.LoadFromFileAll(in)) return v.GetObjectsError().empty() ? "it cannot be read" : v.GetObjectsError();
      return "";
    case TInputKind::ObjectsOnly:
      return "it holds objects but no image to draw them on";
    case TInputKind::Other:
      if (page != 0) return NoSuchPage(page);
      if (!io.LoadFromFile(in)) return failed("not an image qxtool reads");
      return "";
  }
  return "";
}

int Render(const std::string& in, const std::string& out, int page, double zoom) {
  const int format = QXToolRenderFormat(out);
  // The host goes last: the layer detaches from it when it is destroyed.
  TQXOffscreenHost host(1, 1, 0, 17);
  TQuorvexVect v;
  host.Attach(&v);
  v.SetHost(&host);
  v.SetScrollBars(ssNone);
  struct TDetach {
    TQuorvexVect& v;
    ~TDetach() { v.SetHost(nullptr); }
  } detach{v};

  if (const std::string why = Open(v, in, page); !why.empty()) return CannotRead(in, why);

  v.SetZoom(zoom);
  if (v.GetZoomX() != zoom || v.GetZoomY() != zoom)
    return CannotRender(in, "a zoom of " + std::to_string(zoom) + " % makes the image larger than the view shows");
  const int w = v.GetZoomedWidth(), h = v.GetZoomedHeight();
  if (w <= 0 || h <= 0) return CannotRender(in, "at this zoom the image has no pixel left");
  if (int64_t(w) * h > kMaxFramePixels)
    return CannotRender(in, "at this zoom the image would be " + std::to_string(w) + " x " + std::to_string(h) +
                              " pixels, more than render draws (" + std::to_string(kMaxFramePixels) + ")");
  // The client area is the zoomed image: nothing of the background shows
  // around it, and the frame is the image at this zoom from its corner.
  host.SetBounds(w, h);
  v.Update();

  // The frame is born where the canvas draws, as the view's back buffer is:
  // a bitmap in plain memory would be copied there whole on the first object.
  TQXBitmap frame;
  frame.SetLocation(qxTBitmap);
  if (!frame.Allocate(w, h, qx24RGB)) return CannotRender(in, frame.GetAllocateError());
  v.PaintToEx(frame, nullptr, true, true);

  TQuorvexIO writer(&frame);
  TIOParams& p = writer.Params();
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  // The library's save fills an unnamed file and names it only when whole:
  // many renders into one folder, or one killed half way, leave no partial
  // output and no temporary behind.
  try {
    if (!writer.SaveToFile(out, format))
      return CannotWrite(out, writer.LastError().empty() ? "the output could not be written" : writer.LastError());
  } catch (const std::exception& e) {
    // A file that cannot be created is thrown, as for convert.
    return CannotWrite(out, writer.LastError().empty() ? QXReasonOf(e.what()) : writer.LastError());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0) {
    std::fputs("Usage: qxtool-render PAGE ZOOM IN OUT [IN OUT]... (run through `qxtool render`)\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const long page = std::strtol(argv[1], &end, 10);
  if (!end || *end || page < 0 || page > 1000000) {
    std::fputs("qxtool: --page needs a page number from 0\n", stderr);
    return 2;
  }
  const double zoom = std::strtod(argv[2], &end);
  if (!end || *end || !std::isfinite(zoom) || zoom <= 0) {
    std::fputs("qxtool: --zoom needs a percentage above 0\n", stderr);
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> jobs;
  for (int i = 3; i + 1 < argc; i += 2) {
    jobs.emplace_back(argv[i], argv[i + 1]);
    if (QXToolRenderFormat(argv[i + 1]) == 0) {
      std::fprintf(stderr, "qxtool: unknown output extension: %s (render writes .png, .tif, .jpg)\n", argv[i + 1]);
      return 2;
    }
  }
  // Files that cannot even be opened are told without starting Qt.
  int result = 0;
  std::vector<std::pair<std::string, std::string>> readable;
  for (const auto& [in, out] : jobs) {
    if (const std::string why = Unreadable(in); !why.empty()) result = CannotRead(in, why);
    else readable.emplace_back(in, out);
  }
  if (readable.empty()) return result;

  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_FONT_DPI", "96", 0);
  qInstallMessageHandler(QtMessage);
  int qargc = 1;
  char* qargv[] = {argv[0], nullptr};
  QApplication app(qargc, qargv);
  // One Qt start serves every file; each file gets a layer of its own.
  for (const auto& [in, out] : readable) {
    int r = 1;
    try {
      r = Render(in, out, int(page), zoom);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qxtool: cannot render %s: %s\n", in.c_str(), QXReasonOf(e.what()).c_str());
    }
    result = std::max(result, r);
  }
  return result;
}
