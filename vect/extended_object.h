// TQXExtendedObject: the base class of plug-in objects (kind qxkEXTENDED),
// and the process-wide registry that creates them by class name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/stream.h"
#include "core/input_types.h"
#include "platform/logfont.h"

class TQuorvexVect;
class TQXBitmap;
struct TQXVObject;
namespace qx {
class TQXCanvas;
}

using qx::TMouseButton;
using qx::TShiftState;

class TQXExtendedObject {
 public:
  explicit TQXExtendedObject(TQuorvexVect* parent);
  virtual ~TQXExtendedObject();
  TQXExtendedObject(const TQXExtendedObject&) = delete;
  TQXExtendedObject& operator=(const TQXExtendedObject&) = delete;

  TQuorvexVect* GetParent() const { return fParent; }
  int32_t GetHOBJ() const { return fHOBJ; }
  bool GetMouseOver() const { return fMouseOver; }
  // The record this plug-in belongs to (null until the layer attaches it).
  TQXVObject* GetObject() const { return fObject; }

  virtual void Initialize() {}
  virtual void Finalize() {}
  virtual void Instance(int32_t assignedHOBJ) { fHOBJ = assignedHOBJ; }
  virtual void SaveToStream(qx::TQXStream& /*stream*/) {}
  virtual bool LoadFromStream(qx::TQXStream& /*stream*/) { return true; }
  // A new instance of the same class with the same parent, initialised.
  virtual std::unique_ptr<TQXExtendedObject> Clone();
  virtual void MouseDown(TMouseButton /*button*/, TShiftState /*shift*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void MouseUp(TMouseButton /*button*/, TShiftState /*shift*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void MouseMove(TShiftState /*shift*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void MouseEnter() { fMouseOver = true; }
  virtual void MouseLeave() { fMouseOver = false; }
  virtual void KeyDown(uint16_t /*charCode*/, TShiftState /*shift*/) {}
  virtual void Draw(TQXBitmap& /*bitmap*/, int32_t /*x1*/, int32_t /*y1*/, int32_t /*x2*/,
                    int32_t /*y2*/, bool /*isAlpha*/, double /*zoomX*/, double /*zoomY*/) {}

  // Asks the layer to repaint the object.
  void Repaint();
  // Puts a font made from the record's description (with this height and the
  // record's quality) on the canvas, and the pen colour as the font colour.
  void CreateFont(qx::TQXCanvas& canvas, int32_t height);
  // Puts back the font that CreateFont replaced.
  void DestroyFont(qx::TQXCanvas& canvas);

  // The registered class name this instance was created under ("" for the base).
  const std::string& GetClassName() const { return fClassName; }

 private:
  friend class TQuorvexVect;
  friend struct TQXVObjectsLoader;  // a loaded plug-in joins its record
  friend std::unique_ptr<TQXExtendedObject> QXCreateExtendedObject(const std::string&, TQuorvexVect*);

  TQuorvexVect* fParent;
  TQXVObject* fObject = nullptr;
  int32_t fHOBJ = -1;
  bool fMouseOver = false;
  std::string fClassName;
  // The canvas font before CreateFont (the platform's stand-in for hfont/hpred).
  std::unique_ptr<qx::LogFont> fSavedFont;
  uint32_t fSavedFontColor = 0;
};

using TQXExtendedObjectFactory = std::function<std::unique_ptr<TQXExtendedObject>(TQuorvexVect* parent)>;

// Registers (or replaces) a class under an 8-bit name; an empty factory
// removes the name.
void QXRegisterExtendedObject(const std::string& className, TQXExtendedObjectFactory factory);
// A new, initialised instance of the named class, or null when the name is
// not registered.
std::unique_ptr<TQXExtendedObject> QXCreateExtendedObject(const std::string& className,
                                                          TQuorvexVect* parent);
