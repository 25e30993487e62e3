// The objects stream "QXV": the bytes in which a vector layer keeps its
// objects (objects files, the private tag of a TIFF page, the "all" stream).
//
//   "QXV", version byte, int32 total length, double scale factor,
//   int32 slot count B, B pool slots (use count, then a PNG -- BMP up to
//   version 50 -- when the count is > 0), then one zlib stream holding the
//   int32 record count N and N object records.
//
// This file is the codec alone: plain records in, bytes out, and back. It has
// no Qt and no knowledge of the layer (vect/object_persistence.cpp turns
// records into objects), so qxtool reads objects through it and the fuzzer
// runs it without a display. Slot images stay as their file bytes here; the
// layer decodes them.
//
// Reading is bounded throughout: every count and length is checked against
// the bytes really left before anything is allocated or looped over, the
// inflated size is capped, enumeration bytes are checked against their
// ranges, and nothing is kept unless the whole stream parsed. Versions 49 to
// 87 are read with the fields each version carries; fields a version does
// not carry take the values the format gives for them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/logfont.h"
#include "core/stream.h"

constexpr uint8_t kQXVVersion = 87;        // what the writer writes
constexpr uint8_t kQXVOldestVersion = 49;  // the oldest the reader accepts
constexpr size_t kQXVCharInfoSize = 280;   // one memo character format record

// ---------------------------------------------------------------------------
// Field helpers over bytes in memory

// Appends little-endian fields to a byte buffer.
class TQXVByteWriter {
 public:
  explicit TQXVByteWriter(std::vector<uint8_t>& out) : fOut(out) {}
  void U8(uint8_t v) { fOut.push_back(v); }
  void Bool(bool v) { fOut.push_back(v ? 1 : 0); }
  void I32(int32_t v);
  void F64(double v);
  void Bytes(const void* p, size_t n);

 private:
  std::vector<uint8_t>& fOut;
};

// Reads little-endian fields from bytes in memory. A read past the end fails
// the reader (sticky) and yields zeros; lengths read from the data are
// checked with Fits before anything is allocated for them. The first reason
// given to Fail is kept.
class TQXVByteReader {
 public:
  TQXVByteReader(const uint8_t* data, size_t size) : fP(data), fEnd(data + size), fBegin(data) {}

  bool ok() const { return fOk; }
  size_t Left() const { return size_t(fEnd - fP); }
  size_t Offset() const { return size_t(fP - fBegin); }
  const std::string& Reason() const { return fReason; }
  void Fail(std::string why);
  // Puts words before the reason (the caller's context).
  void Prefix(const std::string& words) { fReason = words + fReason; }

  uint8_t U8();
  bool Bool() { return U8() != 0; }
  int32_t I32();
  double F64();
  // The next n bytes (advancing past them), or null when fewer are left.
  const uint8_t* Take(size_t n);
  void Skip(size_t n) { Take(n); }
  // Whether `count` items of `unit` bytes are a length the data can hold:
  // count >= 0 and count * unit <= Left(), in 64 bits.
  bool Fits(int64_t count, uint64_t unit) const;

 private:
  const uint8_t* fP;
  const uint8_t* fEnd;
  const uint8_t* fBegin;
  bool fOk = true;
  std::string fReason;
};

// ---------------------------------------------------------------------------
// Records

// A memo character format record, kept as its stored bytes.
using TQXVCharInfoRecord = std::array<uint8_t, kQXVCharInfoSize>;

// State a plug-in reader leaves with a record; the layer takes it over.
class TQXVStreamPlugin {
 public:
  virtual ~TQXVStreamPlugin() = default;
};

struct TQXVStreamPoint {
  int32_t x = 0, y = 0;
  friend bool operator==(const TQXVStreamPoint&, const TQXVStreamPoint&) = default;
};
struct TQXVStreamDPoint {
  double x = 0, y = 0;
  friend bool operator==(const TQXVStreamDPoint&, const TQXVStreamDPoint&) = default;
};

