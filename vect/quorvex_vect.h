// TQuorvexVect: the vector layer. A view that keeps, over its image, a store
// of vector objects.
//
// Objects are named by handles: the index of the record in the object heap,
// stable for the object's life. Special handles:
//   -1  the template for new objects (setters on it never repaint)
//   -2  the most recently added object (the last heap record)
//   -3  all objects, -4 nothing: no record; accessors reject them
//   -9  every selected object, where an operation says so
// A removed object leaves a dead slot behind (unless it was the last one,
// whose handle the next add gives out again); every accessor rejects dead
// handles with EQXException("Invalid object index").
//
// Records never move once added, so a reference to a record stays valid
// across later adds (until the object is removed).
//
// Drawing order: GetObjFromIndex(0) is the bottom object, the last index the
// topmost.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/logfont.h"
#include "core/stream.h"
#include "io/metadata_holders.h"
#include "vect/bitmap_pool.h"
#include "core/input_types.h"
#include "vect/extended_object.h"
#include "vect/interaction_cache.h"
#include "vect/measure.h"
#include "vect/object_heap.h"
#include "vect/object_render.h"
#include "vect/object_placement.h"
#include "vect/object_selection.h"
#include "vect/text_object.h"
#include "vect/vect_object.h"
#include "view/quorvex_view.h"

class TQuorvexVect;
class TQXMemoEditor;
class TQXTextControl;
struct TQXVTextEditState;
struct TQXVUndoState;
struct TQXVUndoSnapshot;
struct TQXVEncodedImage;
class TQXVBandPool;
namespace qx {
class TQXLineEdit;
}

using TQXVNotifyEvent = std::function<void(TQuorvexVect* sender)>;
using TQXVObjectEvent = std::function<void(TQuorvexVect* sender, int32_t hobj)>;
using TQXVDragLenEndEvent = std::function<void(TQuorvexVect* sender, double value)>;
// In-place editing began: the object and its editor (one of the two is set).
using TQXVTextEditEvent =
    std::function<void(TQuorvexVect* sender, int32_t hobj, qx::TQXLineEdit* textEdit, TQXMemoEditor* memoEdit)>;
using TQXVTextKeyEvent = std::function<void(TQuorvexVect* sender, uint16_t& key, qx::TShiftState shift)>;

// The font and alignment typed in the memo being edited.
struct TQXMemoEditCharInfo {
  TLogFont Font;
  TColor FontColor = 0;
  TQXAlignment Align = qxjLeft;
};

// Getter and setter of a per-object property; the setter stores the value
// without checking it and repaints unless hobj is -1.
#define QX_VECT_OBJ_PROPERTY(Name, Type)   \
  Type GetObj##Name(int32_t hobj);         \
  void SetObj##Name(int32_t hobj, Type value);

class TQuorvexVect : public TQuorvexView {
 public:
  // Stock icon identifiers SetObjBitmapICO draws.
  static constexpr int32_t kIconApplication = 32512;
  static constexpr int32_t kIconError = 32513;
  static constexpr int32_t kIconQuestion = 32514;
  static constexpr int32_t kIconWarning = 32515;
  static constexpr int32_t kIconInformation = 32516;

  TQuorvexVect();
  ~TQuorvexVect() override;

  // ---- the store ----------------------------------------------------------
  // Objects in the drawing order.
  int32_t GetObjectsCount() const { return int32_t(fObj.size()); }
  // Heap records, dead slots included.
  int32_t GetObjHeapCount() const { return int32_t(fObjHeap.size()); }
  // Whether hobj (>= 0) names a live object.
  bool IsObjectAlive(int32_t hobj) const;

  // Adds a copy of the template on top. With bDefaultProps the template is
  // reset afterwards, so only later objects see the defaults.
  int32_t AddNewObject(bool bDefaultProps = false);
  // The same, then kind, rectangle (stored as given) and pen colour.
  int32_t AddNewObject(TQXVObjectKind kind, const qx::TRect& rect, TColor color, bool bDefaultProps);
  // The add step shared by the operations that create objects (copies,
  // loading, clipboard, undo): a copy of `source` on top, without its user
  // data and with what it owns copied as its kind needs. `source` may be a
  // record of this layer.
  int32_t AddObjectFrom(const TQXVObject& source);

  // A handle, or -9 for every selected object. -1, -3, -4 and dead handles
  // raise "Invalid object index".
  void RemoveObject(int32_t hobj);
  // Removes every object; the template keeps its bitmap (as pool slot 0).
  void RemoveAllObjects();

  // Resets the fields of a record that the template defaults cover.
  static void InitObjectDefaults(TQXVObject& rec);

  // The record behind a handle (-1 template, -2 newest). Raises
  // "Invalid Object Heap" or "Invalid object index" for a bad handle.
  TQXVObject& GetObjRecord(int32_t hobj);

  // ---- lookups and order --------------------------------------------------
  // The topmost object with this name (exact 8-bit comparison) or ID; -1 when none.
  int32_t GetObjFromName(const std::string& oName) const;
  int32_t GetObjFromID(int32_t oID) const;
  // fObj[idx], or -1 outside the order.
  int32_t GetObjFromIndex(int32_t idx) const;
  // Position in the drawing order, or -1.
  int32_t GetIndexFromObj(int32_t hobj) const;
  // Moves hobj (or -9: every selected object, in selection order) directly
  // above refobj; refobj -1 (or another negative) means to the very top, -2
  // one step up. Nothing moves for an object or refobj that is not in the
  // order, or when refobj is hobj itself.
  void SetObjFrontOf(int32_t hobj, int32_t refobj);
  // The same downwards: directly below refobj, -1 to the bottom, -2 one step.
  void SetObjBackTo(int32_t hobj, int32_t refobj);

  // Gives the selected (or all) objects a new group index: 1000, or one
  // more than the highest in use. Neither repaints nor notifies.
  void GroupObjects(bool bSelectedOnly);
  void UngroupObjects(bool bSelectedOnly);

  // (0, 0, R, B): R = the largest max(x1, x2) + 1 over all objects, B likewise.
  qx::TRect ObjectsExtents() const;

  bool GetAllObjectsHidden() const { return fAllObjectsHidden; }
  void SetAllObjectsHidden(bool value);
  bool GetShareBitmaps() const { return fShareBitmaps; }
  void SetShareBitmaps(bool value) { fShareBitmaps = value; }

  // ---- selection (the list; hit testing and grips come with editing) -----
  int32_t GetSelObjectsCount() const { return int32_t(fSelObj.size()); }
  // Entry i, or -1 outside the list.
  int32_t GetSelObjects(int32_t i) const;
  // -2 means the newest object.
  bool IsSelObject(int32_t hobj) const;
  // Adds hobj with its group when it is selectable and not yet selected.
  void AddSelObject(int32_t hobj);
  // Removes hobj and the other members of its group.
  void UnSelObject(int32_t hobj);
  void UnSelAllObjects();

