// The "all" stream: an int32 position, the view's layers stream, and the
// objects stream at that position. Loading reads both into scratch state
// and commits them together, so a damaged file changes neither the layers
// nor the objects.
#include "vect/all_stream.h"

#include <memory>
#include <mutex>

#include "bitmap/bitmap.h"
#include "core/qx_exception.h"
#include "io/file_formats.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "view/layers_io.h"
#include "vect/object_persistence.h"
#include "vect/objects_stream.h"
#include "vect/quorvex_vect.h"

namespace {

// Layers and objects read, not yet committed.
struct TParsedAll {
  TQXParsedLayers Layers;
  TQXVParsedObjects Objects;
};

// Reads both parts; false with the reason in `why`. Version errors of the
// layer records raise, as a layers load does.
bool ParseAll(qx::TQXStream& s, TQuorvexVect& owner, TParsedAll& out, std::string& why, bool decodeImages = true) {
  // The leading int32 is an absolute stream position, not an offset from start; it must lie past
  // itself and inside the stream.
  const int64_t start = s.Position();
  qx::TQXBinReader r(s);
  const int32_t objectsAt = r.I32();
  if (!r.ok() || objectsAt < start + 4 || objectsAt > s.Size()) {
    why = "the position of the objects does not lie in the data";
    return false;
  }
  TQXLayersReadOptions o;
  o.DecodeImages = decodeImages;
  // Unsupported or corrupted layer records throw rather than return false; ReadAllFile catches
  // them and hands them to Progress.Fail.
  if (!QXReadLayersStream(s, out.Layers, o)) {
    if (out.Layers.Error == TQXLayersError::Unsupported || out.Layers.Error == TQXLayersError::Corrupted)
      throw EQXException(out.Layers.Reason);
    why = out.Layers.Reason;
    return false;
  }
  // The objects are read from the stored position, wherever the layers stream happened to end.
  if (!s.Seek(objectsAt) || !TQXVObjectsLoader::Parse(s, owner, out.Objects)) {
    why = out.Objects.Reason.empty() ? std::string("the objects cannot be read") : "the objects: " + out.Objects.Reason;
    return false;
  }
  return true;
}

void CommitAll(TQuorvexVect& layer, TParsedAll& parsed) {
  layer.LockUpdate();
  layer.LayersCommitParsed(parsed.Layers, false);
  TQXVObjectsLoader::Commit(layer, parsed.Objects, false);
  layer.UnlockUpdate();
}

// Null when the link has no view or the view is not a vector layer.
TQuorvexVect* LayerOf(TQXIOViewLink* link) { return dynamic_cast<TQuorvexVect*>(QXViewOfLink(link)); }

bool ReadAllFile(TQXReadRequest& request) {
  try {
    TQuorvexVect* layer = LayerOf(request.View);
    // Without a vector layer, a temporary one receives the parse so the file can still be
    // flattened into the request's bitmap.
    std::unique_ptr<TQuorvexVect> temporary;
    if (!layer) temporary = std::make_unique<TQuorvexVect>();
    TQuorvexVect& target = layer ? *layer : *temporary;

    auto parsed = std::make_shared<TParsedAll>();
    std::string why;
    // A preview skips image decoding; only the header fields below are needed.
    if (!ParseAll(request.Stream, target, *parsed, why, !request.Preview)) {
      request.Progress.Fail(why);
      return false;
    }
    const TQXLayersHeader& h = parsed->Layers.Header;
    TIOParams& p = request.Params;
    p.QXN_Compression = h.Compression;
    p.QXN_LayerCount = h.Count;
    p.QXN_Version = h.Version;
    p.QXN_Description = h.Description;
    // The reported size is that of the largest layer.
    p.Width = p.OriginalWidth = h.MaxLayerWidth;
    p.Height = p.OriginalHeight = h.MaxLayerHeight;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    request.PageCount = 1;
    if (request.Preview) return true;

    if (layer) {
      // The first layer's decoded image becomes the request's bitmap only when the header says
      // layer 0 was written; otherwise the layer's current bitmap is assigned.
      TQXLayerRecord* first =
          !parsed->Layers.Records.empty() && h.Layer0Written ? &parsed->Layers.Records.front() : nullptr;
      if (first && first->LoadedImage) {
        first->LoadedImage->SwitchTo(request.Bitmap);
        first->LoadedImage.reset();
      } else {
        request.Bitmap.Assign(*layer->GetBitmap());
      }
      // Committing is deferred to OnCommit; the shared_ptr keeps the parse alive, and the link is
      // looked up again at commit time.
      request.OnCommit = [link = request.View, parsed] {
        // The layer may have gone while a worker read the file.
        if (TQuorvexVect* l = LayerOf(link)) CommitAll(*l, *parsed);
      };
      return true;
    }
    // With a temporary layer, everything is committed, merged into one image and moved out before
    // the temporary is destroyed.
    CommitAll(target, *parsed);
    target.LayersMergeAll(true);
    target.CopyObjectsToBack(true, true);
    target.GetBitmap()->SwitchTo(request.Bitmap);
    return true;
  } catch (const std::exception& e) {
    request.Progress.Fail(e.what());
    return false;
  }
}

bool WriteAllFile(TQXWriteRequest& request) {
  TQuorvexVect* layer = LayerOf(request.View);
  if (!layer) {
    request.Progress.Fail("layers and objects files are written from a vector layer");
    return false;
  }
  try {
    layer->SaveToStreamAll(request.Stream, kQXLayersZlibRaw);
    return true;
  } catch (const std::exception& e) {
    request.Progress.Fail(e.what());
    return false;
  }
}

bool TryAllFile(qx::TQXStream& stream) { return QXVIsAllStream(stream); }

}  // namespace