// One object as stored. Enumerations and the style set are their stored
// bytes; colours are the stored int32. The initial values are what a stream
// that does not carry a field gives it.
struct TQXVStreamRecord {
  int32_t Handle = 0;  // as written; readers do not use it
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  uint8_t Kind = 0;
  bool AspectRatio = false;
  uint8_t BlendOperation = 0;
  int32_t Layer = 0;
  int32_t GroupIndex = 0;
  bool ShadowEnabled = false;
  double ShadowRadius = 3.0;
  int32_t ShadowOffsetX = 2, ShadowOffsetY = 2;
  int32_t ShadowIntensity = 100;
  uint8_t ShadowColor[3] = {0, 0, 0};  // red, green, blue
  std::string Name;                    // 8-bit
  int32_t ID = 0;
  int32_t PenColor = 0xFFFFFF;
  uint8_t PenStyle = 0;
  int32_t PenWidth = 1;
  int32_t BrushColor = 0xFFFFFF;
  uint8_t BrushStyle = 1;
  uint8_t Style = 15;
  int32_t Transparency = 255;
  bool BoxHighlight = false;
  uint8_t FontQuality = 0;
  std::vector<uint8_t> UserData;  // empty: none
  // Line label.
  int32_t LabelBrushColor = 0xFFFFFF;
  uint8_t LabelBrushStyle = 0;
  uint8_t LabelPosition = 1;
  uint8_t LabelBorder = 1;
  // Line and line label.
  uint8_t BeginShape = 0, EndShape = 0;
  int32_t ShapeWidth = 10, ShapeHeight = 20;
  // Arc, radians.
  double a1 = 0.0, a2 = 6.283185307179586;
  // Image (and memo with a bitmap): the slot of this stream, -1 for none.
  int32_t BitmapIndex = -1;
  bool BitmapBorder = false;
  // Text kinds, memo, and the caption of an image.
  uint8_t TextAlign = 0;
  bool TextAutoSize = false;
  std::optional<std::u16string> Text;  // a stored length of 0 reads as none
  std::optional<TLogFont> Font;
  std::vector<TQXVStreamDPoint> CurvedPos;
  int32_t CurvedCharRot = -10;
  bool CurvedStretch = true;
  bool MaintainTextAlignmentOnRotate = false;
  // Memo.
  bool HasTextFormatRef = false;
  std::vector<int32_t> TextFormatRef;  // one per UTF-16 unit of Text
  std::vector<TQXVCharInfoRecord> TextFormat;
  bool FontLocked = true;
  int32_t LineSpace = 0;
  int32_t MemoBorderColor = 0xFFFFFF;
  uint8_t MemoBorderStyle = 0;
  int32_t MemoFixedHeight = 0;
  bool MemoHasBitmap = false;
  double MemoMargins[4] = {0, 0, 0, 0};  // left, top, right, bottom
  uint8_t MemoCharsBrushStyle = 0;
  bool TextEditable = true;
  // Ruler.
  uint8_t RulerUnit = 0;
  uint8_t RulerType = 2;
  // Polyline.
  std::vector<TQXVStreamPoint> PolyPoints;
  int32_t PolyBase[4] = {0, 0, 0, 0};  // x1, y1, x2, y2
  bool PolyClosed = false;
  // Angle: three vertices, the middle one the apex.
  TQXVStreamPoint AnglePoints[3] = {{0, 0}, {50, 0}, {50, 50}};
  // Plug-in (extended) object.
  bool HasPlugin = false;
  std::string PluginClass;
  std::vector<uint8_t> PluginData;          // writing: what the plug-in saved
  std::shared_ptr<TQXVStreamPlugin> Plugin;  // reading: what the plug-in reader made
};

// Kinds, by their stored ordinal.
enum : uint8_t {
  kQXVKindNone = 0, kQXVKindLine, kQXVKindBox, kQXVKindEllipse, kQXVKindArc, kQXVKindBitmap,
  kQXVKindText, kQXVKindRuler, kQXVKindPolyline, kQXVKindAngle, kQXVKindMemo, kQXVKindLineLabel,
  kQXVKindExtended,
};
// The stored name of a kind ("line", "box", ...); "unknown" past the last.
const char* QXVKindName(uint8_t kind);