  // ---- per-object properties ----------------------------------------------
  QX_VECT_OBJ_PROPERTY(PenColor, TColor)
  QX_VECT_OBJ_PROPERTY(PenStyle, TPenStyle)
  QX_VECT_OBJ_PROPERTY(PenWidth, int32_t)
  QX_VECT_OBJ_PROPERTY(BrushColor, TColor)
  QX_VECT_OBJ_PROPERTY(BrushStyle, TBrushStyle)
  QX_VECT_OBJ_PROPERTY(BoxHighLight, bool)
  // Setting the pointer never frees a previous block; the layer frees the
  // block (with free) when the object goes, iff the length is non-zero.
  QX_VECT_OBJ_PROPERTY(UserData, void*)
  QX_VECT_OBJ_PROPERTY(UserDataLength, int32_t)
  QX_VECT_OBJ_PROPERTY(AspectRatio, bool)
  QX_VECT_OBJ_PROPERTY(RulerUnit, TQXUnits)
  QX_VECT_OBJ_PROPERTY(RulerType, TQXVRulerType)
  QX_VECT_OBJ_PROPERTY(PolylineClosed, bool)
  QX_VECT_OBJ_PROPERTY(BlendOperation, TQXRenderOperation)
  QX_VECT_OBJ_PROPERTY(Layer, int32_t)
  QX_VECT_OBJ_PROPERTY(Transparency, int32_t)
  QX_VECT_OBJ_PROPERTY(FontLocked, bool)
  QX_VECT_OBJ_PROPERTY(FontQuality, TQXFontQuality)
  QX_VECT_OBJ_PROPERTY(BitmapBorder, bool)
  QX_VECT_OBJ_PROPERTY(MemoBorderColor, TColor)
  QX_VECT_OBJ_PROPERTY(MemoBorderStyle, TPenStyle)
  QX_VECT_OBJ_PROPERTY(MemoHasBitmap, bool)
  QX_VECT_OBJ_PROPERTY(MemoCharsBrushStyle, TBrushStyle)
  QX_VECT_OBJ_PROPERTY(MemoLineSpace, int32_t)
  QX_VECT_OBJ_PROPERTY(MemoMarginLeft, double)
  QX_VECT_OBJ_PROPERTY(MemoMarginTop, double)
  QX_VECT_OBJ_PROPERTY(MemoMarginRight, double)
  QX_VECT_OBJ_PROPERTY(MemoMarginBottom, double)
  QX_VECT_OBJ_PROPERTY(ArcStartingAngle, double)  // radians
  QX_VECT_OBJ_PROPERTY(ArcEndingAngle, double)
  QX_VECT_OBJ_PROPERTY(BeginShape, TQXVArrowShape)
  QX_VECT_OBJ_PROPERTY(EndShape, TQXVArrowShape)
  QX_VECT_OBJ_PROPERTY(ShapeWidth, int32_t)
  QX_VECT_OBJ_PROPERTY(ShapeHeight, int32_t)
  QX_VECT_OBJ_PROPERTY(LabelBrushColor, TColor)
  QX_VECT_OBJ_PROPERTY(LabelBrushStyle, TBrushStyle)
  QX_VECT_OBJ_PROPERTY(LabelPos, TQXLabelPos)
  QX_VECT_OBJ_PROPERTY(LabelBorder, TQXLabelBorder)
  QX_VECT_OBJ_PROPERTY(ID, int32_t)
  QX_VECT_OBJ_PROPERTY(TextAlign, TQXAlignment)
  QX_VECT_OBJ_PROPERTY(TextAutoSize, bool)
  QX_VECT_OBJ_PROPERTY(TextEditable, bool)
  QX_VECT_OBJ_PROPERTY(TextMaintainAlignmentOnRotate, bool)
  QX_VECT_OBJ_PROPERTY(TextCurveStretch, bool)

  // A kind ordinal past qxkEXTENDED is stored as qxkNONE. The text kinds get
  // a copy of the template's font and an empty text when they have none;
  // ruler, angle and memo get the font.
  QX_VECT_OBJ_PROPERTY(Kind, TQXVObjectKind)
  // A style without qxvsSelectable deselects the object first.
  QX_VECT_OBJ_PROPERTY(Style, TQXVStyle)
  // Left/Top/Right/Bottom move the object; its size stays.
  QX_VECT_OBJ_PROPERTY(Left, int32_t)
  QX_VECT_OBJ_PROPERTY(Top, int32_t)
  QX_VECT_OBJ_PROPERTY(Right, int32_t)
  QX_VECT_OBJ_PROPERTY(Bottom, int32_t)
  // |x2 - x1| + 1; the setter moves x2 (y2).
  QX_VECT_OBJ_PROPERTY(Width, int32_t)
  QX_VECT_OBJ_PROPERTY(Height, int32_t)
  // The setter does not repaint.
  QX_VECT_OBJ_PROPERTY(MemoFixedHeight, int32_t)
  // 8-bit text; "" for an object without a name.
  std::string GetObjName(int32_t hobj);
  void SetObjName(int32_t hobj, const std::string& value);
  // Carriage returns are dropped; the memo formats go with the old text.
  std::u16string GetObjText(int32_t hobj);
  void SetObjText(int32_t hobj, std::u16string_view value);
  // Degrees; stored as whole tenths (truncated).
  QX_VECT_OBJ_PROPERTY(TextCurveCharRot, double)
  // The font fields read 0 / "" / no styles, and setting them does nothing,
  // for a record without a font.
  QX_VECT_OBJ_PROPERTY(FontAngle, double)  // degrees, stored as tenths
  QX_VECT_OBJ_PROPERTY(FontHeight, int32_t)
  QX_VECT_OBJ_PROPERTY(FontStyles, TFontStyles)
  std::u16string GetObjFontName(int32_t hobj);
  void SetObjFontName(int32_t hobj, std::u16string_view value);  // at most 31 units kept
  // Selecting a non-zero group joins the selection of that group.
  QX_VECT_OBJ_PROPERTY(GroupIndex, int32_t)

  // ---- text and memo objects (vect/text_render.cpp) -------------------------
  // Fits a text object without a curve to its text: the box of the text at
  // its angle, measured with the object's font at 100%. Repaints.
  void StretchTextRect(int32_t hobj);
  // A memo's text as laid out in its box at 100%: the characters that fit,
  // in order, with CR LF at every line end ("" for other kinds).
  std::u16string GetMemoFormattedString(int32_t hobj);
  // The curve a text is laid along, in units of its box (0 .. 1 across).
  // Appends a point.
  void SetObjTextCurve(int32_t hobj, double x, double y);
  // The vertices of polyline `source` relative to its base rectangle; along
  // an axis where the polyline is flat they lie across the middle (0.5).
  void SetObjTextCurveFromPolyline(int32_t hobj, int32_t source);
  // A shape (none, ellipse, cosine, vertical, horizontal, arc) from a phase
  // in degrees; dforward reverses its direction.
  void SetObjTextCurveShape(int32_t hobj, TQXCurve shape, int32_t phase, bool dforward);
  int32_t GetObjTextCurveLen(int32_t hobj);
  // Point `index`, or (-1, -1) outside the curve.
  TQXDPoint GetObjTextCurve(int32_t hobj, int32_t index);

  // ---- editing texts and memos in place (vect/object_text_edit.cpp) --------
  // A text object is edited in a single-line edit box over it, a memo in
  // the memo editor (vect/memo_editor.h) over it; the editors are made once
  // per window and reused. While an object is edited the layer does not
  // draw it. Editing ends, keeping what was typed, on any press of the
  // layer, on Escape in a memo and Enter in a text (Escape there restores
  // the text it had), when interactions are cancelled and when the layer
  // goes; a window of our own taking the focus (a font or colour dialog)
  // does not end it.
  int32_t GetObjTextEditMode() const { return fTextEditing; }
  // Ends any other edit, selects hobj alone and edits it (when it is an
  // editable text or memo); a negative handle only ends editing.
  void SetObjTextEditMode(int32_t hobj);
  bool IsEditMode() const { return fTextEditing >= 0; }
  // Characters either editor takes at most (0: no limit).
  int32_t GetMaxTextLength() const;
  void SetMaxTextLength(int32_t value);
  // The memo editor's text control, and the editors' windows (null until
  // the first edit of their kind).
  TQXTextControl& GetMemoEdit();
  qx::TQXLineEdit* GetTextEdit() const;
  TQXMemoEditor* GetMemoEditor() const;
  // The inserting format of the memo being edited (defaults otherwise);
  // setting applies the font to the selection and to what is typed next,
  // the alignment to the caret's line.
  TQXMemoEditCharInfo MemoEditingGetCharInfo();
  void MemoEditingSetCharInfo(const TQXMemoEditCharInfo& info);
  // Commits the open edit and closes its editor (nothing when none is open).
  void EndTextEdit();
  TQXVNotifyEvent OnActivateTextEdit;
  TQXVTextEditEvent OnTextEdit;
  TQXVNotifyEvent OnDeactivateTextEdit;
  // Keys of the editors before they act on them; setting the key to 0 drops it.
  TQXVTextKeyEvent OnTextKeyDown;
  TQXVNotifyEvent OnTextEditCursorMoved;

