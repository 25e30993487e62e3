// The two steps of loading objects into a layer, shared by the layer's own
// entries and the front end's objects-file format: Parse (the whole stream
// into scratch records and bitmaps, every reference checked; the layer does
// not change) and Commit (the scratch content into the layer, with updates
// locked, one repaint).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/stream.h"
#include "vect/objects_stream.h"

class TQuorvexVect;
class TQXBitmap;

struct TQXVParsedObjects {
  TQXVStreamContent Content;
  std::vector<std::unique_ptr<TQXBitmap>> Bitmaps;  // per slot; null where the stream has none
  std::string Reason;                                // why Parse failed
  // Set by Commit: the pool slot each stream slot went to, and the content
  // id it got there.
  std::vector<int32_t> Slots;
  std::vector<uint64_t> SlotIds;
};

struct TQXVObject;
// An object and its stored record, both ways. The record of an object
// carries a copy of its user data; the object of a record does not (the
// add step gives objects none).
void QXVObjectToRecord(const TQXVObject& o, int32_t handle, TQXVStreamRecord& r);
void QXVRecordToObject(const TQXVStreamRecord& r, TQXVObject& o);

struct TQXVObjectsLoader {
  // `owner` is the parent plug-in objects are made for; it is not changed.
  static bool Parse(qx::TQXStream& stream, TQuorvexVect& owner, TQXVParsedObjects& out,
                    const TQXVReadOptions* options = nullptr);
  // (0, 0, R, B) as ObjectsExtents would give for the parsed objects.
  static qx::TRect Extents(const TQXVParsedObjects& parsed);
  // Takes the bitmaps and plug-in objects out of `parsed`.
  static void Commit(TQuorvexVect& layer, TQXVParsedObjects& parsed, bool append);
  // The plug-in reader of a load into `owner`.
  static TQXVPluginReader PluginReader(TQuorvexVect& owner);
  // False (the reason in parsed) when a record names a slot without a bitmap.
  static bool CheckBitmapReferences(TQXVParsedObjects& parsed);
  // Adds one record of a stream of `version` on top, attached to pool slot
  // `slot` (-1: none), with its user data in a block of its own and its
  // plug-in object taken over; returns the handle.
  static int32_t AddRecord(TQuorvexVect& layer, TQXVStreamRecord& r, uint8_t version, int32_t slot);
};

// Fills in the objects-file entry (format 25) of the front end's format list
// with the vector layer's reader, writer and stream test. Runs once; every
// layer's construction calls it, so any program with a layer has the format.
void QXVRegisterObjectsFileFormat();
// Every layer announces itself while it lives, so the format's reader and
// writer find the layer whose front end they serve. Adding also registers
// the format.
void QXVAddLayer(TQuorvexVect* layer);
void QXVRemoveLayer(TQuorvexVect* layer);