// Reads a plug-in object's data: the stream starts at the data and ends where
// the decompressed records end; the hook reads what the plug-in wrote, may
// leave state in record.Plugin, and answers false to refuse (the load then
// fails, as the rest of the records cannot be located).
using TQXVPluginReader = std::function<bool(const std::string& className, qx::TQXStream& data,
                                            TQXVStreamRecord& record)>;

struct TQXVReadOptions {
  // The decompressed records may not exceed this many bytes.
  uint64_t MaxInflated = uint64_t(1) << 30;
  // Without it, a plug-in object with data fails the read.
  TQXVPluginReader ReadPlugin;
};

// Reads one record of a stream of `version` (49..87). `index` numbers the
// record in reasons. False (reason in the reader) for a record that is cut
// short or holds a value outside its range.
bool QXVReadObjectRecord(TQXVByteReader& in, uint8_t version, int32_t index, TQXVStreamRecord& record,
                         const TQXVReadOptions& options);
// Writes one record in the current version.
void QXVWriteObjectRecord(TQXVByteWriter& out, const TQXVStreamRecord& record);

// ---------------------------------------------------------------------------
// Whole streams

// One pool slot as stored.
struct TQXVStreamSlot {
  int32_t UseCount = 0;
  bool IsPNG = true;               // else a BMP (versions up to 50)
  std::vector<uint8_t> Image;      // the image file's bytes; empty when UseCount <= 0
  std::vector<uint8_t> AlphaZlib;  // versions 55..60: zlib stream of the alpha rows, last row first
};

struct TQXVStreamContent {
  uint8_t Version = kQXVVersion;
  double ScaleFactor = 1.0;
  std::vector<TQXVStreamSlot> Slots;
  std::vector<TQXVStreamRecord> Records;
};

// Whether the stream's next bytes begin an objects stream ("QXV" and a version
// the reader accepts). Restores the position.
bool QXVIsObjectsStream(qx::TQXStream& stream);

// Reads an objects stream from the current position into `content`. On
// success the position is at the end of the stream's compressed section. On
// failure `reason` says why in words for the user, `content` is unspecified
// and the position is undefined (past the 4 bytes of magic and version when
// those were wrong).
bool QXVReadObjectsStream(qx::TQXStream& stream, TQXVStreamContent& content, std::string& reason,
                          const TQXVReadOptions& options = {});

// Reads the compressed section of a stream of `version` at the position (the
// record count and the records) into `records`, bounded as the whole-stream
// reader is; leaves the position right after the section.
bool QXVReadRecordSection(qx::TQXStream& stream, uint8_t version, std::vector<TQXVStreamRecord>& records,
                          std::string& reason, const TQXVReadOptions& options = {});

// Takes one whole PNG file (signature, chunks up to IEND) from the reader:
// `png` points at its first byte, `size` is its length. False, the reader
// failed with the reason, when no PNG starts there or it is cut short. The
// chunks are only delimited here; the PNG reader checks them.
bool QXVTakePNG(TQXVByteReader& in, const uint8_t*& png, size_t& size);

// Writes an objects stream: Begin, the slots, BeginRecords, the records,
// Finish, which compresses the records in one go. Any failure (a short write,
// the compressor, a stream past 2 GiB, whose length the int32 field cannot
// hold) makes Finish answer false with a reason; the stream then holds
// garbage from the start position on.
class TQXVStreamWriter {
 public:
  explicit TQXVStreamWriter(qx::TQXStream& stream);
  ~TQXVStreamWriter();
  TQXVStreamWriter(const TQXVStreamWriter&) = delete;
  TQXVStreamWriter& operator=(const TQXVStreamWriter&) = delete;

  void Begin(double scaleFactor, int32_t slotCount);
  // A slot: its use count and, when the count is > 0, its PNG bytes.
  void WriteSlot(int32_t useCount, const uint8_t* png, size_t pngSize);
  void BeginRecords(int32_t count);
  void WriteRecord(const TQXVStreamRecord& record);
  bool Finish(std::string& reason);

 private:
  void Fail(const std::string& why);

  qx::TQXStream& fS;
  int64_t fStart = 0;
  bool fRecordsBegun = false;
  std::vector<uint8_t> fPending;  // serialised records, compressed by Finish
  bool fOk = true;
  std::string fReason;
};