  TQXVSoftShadow* GetObjSoftShadow(int32_t hobj);
  TQXExtendedObject* GetObjExtendedObject(int32_t hobj);

  // ---- geometry, points, font -------------------------------------------------
  qx::TRect GetObjRect(int32_t hobj);  // (x1, y1, x2, y2), inclusive
  // With bMaintainAspectRatio on an image object: the largest rectangle of
  // the bitmap's proportion inside rect, centred. Otherwise rect as given.
  void SetObjRect(int32_t hobj, const qx::TRect& rect, bool bMaintainAspectRatio = false);
  // Replaces the vertices; the rectangle becomes their bounding box (an
  // empty list keeps the rectangle). Repaints, also for the template.
  void SetObjPolylinePoints(int32_t hobj, std::span<const qx::TPoint> points);
  // Appends one vertex (skipped when equal to the last), grows the rectangle
  // to include it and makes the rectangle the vertices' base.
  void AddPolyLinePoint(int32_t hobj, int32_t x, int32_t y);
  // Vertex `index` mapped to the current rectangle; (-1, -1) outside the list.
  qx::TPoint GetObjPolylinePoints(int32_t hobj, int32_t index);
  int32_t GetObjPolylinePointsCount(int32_t hobj);
  // Exactly three points, the middle one the apex. Repaints, also for the template.
  void SetObjAnglePoints(int32_t hobj, std::span<const qx::TPoint> points);
  qx::TPoint GetObjAnglePoints(int32_t hobj, int32_t index);
  // Copies the font description and takes the font colour as pen colour.
  void SetObjFont(int32_t hobj, const TLogFont& font, TColor fontColor);

  // ---- bitmaps ------------------------------------------------------------
  // The pool bitmap of the object (shared with every object that uses the
  // same slot), or null.
  TQXBitmap* GetObjBitmap(int32_t hobj);
  // Attaches a copy of `bitmap` (or shares an equal pool bitmap); null
  // detaches. The caller keeps its bitmap.
  void SetObjBitmap(int32_t hobj, TQXBitmap* bitmap);
  // The alpha channel of the object's bitmap (created opaque when absent),
  // or null without a bitmap.
  TQXBitmap* GetObjBitmapAlpha(int32_t hobj);
  // Copies `alpha` into the channel of the object's own bitmap: a bitmap
  // shared with other objects is copied first. Null removes the channel.
  void SetObjBitmapAlpha(int32_t hobj, TQXBitmap* alpha);
  // A stock icon drawn at iwidth x iheight in 24 bits.
  void SetObjBitmapICO(int32_t hobj, int32_t ico, int32_t iwidth, int32_t iheight);
  // Loads an image file (format found from the content) or stream through
  // the input/output front end and attaches it; does not repaint. False, and
  // the bitmap unchanged, when the load fails. Formats whose reader the front
  // end does not have yet fail the same way.
  bool SetObjBitmapFromFile(int32_t hobj, const std::string& fileName);
  bool SetObjBitmapFromStream(int32_t hobj, qx::TQXStream& stream, int32_t fileFormat);
  // Gives the object its own copy of a shared bitmap (for code about to
  // change its pixels); returns the slot, or -1 without a bitmap.
  int32_t MakeObjBitmapUnique(int32_t hobj);
  TQXVBitmapPool& GetBitmapPool() { return fBitmaps; }
  // Drops the free pool slots and renumbers the records.
  void PackBitmaps();

  // ---- copying --------------------------------------------------------------
  // Adds a copy of hobj to dest (which may be this layer); returns its
  // handle there. The bitmap is attached by content to dest's pool; user
  // data is not copied.
  int32_t CopyObjectTo(int32_t hobj, TQuorvexVect& dest);
  void CopySelectedObjectsTo(TQuorvexVect& dest);
  // Replaces every object by copies of source's (null: just removes them).
  void Assign(TQuorvexVect* source);

  // ---- persistence (object_persistence.cpp; the bytes: objects_stream.h) ----
  // Writes an objects stream at the position and leaves the position at its
  // end: every object in drawing order (hobj -3) or one object. Packs the
  // bitmap pool first. Raises EQXException with the reason when it cannot
  // write (a failed stream, a bitmap PNG cannot hold, past 2 GiB).
  void SaveToStreamQXV(qx::TQXStream& stream, int32_t hobj);
  // Reads an objects stream (versions 49..87) from the position: replaces
  // the objects, or adds them on top with AppendObjects. The whole stream is
  // read and checked before the layer changes: false, with the layer as it
  // was and the reason in GetObjectsError(), for anything it cannot read. The
  // template keeps its bitmap; the layer repaints once.
  bool LoadFromStreamQXV(qx::TQXStream& stream, bool AppendObjects);
  // One objects stream as a file (through a temporary file renamed over the
  // target). An empty name does nothing; raises as SaveToStreamQXV does or
  // when the file cannot be created.
  void SaveToFileQXV(const std::string& fileName, int32_t hobj);
  // False for an empty name, a file that cannot be opened, or a failed load.
  // Sets the front end's Params.FileName and FileType (25) whatever the result.
  bool LoadFromFileQXV(const std::string& fileName, bool AppendObjects);
  // ---- the "all" stream: layers and objects (all_stream.cpp) ----
  // int32 absolute position of the objects stream, the view's layers stream
  // (images in imageCompression, see LayersSaveToStream), then the objects
  // stream of every object. Raises EQXException with the reason when it
  // cannot write.
  void SaveToStreamAll(qx::TQXStream& stream, int imageCompression);
  // Reads the layers and the objects completely before either changes:
  // false, with the view and the objects as they were and the reason in
  // GetObjectsError(), when either cannot be read. A layer record from newer
  // software raises as LayersLoadFromStream does, nothing changed.
  bool LoadFromStreamAll(qx::TQXStream& stream);
  // One "all" stream as a file, through a temporary file renamed over the
  // target; an empty name does nothing.
  void SaveToFileAll(const std::string& fileName, int imageCompression);
  // False for an empty name, a file that cannot be opened, or a failed
  // load. Sets the front end's Params.FileName and FileType (27).
  bool LoadFromFileAll(const std::string& fileName);
  // Puts every object into the objects tag (ObjectsTIFFTag, BYTE) of page
  // pageIndex of an existing TIFF, replacing an earlier one; the file keeps
  // its pages, image data, other tags and byte order, and is rewritten
  // through a temporary file. Raises EQXException (the file unchanged) for a
  // file that is not a TIFF the editor can rewrite, a page it does not have,
  // or a failed write.
  void SaveObjectsToTIFF(const std::string& fileName, int pageIndex);
  // Replaces the objects by those of the objects tag of page pageIndex (the
  // bare stream, or the marked form the TIFF writer uses). True when they
  // were loaded, and when the file, page or tag is missing (nothing
  // changes). False, the objects unchanged and the reason in
  // GetObjectsError(), when the tag holds no readable objects.
  bool LoadObjectsFromTIFF(const std::string& fileName, int pageIndex);
  // Save: the image, through the front end with its parameters as they
  // stand, and every object in the objects tag of its page, written as one
  // new file renamed over fileName once both are complete. Raises
  // EQXException with the reason when either cannot be written; fileName is
  // then unchanged.
  void SaveImageAndObjectsToTIFF(const std::string& fileName);
  // Adds the objects of the front end's objects annotation holder (the
  // marked form a TIFF's objects tag may hold) above the existing ones.
  // False when it holds no objects stream or the stream cannot be read.
  bool CopyFromQuorvexAnnot(const TQXQuorvexAnnot& annot);
  // Adds the LINE, CIRCLE and ARC entities of a DXF drawing (text form) as
  // line, ellipse and arc objects made from the template, scaled to fit the
  // image and placed at its top-left corner (vect/dxf_reader.h says how).
  // The drawing is read before anything is added. False, with the reason in
  // GetObjectsError(), when it cannot be read; a value that is not a number
  // ends the reading, and the entities read before it are still added. The
  // objects go in at once, with one repaint, no OnNewObject, no undo step
  // and no change notification.
  bool ImportDXF(const std::string& fileName);
  // Why the last load of objects, paste or DXF import failed; empty after a
  // success.
  const std::string& GetObjectsError() const { return fObjectsError; }

