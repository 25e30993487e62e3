// The layers stream "QUORVEXLAYERS": the bytes in which a view keeps its
// layer list (layer files, the "all" stream of the vector layer).
//
//   "QUORVEXLAYERS", int32 version, int32 compression, int32 layer count;
//   from version 7000: int32 largest width and height, the description
//   string, from 8002 a byte "layer 0 written", a byte "thumbnail" and the
//   thumbnail (int32 length L counted from L itself, then a PNG); then one
//   record per layer, each starting with its own int32 length.
//
// This file is the codec alone: plain records in, bytes out, and back. It
// has no Qt and knows nothing of the view (view/layers_io.cpp turns records
// into layers), so qxtool and the fuzz target read layer files through it.
//
// Everything read is untrusted: counts, lengths and sizes are checked
// against the bytes really left before anything is allocated or looped
// over, enumerations against their ranges, and each record is read inside
// its own length and the stream resynchronised at its end. Reading fills
// scratch records only; a caller commits them when the whole stream parsed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/stream.h"

constexpr int32_t kQXLayersVersion = 8005;           // what the writer writes
constexpr int32_t kQXLayersOldestRecord = 6400;      // the oldest record read
constexpr int32_t kQXLayersNewestKnown = 50000;      // records up to here are from newer software
constexpr int kQXLayersHeaderSize = 25;
// Image compression codes of image records besides the front end's file
// formats: the raw block through zlib, or stored as it is.
constexpr int32_t kQXLayersZlibRaw = -1;
constexpr int32_t kQXLayersPlainRaw = -2;

// A font as layer records store it.
struct TQXLayerFontRecord {
  std::u16string Name = u"Arial";
  uint8_t Charset = 1;
  int32_t Color = 0;
  int32_t Height = -13;
  uint8_t Style = 0;  // bold 1, italic 2, underline 4, strikeout 8
  friend bool operator==(const TQXLayerFontRecord&, const TQXLayerFontRecord&) = default;
};

// Which fields a record of version v carries (older records lack them; the
// layer then keeps its own value).
struct TQXLayerRecordGates {
  static bool FillOpacity(int32_t v) { return v > 8002; }
  static bool MaskInverted(int32_t v) { return v > 8002; }
  static bool Tag(int32_t v) { return v > 7000; }
  static bool LineLastLength(int32_t v) { return v > 7001; }
  static bool LineAutoSize(int32_t v) { return v > 7000; }
  static bool LineRuler(int32_t v) { return v > 7003; }
  static bool LineMargins(int32_t v) { return v > 7999; }
  static bool PolylineAutoSize(int32_t v) { return v > 7999; }
  static bool TextExtras(int32_t v) { return v > 7999; }  // word wrap, margins, overflow, ruler
  static bool TextBorderRotate(int32_t v) { return v > 8001; }
};

// One layer as stored. Enumerations are their stored bytes (checked against
// their ranges when read); colours are the stored int32. Fields of kinds
// other than the record's are ignored.
struct TQXLayerRecord {
  int32_t Length = 0;  // read: the record's stored length
  int32_t Version = kQXLayersVersion;
  uint8_t Kind = 0;  // TQXLayerKind ordinal: 0 image .. 5 angle
  uint8_t Guid[16] = {};
  int32_t Width = 0, Height = 0;  // Round of the shown size
  bool Visible = true, VisibleBox = true, Selectable = true;
  int32_t Transparency = 255;
  double Opacity = 1.0, FillOpacity = 1.0;
  int32_t X = 0, Y = 0;  // Trunc of the position
  int32_t ClientAreaBox[4] = {};
  bool Cropped = false, Locked = false;
  uint8_t Operation = 0;
  std::vector<uint8_t> UserData;
  std::u16string Name;
  bool IsMask = false, MaskInverted = false, DrawOuter = false;
  double Rotate = 0, RotateCenterX = 0.5, RotateCenterY = 0.5;
  int32_t AlphaEdgeFeathering = 0;
  bool Selected = false;
  int32_t GroupIndex = 0;
  bool AspectRatioLocked = false, AntiAlias = true;
  double OriginalAspectRatio = 1.0;
  int32_t Tag = 0;
  int32_t BorderColor = 0, BorderWidth = 0, FillColor = 0xFFFFFF, FillColor2 = 0x1FFFFFFF;
  uint8_t FillGradient = 8;
  bool ShadowEnabled = false;
  double ShadowRadius = 3.0;
  int32_t ShadowOffsetX = 3, ShadowOffsetY = 3, ShadowIntensity = 100;
  uint8_t ShadowColor[3] = {0, 0, 0};  // b, g, r