bool QXVIsAllStream(qx::TQXStream& s) {
  const int64_t start = s.Position();
  qx::TQXBinReader r(s);
  const int32_t objectsAt = r.I32();
  // Detection is stricter than ParseAll: the position must also leave room for a layers header,
  // and the start position is restored whatever the answer.
  bool ok = r.ok() && objectsAt >= start + 4 + kQXLayersHeaderSize && objectsAt <= s.Size() && QXIsLayersStream(s);
  if (ok) ok = s.Seek(objectsAt) && QXVIsObjectsStream(s);
  s.Seek(start);
  return ok;
}

void QXVRegisterAllFileFormat() {
  static std::once_flag once;
  // call_once lets layers constructed on several threads register only once; if ioALL is absent
  // from the list, nothing is registered.
  std::call_once(once, [] {
    if (TQXFileFormatInfo* f = QXFindFileFormat(ioALL)) {
      f->ReadFunction = &ReadAllFile;
      f->WriteFunction = &WriteAllFile;
      f->TryFunction = &TryAllFile;
    }
  });
}

void TQuorvexVect::SaveToStreamAll(qx::TQXStream& stream, int imageCompression) {
  const int64_t start = stream.Position();
  qx::TQXBinWriter w(stream);
  // A placeholder is patched once the layers' length is known: layers starting at 0 and ending at
  // 5000 store 5000 at offset 0, and the objects follow at 5000.
  w.I32(0);
  std::string why;
  if (!w.ok() || !LayersSaveToStream(stream, imageCompression, false, false, false, false, nullptr, &why))
    throw EQXException(why.empty() ? std::string("the layers could not be written") : why);
  const int64_t objectsAt = stream.Position();
  // The position must fit the int32 written at the start.
  if (objectsAt > INT32_MAX) throw EQXException("the layers take more than 2 GB, more than the stream can point past");
  stream.Seek(start);
  w.I32(int32_t(objectsAt));
  stream.Seek(objectsAt);
  if (!w.ok()) throw EQXException("the layers could not be written");
  SaveToStreamQXV(stream, -3);
}

bool TQuorvexVect::LoadFromStreamAll(qx::TQXStream& stream) {
  fObjectsError.clear();
  TParsedAll parsed;
  std::string why;
  if (!ParseAll(stream, *this, parsed, why)) {
    fObjectsError = why;
    return false;
  }
  CommitAll(*this, parsed);
  return true;
}

void TQuorvexVect::SaveToFileAll(const std::string& fileName, int imageCompression) {
  if (fileName.empty()) return;
  qx::TQXAtomicFileWriter out(fileName);
  if (!out.IsOpen()) throw EQXException("Cannot create file " + fileName);
  SaveToStreamAll(out.Stream(), imageCompression);
  if (!out.Commit()) throw EQXException("Cannot write file " + fileName);
}

bool TQuorvexVect::LoadFromFileAll(const std::string& fileName) {
  fObjectsError.clear();
  // An empty name fails with fObjectsError left empty.
  if (fileName.empty()) return false;
  bool ok = false;
  qx::TQXFileStream file;
  if (file.Open(fileName, qx::TQXFileMode::Read)) {
    ok = LoadFromStreamAll(file);
  } else {
    fObjectsError = "the file cannot be opened";
  }
  // The file name and type are recorded even when the load fails.
  IO().Params().FileName = fileName;
  IO().Params().FileType = ioALL;
  return ok;
}