  // ---- undo (vect/object_undo.cpp) --------------------------------------------
  // Snapshots of all objects, oldest first, each an objects stream of every
  // object. Snapshots share the PNG of a pool bitmap whose pixels did not
  // change (code that edits pool pixels in place calls the pool's
  // ContentChanged, as sharing already requires), so a snapshot over a large
  // unchanged image costs the records alone, and an undo takes such a bitmap
  // back from the pool instead of decoding it.
  //
  // The most snapshots kept; 0 disables saving. A negative value is taken as 0.
  int32_t GetObjUndoLimit() const { return fObjUndoLimit; }
  void SetObjUndoLimit(int32_t value);
  // Saves a snapshot now (nothing with a limit of 0), dropping the oldest
  // beyond the limit, then fires OnSaveUndo(qxuObject).
  void ObjSaveUndo();
  // Restores the snapshot `position` steps back from the newest (0): every
  // object is replaced. The snapshot stays in the list, so undoing twice
  // restores the same state. Nothing happens for a position outside the list.
  void ObjUndo() { ObjUndoAt(0); }
  void ObjUndoAt(int32_t position);
  // Discards the newest snapshot, or all of them.
  void ObjClearUndo();
  void ObjClearAllUndo();
  bool GetObjCanUndo() const;
  int32_t GetObjUndoCount() const;
  // Writes the snapshot `position` steps back as the objects stream it
  // stands for (the bytes SaveToStreamQXV(-3) wrote then). False outside the list.
  bool ObjUndoToStream(int32_t position, qx::TQXStream& stream) const;
  // The automatic snapshot of the modifying operations (removals, cut,
  // paste, mouse edits): with ObjAutoUndo on, a snapshot in the separated
  // mode, or a step of the view's image undo list (RecordUndoStep) in the
  // shared mode. Nothing while automatic undo is suspended.
  void ObjAutoSaveUndo();
  // Batch operations take one automatic snapshot for the whole batch: inside
  // a suspension the operations they call take none.
  class TAutoUndoSuspension {
   public:
    explicit TAutoUndoSuspension(TQuorvexVect& v) : fV(v) { ++fV.fUndoSuspended; }
    ~TAutoUndoSuspension() { --fV.fUndoSuspended; }
    TAutoUndoSuspension(const TAutoUndoSuspension&) = delete;
    TAutoUndoSuspension& operator=(const TAutoUndoSuspension&) = delete;

   private:
    TQuorvexVect& fV;
  };

  // ---- polygon tools (vect/polygon_tools.cpp) -----------------------------
  // The outline of the colour region around client point (x, y) (each of
  // red, green and blue within tolerance, 0..255, of the point's colour;
  // with maxfilter the region is first widened by a pixel) as a new closed
  // polyline. -1, and nothing made, for a point outside the image.
  int32_t CreatePolygonFromEdge(int32_t x, int32_t y, bool maxfilter, int32_t tolerance);
  // One polyline per outline of the view's selection (outlines of fewer
  // than 3 vertices are skipped), with one undo step for them all. Returns
  // how many were made.
  int32_t CreatePolygonsFromSelection();
  // Reduces a polyline to at most MaxPoints vertices (never fewer than its
  // two ends; MaxPoints below 2 counts as 2); see QXSimplifyCumulative.
  // Other kinds and polylines of fewer than 3 vertices are left as they are.
  void SimplifyPolygon(int32_t hobj, int32_t MaxPoints);
  // Replaces the staircase of a pixel outline by straight runs (see
  // QXFitStaircase). False, vertices unchanged, for other kinds, fewer
  // than 4 vertices, edges that are not horizontal or vertical, or a fit
  // of 2 vertices or fewer or of as many vertices as there were.
  bool RemovePolygonJaggedEdges(int32_t hobj);
  // The selected pixels as a new image object over the selection's
  // rectangle, transparent outside the selection (with feather > 0 or
  // smooth, the edge fades). -1 without a selection.
  int32_t CreateImageFromSelectedArea(int32_t feather, bool smooth);

  // ---- clipboard (vect/object_clipboard.cpp; the block: clipboard_block.h) -----
  // The selected objects, in selection order, onto the clipboard under
  // "QUORVEX VECT" (the clipboard is retried 10 times, 20 ms apart). False,
  // and the clipboard unchanged, when nothing is selected or the clipboard
  // cannot be written.
  bool ObjCopyToClipboard();
  // Copies, then (only when the copy succeeded) removes the selected objects
  // with one automatic snapshot before the removal.
  bool ObjCutToClipboard();
  // Pastes objects of "QUORVEX VECT" in place of the selected ones, moved by
  // (OffsetX, OffsetY) unless either is -1; they end up selected with their
  // groups, each announced by OnNewObject. Without that format, a plain
  // image on the clipboard becomes a new image object (centred on the image
  // and at most half its size, or the template's rectangle moved by the
  // offsets), selected alone. The whole block is read and checked first: a
  // block that cannot be read changes nothing (false, the reason in
  // GetObjectsError()). True when something was pasted.
  bool ObjPasteFromClipboard(int32_t OffsetX, int32_t OffsetY);
  // Objects on the clipboard, or (with bIncludeImages) a plain image.
  bool ObjIsClipboardAvailable(bool bIncludeImages);

  // ---- drawing (object_render.cpp) ----------------------------------------
  // Objects actually drawn during the last paint.
  int32_t GetObjDrawed() const;
  // While locked, painting draws no objects.
  void ObjLockPaint();
  void ObjUnLockPaint();
  // The drawing settings below repaint the layer when set (ObjAntialias only
  // when it changes).
  bool GetZoomObjectsWidth() const { return fZoomObjectsWidth; }
  void SetZoomObjectsWidth(bool value);
  bool GetObjAntialias() const { return fObjAntialias; }
  void SetObjAntialias(bool value);
  bool GetObjGraphicRender() const { return fObjGraphicRender; }
  void SetObjGraphicRender(bool value);
  TResampleFilter GetBitmapResampleFilter() const { return fBitmapResampleFilter; }
  void SetBitmapResampleFilter(TResampleFilter value);
  // The fast mode of mouse drags is on: no compositing, no antialiasing.
  bool GetFastDrawing() const;
  // Object <-> client coordinates through the object's layer (or the view).
  int32_t ObjToScrX(int32_t x, int32_t layer);
  int32_t ObjToScrY(int32_t y, int32_t layer);
  int32_t ScrToObjX(int32_t x, int32_t layer);
  int32_t ScrToObjY(int32_t y, int32_t layer);
  // Whether the object would be drawn in the view now.
  bool ObjIsVisible(int32_t hobj);
  // Draw every object, or one, in bitmap coordinates onto target. An empty
  // target is allocated (24-bit) to the objects' extents.
  void DrawObjectsToBitmap(TQXBitmap& target, bool Antialias, bool AdaptBitmapPixelFormat);
  void DrawOneObjectToBitmap(int32_t hobj, TQXBitmap& target, bool Antialias, bool AdaptBitmapPixelFormat);
  // Draws the objects (-3 all, -9 the selected ones, or one handle) into the
  // image (or, anchored, each into its own layer's bitmap); they stay in the layer.
  void CopyObjectsToBack(bool Antialias, bool AdaptBitmapPixelFormat);
  void CopyObjectToBack(int32_t hobj, bool Antialias, bool AdaptBitmapPixelFormat);
  // Draws every object over bitmap (a frame of the view) with the view's mapping.
  void PaintObjectsOverlay(TQXBitmap& bitmap, const qx::TRect* updRect = nullptr);
  // Whole frames are drawn in horizontal bands at the same time
  // (vect/banded_draw.h), to the same pixels as on one thread. Bands: 0
  // picks them from the cores, 1 draws on the painting thread alone.
  // Threads: 0 shares one pool sized to the cores between every layer; n
  // gives the layer a pool of its own with n threads (1: the bands are drawn
  // one after another on the painting thread).
  int32_t GetObjDrawBands() const { return fDrawBands; }
  void SetObjDrawBands(int32_t bands) { fDrawBands = std::max(bands, 0); }
  int32_t GetObjDrawThreads() const { return fDrawThreads; }
  void SetObjDrawThreads(int32_t threads);
  // Batches of objects drawn in bands so far (the rest went one by one).
  int64_t GetObjBandBatches() const;
  // The object's rectangle in bitmap coordinates, ordered, widened by what its
  // label or text draws around it.
  qx::TRect GetObjectExtent(int32_t hobj);
  TQXDrawObjectEvent OnBeforeDrawObject;
  TQXDrawObjectEvent OnAfterDrawObject;

