/*
 * Keeps a process-wide map from class names to factories and builds plug-in objects from it, plus
 * the base object's clone, repaint and font handling. QXRegisterExtendedObject fills or empties
 * the map under its mutex, and QXCreateExtendedObject runs the looked-up factory, then stamps the
 * class name and calls Initialize. CreateFont saves the canvas font and colour before setting the
 * record's font, and DestroyFont puts them back, so the two calls must come in pairs.
 */
#include "vect/extended_object.h"

#include <map>
#include <mutex>

#include "platform/canvas.h"
#include "vect/quorvex_vect.h"

namespace {

struct TRegistry {
  std::mutex lock;
  std::map<std::string, TQXExtendedObjectFactory> classes;
};

// A function-local static, so the registry is built on first use, whichever file registers first.
TRegistry& Registry() {
  static TRegistry r;
  return r;
}

// Any quality without its own case, qxfqDefault included, gives DEFAULT_QUALITY.
uint8_t QualityByte(TQXFontQuality q) {
  switch (q) {
    case qxfqAntialiased: return qx::ANTIALIASED_QUALITY;
    case qxfqClearType: return qx::CLEARTYPE_QUALITY;
    case qxfqClearTypeNatural: return qx::CLEARTYPE_NATURAL_QUALITY;
    case qxfqDraft: return qx::DRAFT_QUALITY;
    case qxfqNonAntialiased: return qx::NONANTIALIASED_QUALITY;
    case qxfqProof: return qx::PROOF_QUALITY;
    case qxfqDefault: break;
  }
  return qx::DEFAULT_QUALITY;
}

qx::LogFont ToPlatformFont(const TLogFont& f) {
  qx::LogFont p;
  p.lfHeight = f.lfHeight;
  p.lfWidth = f.lfWidth;
  p.lfEscapement = f.lfEscapement;
  p.lfOrientation = f.lfOrientation;
  p.lfWeight = f.lfWeight;
  p.lfItalic = f.lfItalic;
  p.lfUnderline = f.lfUnderline;
  p.lfStrikeOut = f.lfStrikeOut;
  p.lfCharSet = f.lfCharSet;
  p.lfOutPrecision = f.lfOutPrecision;
  p.lfClipPrecision = f.lfClipPrecision;
  p.lfQuality = f.lfQuality;
  p.lfPitchAndFamily = f.lfPitchAndFamily;
  for (size_t i = 0; i < qx::LogFont::kFaceLen; ++i) p.lfFaceName[i] = f.lfFaceName[i];
  return p;
}

}  // namespace

TQXExtendedObject::TQXExtendedObject(TQuorvexVect* parent) : fParent(parent) {}
TQXExtendedObject::~TQXExtendedObject() = default;

// The copy has no record, handle or other state of this one; an unregistered or empty class name
// yields an initialised base object instead of null.
std::unique_ptr<TQXExtendedObject> TQXExtendedObject::Clone() {
  std::unique_ptr<TQXExtendedObject> c;
  if (!fClassName.empty()) c = QXCreateExtendedObject(fClassName, fParent);
  if (!c) {
    c = std::make_unique<TQXExtendedObject>(fParent);
    c->Initialize();
  }
  return c;
}

void TQXExtendedObject::Repaint() {
  // The view repaints as a whole until it can invalidate a rectangle.
  if (fParent) fParent->Update();
}

void TQXExtendedObject::CreateFont(qx::TQXCanvas& canvas, int32_t height) {
  if (!fObject) return;
  // A second CreateFont before DestroyFont overwrites this with the font the first call set.
  fSavedFont = std::make_unique<qx::LogFont>(canvas.Font());
  fSavedFontColor = canvas.FontColor();
  qx::LogFont f = fObject->LogFont ? ToPlatformFont(*fObject->LogFont) : canvas.Font();
  f.lfHeight = height;
  f.lfQuality = QualityByte(fObject->FontQuality);
  canvas.SetFont(f);
  canvas.SetFontColor(fObject->PenColor);
}

void TQXExtendedObject::DestroyFont(qx::TQXCanvas& canvas) {
  // Without a saved font, for example after CreateFont returned on a null record, the canvas is
  // left as it is.
  if (!fSavedFont) return;
  canvas.SetFont(*fSavedFont);
  canvas.SetFontColor(fSavedFontColor);
  fSavedFont.reset();
}

void QXRegisterExtendedObject(const std::string& className, TQXExtendedObjectFactory factory) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  if (factory) r.classes[className] = std::move(factory);
  else r.classes.erase(className);
}

std::unique_ptr<TQXExtendedObject> QXCreateExtendedObject(const std::string& className, TQuorvexVect* parent) {
  TQXExtendedObjectFactory factory;
  {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.classes.find(className);
    if (it == r.classes.end()) return nullptr;
    // The factory is copied out so it runs outside the lock; a factory that registers or creates
    // classes would otherwise deadlock on the non-recursive mutex.
    factory = it->second;
  }
  std::unique_ptr<TQXExtendedObject> obj = factory(parent);
  if (!obj) return nullptr;
  obj->fClassName = className;
  obj->Initialize();
  return obj;
}
