// The objects file (format 25) in the front end's format list. io cannot
// include the vector layer, so the layer fills in the entry's functions.
//
// Read into a layer's own front end, an objects file replaces the layer's
// objects, and the image becomes a white, fully transparent page as large
// as the objects reach. Read anywhere else, the objects are drawn onto a
// white page of that size, which becomes the image.
#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/qx_exception.h"
#include "io/file_formats.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "vect/all_stream.h"
#include "vect/object_persistence.h"
#include "vect/quorvex_vect.h"

namespace {

// An objects file whose objects reach further than this makes no page: the
// page would need memory no machine has (objects at 10^6 pixels would ask for
// terabytes).
constexpr int64_t kMaxPagePixels = int64_t(1) << 28;

std::mutex& LayersLock() {
  static std::mutex m;
  return m;
}
std::vector<TQuorvexVect*>& Layers() {
  static std::vector<TQuorvexVect*> v;
  return v;
}

// The layer a front end serving `view` belongs to, if it is one.
TQuorvexVect* LayerOf(TQXIOViewLink* view) {
  if (!view) return nullptr;
  std::lock_guard<std::mutex> l(LayersLock());
  for (TQuorvexVect* v : Layers())
    if (v->HasIO() && v->IO().GetAttachedQuorvex() == view) return v;
  return nullptr;
}

bool ReadObjectsFile(TQXReadRequest& request) {
  try {
    TQuorvexVect* layer = LayerOf(request.View);
    std::unique_ptr<TQuorvexVect> temporary;
    if (!layer) temporary = std::make_unique<TQuorvexVect>();
    TQuorvexVect& target = layer ? *layer : *temporary;

    auto parsed = std::make_shared<TQXVParsedObjects>();
    if (!TQXVObjectsLoader::Parse(request.Stream, target, *parsed)) {
      request.Progress.Fail(parsed->Reason);
      return false;
    }
    const qx::TRect ext = TQXVObjectsLoader::Extents(*parsed);
    const int64_t w = ext.Right, h = ext.Bottom;
    if (w * h > kMaxPagePixels) {
      request.Progress.Fail("the objects reach " + std::to_string(w) + " x " + std::to_string(h) +
                            " pixels, more than a page may have");
      return false;
    }
    request.Params.Width = int(w);
    request.Params.Height = int(h);
    request.Params.BitsPerSample = 8;
    request.Params.SamplesPerPixel = 3;
    request.PageCount = 1;
    if (request.Preview) return true;

    TQXBitmap& page = request.Bitmap;
    if (layer) {
      if (w > 0 && h > 0) {
        if (!page.Allocate(int(w), int(h), clWhite, 0)) {
          request.Progress.Fail("the page exceeds the memory limit");
          return false;
        }
      }
      // The objects go into the layer when the page does, on the
      // user-interface thread.
      request.OnCommit = [layer, parsed] { TQXVObjectsLoader::Commit(*layer, *parsed, false); };
      return true;
    }
    TQXVObjectsLoader::Commit(target, *parsed, false);
    if (w > 0 && h > 0) {
      TQXBitmap& image = *target.GetBitmap();
      if (!image.Allocate(int(w), int(h), clWhite)) {
        request.Progress.Fail("the page exceeds the memory limit");
        return false;
      }
      target.CopyObjectsToBack(true, true);
      image.SwitchTo(page);
    }
    return true;
  } catch (const std::exception& e) {
    request.Progress.Fail(e.what());
    return false;
  }
}

bool WriteObjectsFile(TQXWriteRequest& request) {
  TQuorvexVect* layer = LayerOf(request.View);
  if (!layer) {
    request.Progress.Fail("objects files are written from a vector layer");
    return false;
  }
  try {
    layer->SaveToStreamQXV(request.Stream, -3);
    return true;
  } catch (const std::exception& e) {
    request.Progress.Fail(e.what());
    return false;
  }
}

bool TryObjectsFile(qx::TQXStream& stream) { return QXVIsObjectsStream(stream); }

}  // namespace

void QXVRegisterObjectsFileFormat() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (TQXFileFormatInfo* f = QXFindFileFormat(ioQXV)) {
      f->ReadFunction = &ReadObjectsFile;
      f->WriteFunction = &WriteObjectsFile;
      f->TryFunction = &TryObjectsFile;
    }
  });
}

void QXVAddLayer(TQuorvexVect* layer) {
  QXVRegisterObjectsFileFormat();
  QXVRegisterAllFileFormat();
  std::lock_guard<std::mutex> l(LayersLock());
  Layers().push_back(layer);
}

void QXVRemoveLayer(TQuorvexVect* layer) {
  std::lock_guard<std::mutex> l(LayersLock());
  auto& v = Layers();
  v.erase(std::remove(v.begin(), v.end(), layer), v.end());
}