  // Image layers.
  bool MagnifyEnabled = false;
  double MagnifyRate = 2.0;
  uint8_t MagnifyStyle = 0, MagnifySource = 0;
  uint8_t ResampleFilter = 0;
  bool UseResampleFilter = false;
  bool HasImage = false;
  int32_t ImageCompression = kQXLayersZlibRaw;
  TQXBitmap* Image = nullptr;               // writing: the layer's bitmap (not owned)
  std::unique_ptr<TQXBitmap> LoadedImage;   // reading: the image read
  int64_t ImageBytes = 0;                   // reading: bytes the image takes in the record
  // Reading: the stored image's size and pixel format (a raw block's, also
  // when images are not decoded; 0 when not known).
  int32_t ImageWidth = 0, ImageHeight = 0;
  uint8_t ImagePixelFormat = 0;

  // Shape layers; Shape is also the line label's shape, the text border.
  uint8_t Shape = 4;  // rectangle
  int32_t ShapeModifier = 0;

  // Line, text and angle layers: the label or text and its font.
  TQXLayerFontRecord Font;
  std::u16string Text;
  bool ReadOnly = false;
  bool AutoSize = true;
  bool IsRuler = false;
  uint8_t RulerUnits = 0;
  double HorzMargin = 0, VertMargin = 0;  // line label or text margins
  uint8_t TextOverflow = 0;
  uint8_t Alignment = 0;  // line: label alignment; text: alignment

  // Line layers.
  int32_t LineColor = 0x0000FF, LineWidth = 3, LineFillColor = 0xFFFFFF;
  uint8_t LabelPosition = 0;
  int32_t ShapeSize = 20;
  uint8_t StartShape = 0, EndShape = 0;
  double LastLineLength = 0;

  // Polyline layers: vertices (x, y).
  std::vector<std::pair<int32_t, int32_t>> Points;
  bool PolylineClosed = false;

  // Text layers.
  uint8_t Layout = 0;
  bool WordWrap = true;
  double BorderRotate = 0;

  // Angle layers.
  int32_t LabelDecimalPlaces = 1;
  uint8_t AngleMode = 0;
  int32_t AnglePoints[3][2] = {};
  double RealPosX = 0, RealPosY = 0, RealWidth = 0, RealHeight = 0;
  double WasRotate = 0;
  int32_t Offset[4] = {};
};

struct TQXLayersHeader {
  int32_t Version = kQXLayersVersion;
  int32_t Compression = kQXLayersZlibRaw;
  int32_t Count = 0;
  int32_t MaxLayerWidth = 0, MaxLayerHeight = 0;
  std::u16string Description;
  bool Layer0Written = true;
  bool HasThumbnail = false;
  int64_t ThumbnailBytes = 0;  // reading: bytes the thumbnail takes
};

enum class TQXLayersError : uint8_t {
  None,
  NotLayers,    // no "QUORVEXLAYERS" header
  Unsupported,  // a record from newer software (version 8006 .. 50000)
  Corrupted,    // a record version that no software wrote
  Damaged,      // anything else that does not add up
};

struct TQXParsedLayers {
  TQXLayersHeader Header;
  std::vector<TQXLayerRecord> Records;
  TQXLayersError Error = TQXLayersError::None;
  std::string Reason;  // why reading failed, in words for the user
};

struct TQXLayersReadOptions {
  // False: image records are checked and skipped, not decoded (their
  // ImageBytes still tell how much they take).
  bool DecodeImages = true;
  // Reading into the layer list as it stands (layer 0 is not replaced).
  bool Append = false;
  // Called before each record with its 1-based index.
  std::function<void(int index, int count)> OnRecord;
};

// Reads a layers stream at the stream's position into scratch records.
// False (the reason in out) when anything is wrong; the stream is then left
// somewhere inside the layers stream.
bool QXReadLayersStream(qx::TQXStream& s, TQXParsedLayers& out, const TQXLayersReadOptions& options = {});
// Whether the next bytes start a layers stream ("QUORVEXLAYERS", version > 0).
// Restores the position.
bool QXIsLayersStream(qx::TQXStream& s);
// The smallest record a stream of `version` can hold (common part only).
int64_t QXMinLayerRecordSize(int32_t version);

// Writing. The stream must be seekable: lengths are patched.
// Header (Count, sizes, description, layer-0 byte) and, with thumbnail
// non-null, the thumbnail as PNG.
bool QXWriteLayersHeader(qx::TQXStream& s, const TQXLayersHeader& header, TQXBitmap* thumbnail,
                         std::string* reason = nullptr);
// One record at version kQXLayersVersion (r.Version is ignored). Image
// records carry r.Image unless metaOnly or its width is below 2.
bool QXWriteLayerRecord(qx::TQXStream& s, const TQXLayerRecord& r, bool metaOnly, int32_t compression,
                        std::string* reason = nullptr);