  void Paint() override;
  void TimerTick(int id) override;
  void PaintToEx(TQXBitmap& bmp, const qx::TRect* updRect, bool drawBackground, bool drawGadgets) override;
  // Repaints after a mouse step that changed only the `involved` objects
  // (none for a range selection): the frames that follow draw the others
  // from a kept picture while nothing else changes (vect/interaction_cache.h).
  void InteractionUpdate(std::vector<int32_t> involved);
  // Frames drawn from that picture so far.
  int64_t GetInteractionCacheHits() const { return fICache->hits; }
  // Frames whose grips were patched from the last frame's, not drawn whole.
  int64_t GetGripPatchedFrames() const { return fICache->gripPatched; }

 protected:
  void AfterDrawLayer(int layerIndex, TQXBitmap& bmp, const qx::TRect* updRect) override;
  void AfterDrawLayers(TQXBitmap& bmp, const qx::TRect* updRect, bool drawBackground, bool drawGadgets) override;
  // Drawing routines of the kinds that come with the text and measurement
  // code; each draws into pass.canvas (or only measures) and grows
  // pass.bounds with what it draws. The base draws nothing.
  virtual void DrawTextObject(TQXVDrawPass& pass, TQXVObject& rec, int32_t hobj);
  virtual void DrawMemoObject(TQXVDrawPass& pass, TQXVObject& rec, int32_t hobj);
  virtual void DrawRulerObject(TQXVDrawPass& pass, TQXVObject& rec, int32_t hobj);
  virtual void DrawAngleObject(TQXVDrawPass& pass, TQXVObject& rec, int32_t hobj);
  // Greater than 0 while an object is moved or resized by mouse.
  int32_t fVStable = 0;

 private:
  struct DrawRun;
  void DrawObjects(bool zoomMapping, TQXBitmap& target, bool regionMode, int32_t layer, int32_t which,
                   bool antialias, const qx::TRect* updRect);
  bool DrawObject(DrawRun& run, TQXVObject& rec, int32_t hobj, TQXBitmap& bmp, int f, bool mask, bool blendImages,
                  qx::TQXCanvas* canvas);
  void DrawObjectThroughCache(DrawRun& run, TQXVObject& rec, int32_t hobj, TQXBitmap& target, int f);
  void DrawKind(DrawRun& run, TQXVDrawPass& pass, TQXVObject& rec, int32_t hobj, int f, bool blendImages, int32_t w,
                int32_t x2p, int32_t y2p);
  void DrawLineLabel(TQXVDrawPass& pass, TQXVObject& rec, bool zoomMapping, int f);
  void DrawBitmapObject(DrawRun* run, TQXVDrawPass& pass, TQXVObject& rec, bool blend, int32_t w);
  void DrawToBitmap(int32_t which, TQXBitmap& target, bool antialias, bool adapt, int32_t layer);
  // The draw loop's walk over a frame's objects in bands (vect/banded_draw.h).
  // False when the frame is not drawn in bands (one band, a target the
  // bands cannot share): the caller draws it. `one` draws an object as the
  // loop does on one thread; keepAt is the position whose picture the
  // interaction cache keeps (SIZE_MAX: none).
  bool DrawOrderInBands(DrawRun& run, const std::vector<int32_t>& order, size_t keepAt, bool fast,
                        const std::function<void(int32_t)>& one);
  void BandBox(TQXVObject& rec, qx::TRect& box);
  int32_t fDrawBands = 0;
  int32_t fDrawThreads = 0;
  std::shared_ptr<TQXVBandPool> fOwnBandPool;
  bool IntersectsView(const qx::TRect& r, int f, int32_t layer);
  TQXLayer* AnchorLayer(int32_t layer) const;
  bool PrimaryButtonDown() const;
  std::unique_ptr<TQXVRenderState> fRender = std::make_unique<TQXVRenderState>();
  bool PaintFromInteractionCache(TQXBitmap& bmp, const qx::TRect* updRect, bool drawBackground, bool drawGadgets);
  bool InteractionCacheFits(TQXBitmap& bmp, bool drawBackground, bool drawGadgets) const;
  TQXVInteractionKey InteractionKey(TQXBitmap& bmp) const;
  void KeepInteractionPicture(TQXBitmap& frame);
  // The grips of the selection as DrawObjectGrips draws them, and their
  // drawing (only those reaching `clip`, clipped to it, when given).
  void CollectGrips(TQXVGripSet& set);
  // `only`: just these grips, ascending (diamonds numbered after the grips).
  void PaintGrips(TQXBitmap& frame, const TQXVGripSet& set, const qx::TRect* clip,
                  const std::vector<uint32_t>* only = nullptr);
  // The frame's grips over the kept picture, from the picture with the last
  // frame's grips where it can (vect/interaction_cache.h).
  bool GripsFromCache(TQXBitmap& bmp, const qx::TRect& rc);
  // The objects wholly inside the band, in drawing order.
  void RangeHits(int64_t bl, int64_t bt, int64_t br, int64_t bb, std::vector<int32_t>& out);
  std::unique_ptr<TQXVInteractionCache> fICache = std::make_unique<TQXVInteractionCache>();
  TResampleFilter fBitmapResampleFilter = rfNone;
  bool fZoomObjectsWidth = true;
  bool fObjAntialias = true;
  bool fObjGraphicRender = false;

 public:
  // ---- settings -------------------------------------------------------------
  TQXMouseInteractVt GetMouseInteractVt() const { return fMouseInteractVt; }
  void SetMouseInteractVt(TQXMouseInteractVt value);
  int32_t GetMaxSelectionDistance() const { return fMaxSelectionDistance; }
  void SetMaxSelectionDistance(int32_t value) { fMaxSelectionDistance = value; }
  int32_t GetMaxMovingDistance() const { return fMaxMovingDistance; }
  void SetMaxMovingDistance(int32_t value) { fMaxMovingDistance = value; }
  TQXPolylineEndingMode GetPolylineEndingMode() const { return fPolylineEndingMode; }
  void SetPolylineEndingMode(TQXPolylineEndingMode value) { fPolylineEndingMode = value; }
  TQXPolylineClosingMode GetPolylineClosingMode() const { return fPolylineClosingMode; }
  void SetPolylineClosingMode(TQXPolylineClosingMode value) { fPolylineClosingMode = value; }
  const std::string& GetExtendedObjectToPut() const { return fExtendedObjectToPut; }
  // Gives the template a new plug-in object of that class (none when the
  // name is not registered).
  void SetExtendedObjectToPut(const std::string& className);
  bool GetObjAutoUndo() const { return fObjAutoUndo; }
  void SetObjAutoUndo(bool value) { fObjAutoUndo = value; }
  bool GetMeasureTrack() const { return fMeasureTrack; }
  void SetMeasureTrack(bool value) { fMeasureTrack = value; }

