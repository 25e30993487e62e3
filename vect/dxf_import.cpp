// DXF import onto the vector layer: the drawing is read whole by the reader
// (vect/dxf_reader.cpp), then its entities become objects from the template.
#include "bitmap/bitmap.h"
#include "vect/dxf_reader.h"
#include "vect/quorvex_vect.h"

bool TQuorvexVect::ImportDXF(const std::string& fileName) {
  TQXDXFDrawing drawing;
  std::string reason;
  // The layer repaints once at the end, whatever the outcome.
  struct TUpdateLock {
    TQuorvexVect& v;
    explicit TUpdateLock(TQuorvexVect& view) : v(view) { v.LockUpdate(); }
    ~TUpdateLock() { v.UnlockUpdate(); }
  } lock(*this);
  // A drawing that fails part way keeps the entities read before the bad
  // value: they are added and the import still answers false, so a caller
  // who imported a long drawing with one damaged entity loses only its tail.
  const bool whole = QXReadDXFFile(fileName, drawing, reason);
  if (whole)
    fObjectsError.clear();
  else
    fObjectsError = fileName + ": " + reason;

  TQXBitmap* image = GetQXBitmap();
  const int32_t w = image ? image->GetWidth() : 0, h = image ? image->GetHeight() : 0;
  const TQXDXFPlacement place = QXDXFPlace(drawing, w, h);

  // The template's colours, styles, layer and the rest, with the drawing
  // fields of a plain outline forced.
  TQXVObject rec;
  static_cast<TQXVObjectFields&>(rec) = static_cast<const TQXVObjectFields&>(fNewObj);
  rec.softShadow.Assign(fNewObj.softShadow);
  rec.Name = fNewObj.Name;
  rec.UserData = nullptr;
  rec.UserDataLength = 0;
  rec.BitmapIdx = -1;
  rec.BeginShape = rec.EndShape = qxsNone;
  rec.ShapeWidth = 10;
  rec.ShapeHeight = 20;
  rec.PenWidth = 1;
  rec.LabelPosition = qxlEnd;
  rec.LabelBorder = qxlRectangle;
  rec.DrawnLabelBox = qx::TRect{};

  for (const TQXDXFEntity& e : drawing.Entities) {
    const TQXDXFShape s = QXDXFShape(e, place);
    rec.a1 = fNewObj.a1;  // an arc before must not leave its angles behind
    rec.a2 = fNewObj.a2;
    switch (s.Kind) {
      case TQXDXFEntityKind::Line: rec.Kind = qxkLINE; break;
      case TQXDXFEntityKind::Circle: rec.Kind = qxkELLIPSE; break;
      case TQXDXFEntityKind::Arc:
        rec.Kind = qxkARC;
        rec.a1 = s.a1;
        rec.a2 = s.a2;
        break;
    }
    rec.x1 = s.x1;
    rec.y1 = s.y1;
    rec.x2 = s.x2;
    rec.y2 = s.y2;
    AddObjectFrom(rec);
  }
  return whole;
}