  // ---- measurement (vect/measure.cpp, vect/measure_render.cpp) -------------
  // Lengths follow one rule, in vect/measure.h: the distance between the two
  // end pixels, whatever their order.
  // Units per bitmap pixel of `unit` on each axis at the image's resolution
  // (the front end's DpiX, DpiY), ScaleFactor included. Raises "Invalid
  // TQXUnit" for a value outside TQXUnits.
  void GetUnitCoefficients(TQXUnits unit, double& coefX, double& coefY);
  // Those of MUnit, kept up to date with MUnit, ScaleFactor and the resolution.
  double GetMeasureCoefX() const { return fMeasure.fCoef.X; }
  double GetMeasureCoefY() const { return fMeasure.fCoef.Y; }
  TQXUnits GetMUnit() const { return fMUnit; }
  // Also the unit of the rulers placed from now on (the template's RulerUnit).
  void SetMUnit(TQXUnits value);
  double GetScaleFactor() const { return fScaleFactor; }
  // Multiplies every measure; also the view's ScaleX and ScaleY. Repaints.
  // A scale that is not finite or not above 0 raises "Invalid scale factor".
  void SetScaleFactor(double value);
  // ScaleFactor such that px bitmap pixels (along X) measure `value` in
  // MUnit. px <= 0, or a value that is not finite and above 0, raises
  // "Invalid scale factor".
  void SetScaleFromPixels(int32_t px, double value);
  // The image's resolution changed: the coefficients follow, the layer repaints.
  void UpdateDpi();
  // Displayed values: FloatDigits decimals, FloatPrecision significant digits.
  int32_t GetFloatDigits() const { return fFloatDigits; }
  void SetFloatDigits(int32_t value);
  int32_t GetFloatPrecision() const { return fFloatPrecision; }
  void SetFloatPrecision(int32_t value);
  // A value as the layer writes it, with the locale's decimal separator.
  std::u16string FormatMeasure(double value) const;
  // The length of a ruler in its own RulerUnit (pixels for a unit byte
  // outside TQXUnits); 0 for other kinds.
  double GetRulerLen(int32_t hobj);
  // Polyline measures in MUnit (square units for the area), 0 for other
  // kinds. The length has no closing segment; the area closes the outline.
  double GetPolylineLen(int32_t hobj);
  double GetPolylineArea(int32_t hobj);
  // In bitmap pixels, truncated; (0, 0) for other kinds and for outlines
  // without area.
  qx::TPoint GetPolylineCentroid(int32_t hobj);
  // Degrees, 0 to 360; 0 unless the object is an angle with its three vertices.
  double GetAngleValue(int32_t hobj);
  // The diagonal of the object's rectangle in MUnit.
  double GetObjDiagLen(int32_t hobj);

  // Measures of the view's pixel selection in MUnit: the length of its
  // polygons (each closed; the one being drawn runs to the pointer with
  // MeasureTrack), their area, or without polygons the selected pixels'
  // area; the centroid in bitmap pixels ((0, 0) for no selection).
  double GetSelectionLen();
  double GetSelectionArea();
  qx::TPoint GetSelectionCentroid();

  // The floating measure hint, painted over the window after every frame
  // while it is switched on: shown during a miDragLen drag and while a ruler
  // is dragged out. DrawMeasureHint places it at (x, y) (-1000000: where it
  // was) with the value of what is being measured; without one it is removed.
  void DrawMeasureHint(int32_t x, int32_t y);
  void RemoveMeasureHint();
  bool GetMeasureHintShown() const { return fMeasure.fShowHint; }
  void SetMeasureHintShown(bool show);
  // The hint as last shown: its text and its box on the window (empty when
  // not shown); the last value measured.
  const std::u16string& GetMeasureHintText() const { return fMeasure.fHintText; }
  qx::TRect GetMeasureHintBox() const { return fMeasure.fHintBox; }
  double GetLastHintValue() const { return fMeasure.fLastHintValue; }
  TLogFont& MeasureHintFont() { return fMeasureHintFont; }
  TColor GetMeasureHintFontColor() const { return fMeasureHintFontColor; }
  void SetMeasureHintFontColor(TColor value) { fMeasureHintFontColor = value; }
  qx::TQXBrush& MeasureHintBrush() { return fMeasureHintBrush; }
  TColor GetMeasureHintBorder1() const { return fMeasureHintBorder1; }
  void SetMeasureHintBorder1(TColor value) { fMeasureHintBorder1 = value; }
  TColor GetMeasureHintBorder2() const { return fMeasureHintBorder2; }
  void SetMeasureHintBorder2(TColor value) { fMeasureHintBorder2 = value; }
  // May change the hint's text; then OnPresentMeasure, which also sees (and
  // may change) the quote of every ruler as it is drawn.
  TQXVMeasureHintEvent OnMeasureHint;
  TQXOnPresentMeasure OnPresentMeasure;

 protected:
  void DpiChanged() override { UpdateDpi(); }

 private:
  void RecomputeCoefficients();
  void RefreshMeasureHint();
  void InvalidateHintBox();
  bool MeasureHintValue(double& value, TQXVValType& type, TQXUnits& unit);
  double RulerLen(const TQXVObject& rec);
  // The length of the miDragLen drag so far, in MUnit.
  double DragLenValue() const;
  void DrawRuler(TQXVDrawPass& pass, const TQXVObject& rec, double length, TQXUnits unit);
  qx::TPoint MapToOutput(const TQXVDrawPass& pass, const TQXVObject& rec, qx::TPoint p);
  // The output rectangle a ruler or angle is culled by: what it draws
  // beyond its rectangle included.
  qx::TRect MeasureCullRect(const TQXVObject& rec, const qx::TRect& r, int f, double zx, double zy);
  double PreviewRulerLength(TQXUnits& unit);
  void PreviewPass(TQXVDrawPass& pass, qx::TQXCanvas& canvas, qx::TRect& bounds);
  void SetRulerPreview(bool on, qx::TPoint a = {}, qx::TPoint b = {});
  void PaintRulerPreview(qx::TQXCanvas& canvas);
  void PaintMeasureHint(qx::TQXCanvas& canvas);
  TQXVMeasureState fMeasure;
  TLogFont fMeasureHintFont = qx::MakeLogFont(u"Arial", 11, true);
  TColor fMeasureHintFontColor = clBlack;
  qx::TQXBrush fMeasureHintBrush = [] {
    qx::TQXBrush b;
    b.SetColor(0x60FFFF);
    b.SetStyle(TBrushStyle::bsSolid);
    return b;
  }();
  TColor fMeasureHintBorder1 = 0xFFFFFF, fMeasureHintBorder2 = 0x808080;

 public:

  // Plain switches read by drawing, placement and editing.
#define QX_VECT_SETTING(Name, Type, Default) \
 public:                                     \
  Type Get##Name() const { return f##Name; } \
  void Set##Name(Type value) { f##Name = value; } \
                                             \
 private:                                    \
  Type f##Name = Default;
  QX_VECT_SETTING(ObjEnableFastDrawing, bool, true)
  QX_VECT_SETTING(ObjAnchorToLayers, bool, true)
  QX_VECT_SETTING(ObjBitmapHandleTransparencyOnSel, bool, true)
  QX_VECT_SETTING(SelectOnMouseDown, bool, true)
  QX_VECT_SETTING(CenterNewObjects, bool, false)
  QX_VECT_SETTING(AllowOutOfBitmapMoving, bool, true)
  QX_VECT_SETTING(AllowOutOfBitmapPolylines, bool, false)
  QX_VECT_SETTING(EnableRangeObjectsSelection, bool, true)
  QX_VECT_SETTING(ObjEditOnNewText, bool, true)
  QX_VECT_SETTING(ObjGripShape, TQXGripShape, qxgsCircle)
  QX_VECT_SETTING(ObjGripSize, int32_t, 5)
  QX_VECT_SETTING(ObjUndoMode, TQXVUndoMode, qxumSeparated)
  QX_VECT_SETTING(ObjRulerQuoteHorizon, bool, true)
  QX_VECT_SETTING(ObjAngleShowSmall, bool, false)
  QX_VECT_SETTING(UseCentralGrip, bool, false)
  QX_VECT_SETTING(ObjBoxInnerSelectable, bool, false)
#undef QX_VECT_SETTING

 public:
  bool GetVectorialChanged() const { return fVectorialChanged; }
  void SetVectorialChanged(bool value) { fVectorialChanged = value; }

  // ---- events -----------------------------------------------------------------
  TQXVNotifyEvent OnVectorialChanged;
  TQXVNotifyEvent OnSelectObject;
  // A new object was placed by the mouse.
  TQXVObjectEvent OnNewObject;
  // The pointer moves over an object while nothing is being placed.
  TQXVObjectEvent OnObjectOver;

  // ---- placement by mouse (vect/object_placement.cpp) -----------------------
  // The layer's share of the mouse and key handling that places objects of
  // the kind MouseInteractVt chooses; the view's own handling runs first.
  // Client coordinates; shift carries ssLeft while the left button is held
  // and ssDouble on the press of a double click.
  void PlaceMouseDown(qx::TMouseButton button, qx::TShiftState shift, int32_t x, int32_t y);
  void PlaceMouseMove(qx::TShiftState shift, int32_t x, int32_t y);
  void PlaceMouseUp(qx::TMouseButton button, qx::TShiftState shift, int32_t x, int32_t y);
  // Escape finishes a polyline (unless the ending mode is qxemManual) or
  // ends text editing; true when the key was used.
  bool PlaceKeyDown(uint16_t& key, qx::TShiftState shift);
  // Draws the rubber band over the window, after the frame.
  void PaintPlacementOverlay(qx::TQXCanvas& canvas);
  // Rubber bands, the ruler preview and the measure hint (measure_render.cpp).
  void PaintOverlay(qx::TQXCanvas& canvas) override;
  // The view's input handlers: the view's own handling first, then the layer's.
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  // A non-empty set of the view's own modes ends the layer's placement modes
  // (measuring modes and miUnStampMode stay).
  void SetMouseInteractGeneral(TQXMouseInteract value) override;
  // The kind being placed, qxkNONE when idle.
  TQXVObjectKind GetInserting() const { return fInserting; }
  const TQXRubberBand& GetRubberBand() const { return fPlace.fBand; }
  // Before the first change of a placement.
  TQXVNotifyEvent OnBeforeVectorialChanged;
  // A miDragLen drag ended: its length in MUnit.
  TQXVDragLenEndEvent OnDragLenEnd;

 private:
  qx::TPoint PlaceClampToImage(int32_t x, int32_t y) const;
  // The topmost visible layer drawn under a client point; 0 when none.
  int32_t PlaceLayerAt(int32_t x, int32_t y) const;
  qx::TPoint PlaceScrToObj(qx::TPoint p, int32_t layer);
  qx::TPoint PlaceObjToScr(qx::TPoint p, int32_t layer);
  bool PlaceConstrained(qx::TShiftState shift) const;
  qx::TPoint PlaceLastVertexOnScreen(int32_t hobj);
  // Follows the view's press point when auto-scroll moved the view.
  void PlaceFollowScroll();
  void SetRubberBand(TQXRubberBand band);
  void PlaceBeforeChange();
  void PlaceAnnounce(int32_t hobj);
  void PlaceDeselectAll();
  void PlaceSelectPlaced(int32_t hobj);
  void PlaceCloseByRule(int32_t hobj);
  int32_t PlaceAddFromTemplate(TQXVObjectKind kind);
  void PlaceFinishPolyline(bool fromRelease);
  void PlaceAbandon(bool dropUnfinishedAngle);
  void PlacePolylinePress(qx::TShiftState shift, int32_t x, int32_t y);
  void PlaceAnglePress(qx::TShiftState shift);
  void PlaceFreehandVertex(int32_t hobj, qx::TPoint p);
  void PlaceCreate();
  TQXVPlacementState fPlace;

 public:
  // ---- finding, selecting and editing objects (object_selection.cpp) ------
  // The object under the control point (x, y), or -3 for none; `distance`
  // gets its distance in bitmap pixels (0 = on or inside). Among objects at
  // the same distance the topmost wins; with MaxSelectionDistance >= 0 an
  // object further than that many control pixels is not found.
  int32_t FindObjectAt(int32_t x, int32_t y, double& distance);
  // The same, optionally among selectable objects only.
  int32_t FindObjectAtEx(int32_t x, int32_t y, double& distance, bool selectableOnly);
  // Empties the selection, then selects (with their groups) the objects
  // lying inside (0, 0)-(1000000, 1000000).
  void SelAllObjects();
  // The grip of a selected object under the control point; `hobj` gets the
  // object (-1 with qxgrNone).
  TQXVGripping FindGripAt(int32_t x, int32_t y, int32_t& hobj);
  TQXVGripping GetObjGripping() const { return fGripping; }
  // The cursor the layer shows at (x, y) while no button is held.
  int32_t GripCursorAt(int32_t x, int32_t y, qx::TShiftState shift);
  void AlignObjects(TQXAlignLayers alignment, bool bSelectedOnly);
  // Degrees; hobj -9 rotates every selected object.
  void RotateObject(int32_t hobj, double angle, TQXRotateCenter center);
  void RotateAllObjects(double angle, TQXRotateCenter center);
  // Removes vertex `index` of a polyline (nothing for another kind or index).
  void RemovePolyLinePoint(int32_t hobj, int32_t index);
  // Grip outline and fill (black pen; brush $BAFFFF).
  qx::TQXPen& ObjGripPen() { return fGripPen; }
  qx::TQXBrush& ObjGripBrush() { return fGripBrush; }
  // A picture that grips are drawn with, centred on each grip point, in
  // place of pen and brush (null when there is none). Setting it copies the
  // picture (null or an empty one removes it) and makes ObjGripSize half its
  // larger side, so the grips are hit where they are seen.
  TQXBitmap* GetObjGripImage() const { return fGripImage.get(); }
  void SetObjGripImage(TQXBitmap* image);
  // Draws the grips of every selected object, in selection order, onto a
  // frame in control pixels.
  void DrawObjectGrips(TQXBitmap& frame);

  TQXVObjectEvent OnUserSelectObject;
  TQXVObjectEvent OnUserDeselectObject;
  TQXVObjectEvent OnObjectClick;
  TQXVObjectEvent OnObjectDblClick;
  TQXVObjectMoveResizeEvent OnObjectMoveResize;

  void ShiftMouseAnchors(int dx, int dy) override;

  // The select and polyline-edit steps of the mouse handlers, in control
  // pixels; the handlers call them after the view's own work.
  void SelectMouseDown(qx::TMouseButton button, qx::TShiftState shift, int32_t x, int32_t y);
  // A move with the left button held.
  void SelectMouseDrag(qx::TShiftState shift, int32_t x, int32_t y);
  void SelectMouseUp(qx::TMouseButton button, qx::TShiftState shift, int32_t x, int32_t y);
  // A move without a button: OnObjectOver, the cursor, the object under the mouse.
  void HoverMouseMove(qx::TShiftState shift, int32_t x, int32_t y);
  // The rubber rectangle of a range selection in control pixels (empty when none).
  qx::TRect GetRangeSelectionRect() const { return fRangeActive ? fRangeRect : qx::TRect{}; }
  int32_t GetMouseOverObject() const { return fMouseOver; }
  // The cursor chosen at the last move without a button (0: the view's own).
  int32_t GetHoverCursor() const { return fHoverCursor; }

 protected:
  // The change notification: marks the objects changed and fires OnVectorialChanged.
  void DoVectorialChanged();
  // Ends any mouse interaction in progress.
  void CancelInteracts();
  // Repaints after a property change, unless hobj is the template.
  void ObjChanged(int32_t hobj) {
    if (hobj != -1) {
      fHitIndexValid = false;
      Update();
    }
  }
  // Object geometry or order changed: the search index is rebuilt on demand.
  void InvalidateHitIndex() { fHitIndexValid = false; }
  void DoUpdate() override;
  // Places the open editor over its object (on every update and view change).
  void PlaceTextEditor();
  // The layer has the focus: an open editor takes it.
  void FocusChanged(bool focused) override;
  // Drawing-order helpers shared by the move operations.
  int32_t ResolveLive(int32_t hobj) const;  // -1 when not a live handle

 private:
  void FreeObjectRecord(TQXVObject& rec);
  void SingleRemove(int32_t hobj);
  void RemoveSelected();
  void ReindexFrom(size_t pos);
  void MoveOne(int32_t hobj, int32_t refobj, bool front);
  void MoveSelected(int32_t refobj, bool front);
  // Pool attachment of a record.
  void AttachBitmapByIndex(TQXVObject& rec, int32_t index);
  void AttachBitmap(TQXVObject& rec, TQXBitmap* bitmap);
  void EnsureFont(TQXVObject& rec);
  void AddSelInternal(int32_t hobj, bool withGroup);
  void RemoveSelInternal(int32_t hobj);
  void BuildTemplate();
  TLogFont ControlFont() const;
  // The object's font, else the template's.
  TLogFont TextFontOf(const TQXVObject& rec) const;
  void FitTextRect(TQXVObject& rec);
  // A text control set up to show a memo: font, colours, margins, spacing,
  // border and zoom (not its text).
  void SetUpMemoControl(TQXTextControl& m, const TQXVObject& rec, double zoom, bool mask) const;
  // Opens the editor on fTextEditing (which stays -1 when it cannot be edited).
  void BeginTextEdit();
  void StartTextEdit(int32_t hobj);
  void EnsureTextEditors();
  std::unique_ptr<TQXVTextEditState> fEdit;
  // The loading steps of object_persistence.cpp.
  friend struct TQXVObjectsLoader;
  // Undo and clipboard (object_undo.cpp, object_clipboard.cpp).
  friend struct TQXVUndoAccess;
  std::unique_ptr<TQXVUndoSnapshot> TakeUndoSnapshot();
  void PushUndoSnapshot(std::unique_ptr<TQXVUndoSnapshot> snapshot);
  // The PNG of a pool slot, encoded once per content (with `fresh` encoded
  // again whatever is kept). Raises EQXException when it cannot be encoded.
  std::shared_ptr<const TQXVEncodedImage> EncodedSlot(int32_t slot, bool fresh = false);
  // Writes an objects stream of hobj; with `images` the slot images are left
  // out of the stream and handed back there, one per slot.
  void WriteObjectsStream(qx::TQXStream& stream, int32_t hobj,
                          std::vector<std::shared_ptr<const TQXVEncodedImage>>* images);
  // The press of a mouse edit: its snapshot waits until the layer changes
  // (then it is saved) or the button is released with nothing changed
  // (then it is dropped), so a click that changes nothing keeps the list.
  void TakePressUndo();
  void CommitPressUndo();
  void DropPressUndo();
  // The same for an in-place edit of an existing text or memo: saved at the
  // end of the edit when it changed the object.
  void TakeEditUndo();
  void EndEditUndo(bool changed);
  // A snapshot to be saved later, or null (automatic undo off or suspended,
  // a limit of 0, or the shared mode, which records its step at once).
  std::unique_ptr<TQXVUndoSnapshot> DeferredUndoSnapshot();
  std::unique_ptr<TQXVUndoState> fUndo;
  int32_t fObjUndoLimit = 1;
  int32_t fUndoSuspended = 0;
  bool fSavedUndo = false;
  std::string fObjectsError;

  TQXVObjectHeap fObjHeap;
  std::vector<uint8_t> fObjAlive;   // per heap slot
  std::vector<int32_t> fObj;        // drawing order, back to front
  std::vector<int32_t> fObjPos;     // per heap slot: index in fObj, -1 when absent
  bool fHeapExists = false;
  TQXVObject fNewObj;
  TQXVBitmapPool fBitmaps;
  bool fShareBitmaps = true;
  std::vector<int32_t> fSelObj;
  std::vector<uint8_t> fSelected;   // per heap slot
  bool fAllObjectsHidden = false;
  bool fVectorialChanged = false;
  bool fVectorialChanging = false;

  // Measuring defaults.
  double fScaleFactor = 1.0;
  TQXUnits fMUnit = qxuPixels;
  int32_t fFloatDigits = 2;
  int32_t fFloatPrecision = 15;
  bool fMeasureTrack = true;

  // Interaction state and settings (placement and editing use them).
  int32_t fTextEditing = -1;
  TQXMouseInteractVt fMouseInteractVt = 0;
  int32_t fMaxSelectionDistance = -1;
  int32_t fMaxMovingDistance = 1;
  TQXPolylineEndingMode fPolylineEndingMode = qxemDoubleClick;
  TQXPolylineClosingMode fPolylineClosingMode = qxcmManual;
  std::string fExtendedObjectToPut;
  bool fObjAutoUndo = false;
  int32_t fMouseOver = -1;
  int32_t fCurPolylineGrip = -1;
  int32_t fCurPolylineIntraGrip = -1;
  TQXVObjectKind fInserting = qxkNONE;
  TQXVGripping fGripping = qxgrNone;

  // Selection and editing (object_selection.cpp).
  struct THitEntry {
    int32_t Left, Top, Right, Bottom;  // hit bounds, see QXObjectHitBounds
    int32_t Handle;
  };
  void RebuildHitIndex();
  double ObjDistanceAt(const TQXVObject& rec, double px, double py);
  void SelectAtPoint(bool atPress, qx::TShiftState shift, int32_t x, int32_t y);
  void DeselectAllUser(int32_t except);
  void BeforeVectorialChange();
  void DragGrip(qx::TShiftState shift, int32_t x, int32_t y);
  void DragRange(qx::TShiftState shift, int32_t x, int32_t y);
  void PolylineEditDown(qx::TShiftState shift, int32_t x, int32_t y);
  void PolylineEditDrag(int32_t x, int32_t y);
  void PolylineEditUp(qx::TShiftState shift, int32_t x, int32_t y);
  int32_t EditedPolyline() const;
  void RotateOne(int32_t h, double angle, TQXRotateCenter center);
  qx::TPoint ClampToImageArea(int32_t x, int32_t y) const;
  // The view layer under a control point (0 when none).
  int32_t LayerUnderPoint(int32_t x, int32_t y) const;
  std::vector<THitEntry> fHitIndex;  // drawing order
  bool fHitIndexValid = false;
  bool fSelectOnMouseDown_WasSelected = false;
  bool fSelPressed = false;   // a left press in select or polyline-edit mode is under way
  bool fSelMoved = false;     // the mouse moved since that press
  int32_t fSelPressX = 0, fSelPressY = 0;  // the press point, clamped into the image area
  int32_t fSelPressLayer = 0;               // the view layer under the press
  int32_t flx = 0, fly = 0;   // drag offset already applied, bitmap pixels
  int32_t fHoverCursor = 0;
  bool fRangeActive = false;
  qx::TRect fRangeRect{};
  qx::TQXPen fGripPen;
  qx::TQXBrush fGripBrush;
  std::unique_ptr<TQXBitmap> fGripImage;
  std::vector<qx::TPoint> fEditBase;  // stored vertices of the edited polyline at the press
};

#undef QX_VECT_OBJ_PROPERTY
