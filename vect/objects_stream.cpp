/*
 * Encodes and decodes the QXV objects stream, which holds a header, pool slots and one zlib
 * section of object records. QXVReadObjectsStream checks the magic and version, then reads the
 * scale factor and the slots straight from the stream. It hands the rest to QXVReadRecordSection,
 * which inflates the section into memory under a size cap and walks it with a TQXVByteReader
 * through TRecordReader, one record at a time. The byte reader's failure is sticky: later reads
 * yield zeros, so the code checks ok() only where a value steers what follows. TQXVStreamWriter
 * writes the header and slots directly, buffers the serialised records, and in Finish compresses
 * them and patches the length field, so its calls must come in the order Begin, WriteSlot,
 * BeginRecords, WriteRecord, Finish.
 */
#include "vect/objects_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "core/codepage.h"
#include "io/bmp/bmp_reader.h"

namespace {

// Size of each input read while inflating, and the least free room the output buffer keeps before
// it grows.
constexpr size_t kChunk = 64 * 1024;
// The fewest bytes any record takes (a version-49 box with an empty name).
constexpr uint64_t kMinRecordBytes = 40;

// Highest stored ordinal of each enumeration.
constexpr uint8_t kMaxKind = 12;
constexpr uint8_t kMaxBlend = 43;
constexpr uint8_t kMaxPenStyle = 8;
constexpr uint8_t kMaxBrushStyle = 7;
constexpr uint8_t kMaxFontQuality = 6;
constexpr uint8_t kMaxLabelPos = 1;
constexpr uint8_t kMaxLabelBorder = 3;
constexpr uint8_t kMaxArrowShape = 2;
constexpr uint8_t kMaxAlignment = 3;
constexpr uint8_t kMaxUnits = 10;
constexpr uint8_t kMaxRulerType = 3;

// These three kinds share one block: alignment, text, font, curve and rotation flag.
bool IsTextKind(uint8_t k) { return k == kQXVKindText || k == kQXVKindLineLabel || k == kQXVKindExtended; }

std::string Num(int64_t v) { return std::to_string(v); }

}  // namespace

// ---------------------------------------------------------------------------
// Field helpers

void TQXVByteWriter::I32(int32_t v) {
  // Going through unsigned makes the shifts well defined for negatives: -1 is written as FF FF FF
  // FF.
  const uint32_t u = uint32_t(v);
  const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  fOut.insert(fOut.end(), b, b + 4);
}

void TQXVByteWriter::F64(double v) {
  // The IEEE bits are stored least significant byte first, the order F64 below reassembles.
  const uint64_t u = std::bit_cast<uint64_t>(v);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(u >> (8 * i));
  fOut.insert(fOut.end(), b, b + 8);
}

void TQXVByteWriter::Bytes(const void* p, size_t n) {
  // Returns early so that an empty vector's data pointer, which may be null, is never used in
  // pointer arithmetic.
  if (n == 0) return;
  const auto* b = static_cast<const uint8_t*>(p);
  fOut.insert(fOut.end(), b, b + n);
}

// Only the first reason is kept, and moving fP to fEnd makes Left() zero, so every later Take
// fails.
void TQXVByteReader::Fail(std::string why) {
  if (fOk) fReason = std::move(why);
  fOk = false;
  fP = fEnd;
}

const uint8_t* TQXVByteReader::Take(size_t n) {
  // After a failure this returns null without replacing the reason; "cut short" is recorded only
  // when this is the first failure.
  if (!fOk || n > Left()) {
    if (fOk) Fail("cut short");
    return nullptr;
  }
  const uint8_t* p = fP;
  fP += n;
  return p;
}

uint8_t TQXVByteReader::U8() {
  const uint8_t* p = Take(1);
  return p ? p[0] : 0;
}

int32_t TQXVByteReader::I32() {
  const uint8_t* p = Take(4);
  return p ? int32_t(qx::LoadLE32(p)) : 0;
}

double TQXVByteReader::F64() {
  const uint8_t* p = Take(8);
  if (!p) return 0;
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= uint64_t(p[i]) << (8 * i);
  return std::bit_cast<double>(u);
}

// Divides Left() by unit instead of multiplying count, so the test cannot overflow: 2147483647
// items of 280 bytes fail against 1000 bytes left, since 1000 / 280 = 3.
bool TQXVByteReader::Fits(int64_t count, uint64_t unit) const {
  if (count < 0) return false;
  // A unit of 0 accepts any non-negative count.
  if (unit == 0) return true;
  return uint64_t(count) <= Left() / unit;
}

const char* QXVKindName(uint8_t kind) {
  static const char* const kNames[] = {"none",     "line",   "box",  "ellipse", "arc",  "image",     "text",
                                       "ruler",    "polyline", "angle", "memo", "line label", "plug-in"};
  // The table has 13 names, one for each ordinal 0 to kMaxKind.
  return kind <= kMaxKind ? kNames[kind] : "unknown";
}

// ---------------------------------------------------------------------------
// One record

namespace {

// Reads one record; the reader's reason names the field that failed, the
// caller prefixes the record.
class TRecordReader {
 public:
  // Holds references to the reader, record and options for a single Run; v is the stream's version
  // byte and gates each field.
  TRecordReader(TQXVByteReader& in, uint8_t v, TQXVStreamRecord& r, const TQXVReadOptions& o)
      : in(in), v(v), r(r), opt(o) {}

  bool Run();

 private:
  // A byte above max fails the reader with the field's name; the byte is still returned, but the
  // record is then discarded as failed.
  uint8_t Enum(uint8_t max, const char* what) {
    const uint8_t b = in.U8();
    if (in.ok() && b > max) in.Fail(std::string(what) + " " + Num(b) + " is out of range");
    return b;
  }
  // Returns 0 after a failure, so callers never resize or Take with a negative or unchecked
  // length.
  int32_t Count(uint64_t unit, const char* what) {
    const int32_t n = in.I32();
    if (in.ok() && !in.Fits(n, unit))
      in.Fail(std::string(what) + " " + Num(n) + " does not fit the " + Num(int64_t(in.Left())) + " bytes left");
    return in.ok() ? n : 0;
  }
  void Text();
  void Font();
  void UserData();

  TQXVByteReader& in;
  const uint8_t v;
  TQXVStreamRecord& r;
  const TQXVReadOptions& opt;
};

void TRecordReader::Text() {
  // From version 85 the text is UTF-16, and its length counts units of 2 bytes each.
  if (v >= 85) {
    const int32_t n = Count(2, "text length");
    // A stored length of 0 leaves Text empty, so an empty text reads back as none.
    if (!in.ok() || n == 0) return;
    // Take cannot return null here, because Count has already checked that n * 2 bytes remain.
    const uint8_t* p = in.Take(size_t(n) * 2);
    std::u16string t(size_t(n), u'\0');
    for (int32_t i = 0; i < n; ++i) t[size_t(i)] = char16_t(qx::LoadLE16(p + 2 * i));
    r.Text = std::move(t);
  } else {
    // 8-bit text: every byte becomes the unit of the same value.
    const int32_t n = Count(1, "text length");
    if (!in.ok() || n == 0) return;
    const uint8_t* p = in.Take(size_t(n));
    r.Text = std::u16string(p, p + n);
  }
}

void TRecordReader::Font() {
  // A presence byte comes first; 0 leaves Font empty.
  if (!in.Bool() || !in.ok()) return;
  if (v >= 85) {
    const uint8_t* p = in.Take(TLogFont::kSize);
    if (p) r.Font = TLogFont::FromBytes(p);
    return;
  }
  // The 60-byte record: the same numbers, then a 32-byte 8-bit face name.
  const uint8_t* p = in.Take(TLogFont::kAnsiSize);
  if (!p) return;
  r.Font = TLogFont::FromAnsiBytes(p);
}

// A negative length is tested apart from Fits, which would also reject it, only to give the user a
// more exact reason.
void TRecordReader::UserData() {
  const int32_t u = in.I32();
  if (!in.ok()) return;
  if (u < 0) {
    in.Fail("user data length " + Num(u) + " is negative");
    return;
  }
  if (!in.Fits(u, 1)) {
    in.Fail("user data length " + Num(u) + " does not fit the " + Num(int64_t(in.Left())) + " bytes left");
    return;
  }
  const uint8_t* p = in.Take(size_t(u));
  if (p) r.UserData.assign(p, p + u);
}

bool TRecordReader::Run() {
  // Fields are read in the writer's order; each v >= N test skips a field that version N added,
  // leaving the struct's default in place.
  if (v >= 60) r.Handle = in.I32();
  r.x1 = in.I32();
  r.y1 = in.I32();
  r.x2 = in.I32();
  r.y2 = in.I32();
  r.Kind = Enum(kMaxKind, "kind");
  if (v >= 77) r.AspectRatio = in.Bool();
  if (v >= 82) r.BlendOperation = Enum(kMaxBlend, "blend operation");
  if (v >= 83) r.Layer = in.I32();
  if (v >= 86) r.GroupIndex = in.I32();
  if (v >= 61) {
    r.ShadowEnabled = in.Bool();
    r.ShadowRadius = in.F64();
    r.ShadowOffsetX = in.I32();
    r.ShadowOffsetY = in.I32();
  }
  if (v >= 79) {
    r.ShadowIntensity = in.I32();
    for (uint8_t& c : r.ShadowColor) c = in.U8();
  }
  {
    // After a failure n is 0 and Take returns null, so Name stays unchanged.
    const int32_t n = Count(1, "name length");
    if (const uint8_t* p = in.Take(size_t(n))) r.Name.assign(reinterpret_cast<const char*>(p), size_t(n));
  }
  r.ID = in.I32();
  r.PenColor = in.I32();
  r.PenStyle = Enum(kMaxPenStyle, "pen style");
  r.PenWidth = in.I32();
  r.BrushColor = in.I32();
  r.BrushStyle = Enum(kMaxBrushStyle, "brush style");
  r.Style = in.U8();  // a set: unknown bits are kept
  if (v >= 61) r.Transparency = in.I32();
  if (v >= 64) r.BoxHighlight = in.Bool();
  if (v >= 81) r.FontQuality = Enum(kMaxFontQuality, "font quality");
  if (v >= 73) UserData();
  // Stops before the kind-specific part once the common fields have failed, keeping the first
  // reason.
  if (!in.ok()) return false;

  const uint8_t k = r.Kind;
  if (k == kQXVKindNone) {
    // Records of no kind carry a count of nested records; nesting is not
    // supported (it could recurse without end), so only 0 is accepted.
    const int32_t nested = in.I32();
    if (in.ok() && nested != 0) in.Fail("holds " + Num(nested) + " nested objects");
  }
  if (k == kQXVKindLineLabel) {
    r.LabelBrushColor = in.I32();
    r.LabelBrushStyle = Enum(kMaxBrushStyle, "label brush style");
    r.LabelPosition = Enum(kMaxLabelPos, "label position");
    if (v >= 80) r.LabelBorder = Enum(kMaxLabelBorder, "label border");
  }
  if (k == kQXVKindLine || k == kQXVKindLineLabel) {
    r.BeginShape = Enum(kMaxArrowShape, "begin shape");
    r.EndShape = Enum(kMaxArrowShape, "end shape");
    r.ShapeWidth = in.I32();
    r.ShapeHeight = in.I32();
  }
  if (k == kQXVKindArc) {
    r.a1 = in.F64();
    r.a2 = in.F64();
  }
  // The image's caption text is stored only from version 70.
  if (k == kQXVKindBitmap) {
    r.BitmapIndex = in.I32();
    if (v >= 66) r.BitmapBorder = in.Bool();
    if (v >= 70) Text();
  }
  if (IsTextKind(k)) {
    if (v >= 52) r.TextAlign = Enum(kMaxAlignment, "text alignment");
    if (v >= 57) r.TextAutoSize = in.Bool();
    Text();
    Font();
    // A curve count below 1 means no curve, and then neither the rotation nor the stretch flag
    // follows; each point takes 16 bytes, two doubles.
    if (v >= 63) {
      const int32_t c = in.I32();
      if (in.ok() && c >= 1) {
        if (!in.Fits(c, 16)) {
          in.Fail("curve length " + Num(c) + " does not fit the " + Num(int64_t(in.Left())) + " bytes left");
        } else {
          r.CurvedPos.resize(size_t(c));
          for (TQXVStreamDPoint& p : r.CurvedPos) {
            p.x = in.F64();
            p.y = in.F64();
          }
          r.CurvedCharRot = in.I32();
          if (v >= 87) r.CurvedStretch = in.Bool();
        }
      }
    }
    if (v >= 84) r.MaintainTextAlignmentOnRotate = in.Bool();
  }
  if (k == kQXVKindMemo) {
    Text();
    Font();
    // Before version 67 the flag is not stored and the index list is present.
    r.HasTextFormatRef = v >= 67 ? in.Bool() : true;
    if (r.HasTextFormatRef && in.ok()) {
      // One index for each UTF-16 unit of the text read just above; with no text, no indices are
      // read.
      const size_t n = r.Text ? r.Text->size() : 0;
      if (!in.Fits(int64_t(n), 4)) {
        in.Fail("the character format indexes are cut short");
      } else {
        r.TextFormatRef.resize(n);
        for (int32_t& i : r.TextFormatRef) i = in.I32();
      }
    }
    // Each format takes kQXVCharInfoSize bytes, so after Count succeeds each Take in the copy loop
    // has its bytes.
    const int32_t m = Count(kQXVCharInfoSize, "format count");
    if (in.ok()) {
      r.TextFormat.resize(size_t(m));
      for (TQXVCharInfoRecord& f : r.TextFormat) std::memcpy(f.data(), in.Take(kQXVCharInfoSize), kQXVCharInfoSize);
      // Every index must name an existing format: with m = 2, an index of 2 fails the record.
      for (size_t i = 0; i < r.TextFormatRef.size(); ++i) {
        if (r.TextFormatRef[i] < 0 || r.TextFormatRef[i] >= m) {
          in.Fail("character " + Num(int64_t(i)) + " names format " + Num(r.TextFormatRef[i]) + " of " + Num(m));
          break;
        }
      }
    }
    r.FontLocked = in.Bool();
    r.TextAutoSize = in.Bool();
    r.LineSpace = in.I32();
    r.MemoBorderColor = in.I32();
    r.MemoBorderStyle = Enum(kMaxPenStyle, "memo border style");
    r.TextAlign = Enum(kMaxAlignment, "text alignment");
    r.MemoFixedHeight = in.I32();
    if (v >= 73) {
      r.MemoHasBitmap = in.Bool();
      if (r.MemoHasBitmap) {
        r.BitmapIndex = in.I32();
        r.BitmapBorder = in.Bool();
      }
    }
    if (v >= 72)
      for (double& m2 : r.MemoMargins) m2 = in.F64();
    if (v >= 76) r.MemoCharsBrushStyle = Enum(kMaxBrushStyle, "memo character brush style");
  }
  // From version 74 this flag follows every kind, not only text kinds.
  if (v >= 74) r.TextEditable = in.Bool();
  if (k == kQXVKindRuler) {
    if (v >= 53) {
      r.RulerUnit = Enum(kMaxUnits, "ruler unit");
      r.RulerType = Enum(kMaxRulerType, "ruler type");
    }
    if (v >= 65) Font();
  }
  // Polylines store points only from version 56; older ones keep PolyPoints empty. Each point
  // takes 8 bytes.
  if (k == kQXVKindPolyline && v >= 56) {
    const int32_t p = Count(8, "point count");
    if (in.ok()) {
      r.PolyPoints.resize(size_t(p));
      for (TQXVStreamPoint& pt : r.PolyPoints) {
        pt.x = in.I32();
        pt.y = in.I32();
      }
    }
    for (int32_t& b : r.PolyBase) b = in.I32();
    if (v >= 59) r.PolyClosed = in.Bool();
  }
  if (k == kQXVKindAngle) {
    if (v >= 58)
      for (TQXVStreamPoint& pt : r.AnglePoints) {
        pt.x = in.I32();
        pt.y = in.I32();
      }
    if (v >= 75) Font();
  }
  if (k == kQXVKindExtended && v >= 78) {
    r.HasPlugin = in.Bool();
    if (r.HasPlugin && in.ok()) {
      const int32_t n = Count(1, "plug-in class name length");
      if (const uint8_t* p = in.Take(size_t(n))) r.PluginClass.assign(reinterpret_cast<const char*>(p), size_t(n));
      if (in.ok()) {
        // The plug-in's data carries no length: only the plug-in knows where
        // it ends, and without it the records after it cannot be found.
        qx::TQXMemoryStream data(in.Take(0), in.Left());
        if (!opt.ReadPlugin || !opt.ReadPlugin(r.PluginClass, data, r)) {
          in.Fail("is a plug-in object of the unknown class \"" + r.PluginClass + "\"");
        } else {
          // The reader advances by what the hook consumed, clamped so that a position past the end
          // or below zero cannot move it out of the buffer.
          const int64_t used = std::clamp<int64_t>(data.Position(), 0, int64_t(in.Left()));
          in.Skip(size_t(used));
        }
      }
    }
  }
  return in.ok();
}

}  // namespace

// The prefix yields reasons such as "object 3 is cut short" or "object 3 kind 13 is out of range".
bool QXVReadObjectRecord(TQXVByteReader& in, uint8_t version, int32_t index, TQXVStreamRecord& record,
                         const TQXVReadOptions& options) {
  TRecordReader reader(in, version, record, options);
  if (reader.Run()) return true;
  in.Prefix("object " + Num(index) + (in.Reason() == "cut short" ? " is " : " "));
  return false;
}

void QXVWriteObjectRecord(TQXVByteWriter& out, const TQXVStreamRecord& r) {
  // Always writes the UTF-16 form of version 85 and later; the length is capped at INT32_MAX / 2
  // units, and no text is written as length 0, which reads back as none.
  auto text = [&out](const std::optional<std::u16string>& t) {
    const size_t n = t ? std::min<size_t>(t->size(), INT32_MAX / 2) : 0;
    out.I32(int32_t(n));
    for (size_t i = 0; i < n; ++i) {
      const uint16_t u = uint16_t((*t)[i]);
      out.U8(uint8_t(u));
      out.U8(uint8_t(u >> 8));
    }
  };
  // Writes only the full kSize form, the one versions 85 and later read.
  auto font = [&out](const std::optional<TLogFont>& f) {
    out.Bool(f.has_value());
    if (f) {
      const auto bytes = f->ToBytes();
      out.Bytes(bytes.data(), bytes.size());
    }
  };
  // Writes every field of version kQXVVersion unconditionally, in exactly the order Run reads them
  // at that version.
  out.I32(r.Handle);
  out.I32(r.x1);
  out.I32(r.y1);
  out.I32(r.x2);
  out.I32(r.y2);
  out.U8(r.Kind);
  out.Bool(r.AspectRatio);
  out.U8(r.BlendOperation);
  out.I32(r.Layer);
  out.I32(r.GroupIndex);
  out.Bool(r.ShadowEnabled);
  out.F64(r.ShadowRadius);
  out.I32(r.ShadowOffsetX);
  out.I32(r.ShadowOffsetY);
  out.I32(r.ShadowIntensity);
  out.Bytes(r.ShadowColor, 3);
  out.I32(int32_t(r.Name.size()));
  out.Bytes(r.Name.data(), r.Name.size());
  out.I32(r.ID);
  out.I32(r.PenColor);
  out.U8(r.PenStyle);
  out.I32(r.PenWidth);
  out.I32(r.BrushColor);
  out.U8(r.BrushStyle);
  out.U8(r.Style);
  out.I32(r.Transparency);
  out.Bool(r.BoxHighlight);
  out.U8(r.FontQuality);
  out.I32(int32_t(r.UserData.size()));
  out.Bytes(r.UserData.data(), r.UserData.size());

  const uint8_t k = r.Kind;
  // The reader accepts only a nested count of 0.
  if (k == kQXVKindNone) out.I32(0);  // no nested records
  if (k == kQXVKindLineLabel) {
    out.I32(r.LabelBrushColor);
    out.U8(r.LabelBrushStyle);
    out.U8(r.LabelPosition);
    out.U8(r.LabelBorder);
  }
  if (k == kQXVKindLine || k == kQXVKindLineLabel) {
    out.U8(r.BeginShape);
    out.U8(r.EndShape);
    out.I32(r.ShapeWidth);
    out.I32(r.ShapeHeight);
  }
  if (k == kQXVKindArc) {
    out.F64(r.a1);
    out.F64(r.a2);
  }
  if (k == kQXVKindBitmap) {
    out.I32(r.BitmapIndex);
    out.Bool(r.BitmapBorder);
    text(r.Text);
  }
  if (IsTextKind(k)) {
    out.U8(r.TextAlign);
    out.Bool(r.TextAutoSize);
    text(r.Text);
    font(r.Font);
    // The rotation and stretch fields follow only a non-empty curve, matching the reader's c >= 1
    // test.
    out.I32(int32_t(r.CurvedPos.size()));
    if (!r.CurvedPos.empty()) {
      for (const TQXVStreamDPoint& p : r.CurvedPos) {
        out.F64(p.x);
        out.F64(p.y);
      }
      out.I32(r.CurvedCharRot);
      out.Bool(r.CurvedStretch);
    }
    out.Bool(r.MaintainTextAlignmentOnRotate);
  }
  if (k == kQXVKindMemo) {
    text(r.Text);
    font(r.Font);
    out.Bool(r.HasTextFormatRef);
    if (r.HasTextFormatRef) {
      // One index per unit of the text, whatever the list holds.
      const size_t n = r.Text ? r.Text->size() : 0;
      // Missing entries are written as 0; entries past the text's length are dropped.
      for (size_t i = 0; i < n; ++i) out.I32(i < r.TextFormatRef.size() ? r.TextFormatRef[i] : 0);
    }
    out.I32(int32_t(r.TextFormat.size()));
    for (const TQXVCharInfoRecord& f : r.TextFormat) out.Bytes(f.data(), f.size());
    out.Bool(r.FontLocked);
    out.Bool(r.TextAutoSize);
    out.I32(r.LineSpace);
    out.I32(r.MemoBorderColor);
    out.U8(r.MemoBorderStyle);
    out.U8(r.TextAlign);
    out.I32(r.MemoFixedHeight);
    out.Bool(r.MemoHasBitmap);
    if (r.MemoHasBitmap) {
      out.I32(r.BitmapIndex);
      out.Bool(r.BitmapBorder);
    }
    for (double m : r.MemoMargins) out.F64(m);
    out.U8(r.MemoCharsBrushStyle);
  }
  out.Bool(r.TextEditable);
  if (k == kQXVKindRuler) {
    out.U8(r.RulerUnit);
    out.U8(r.RulerType);
    font(r.Font);
  }
  if (k == kQXVKindPolyline) {
    out.I32(int32_t(r.PolyPoints.size()));
    for (const TQXVStreamPoint& p : r.PolyPoints) {
      out.I32(p.x);
      out.I32(p.y);
    }
    for (int32_t b : r.PolyBase) out.I32(b);
    out.Bool(r.PolyClosed);
  }
  if (k == kQXVKindAngle) {
    for (const TQXVStreamPoint& p : r.AnglePoints) {
      out.I32(p.x);
      out.I32(p.y);
    }
    font(r.Font);
  }
  if (k == kQXVKindExtended) {
    out.Bool(r.HasPlugin);
    if (r.HasPlugin) {
      out.I32(int32_t(r.PluginClass.size()));
      out.Bytes(r.PluginClass.data(), r.PluginClass.size());
      // The plug-in data has no length prefix; on reading, only the plug-in hook finds where it
      // ends.
      out.Bytes(r.PluginData.data(), r.PluginData.size());
    }
  }
}

// ---------------------------------------------------------------------------
// Reading a stream

namespace {

// Copies one PNG (signature, chunks up to IEND) from the stream.
bool ReadPNGBytes(qx::TQXStream& s, std::vector<uint8_t>& out) {
  // Copies the signature, then each chunk (4-byte big-endian length, type, data, CRC) up to and
  // including IEND.
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  out.resize(8);
  if (!s.ReadExact(out.data(), 8) || std::memcmp(out.data(), kSig, 8) != 0) return false;
  for (;;) {
    uint8_t h[8];
    if (!s.ReadExact(h, 8)) return false;
    const uint64_t len = qx::LoadBE32(h);
    // The + 4 covers the CRC; the length is checked against the stream's remaining bytes before
    // the buffer grows.
    if (len > 0x7FFFFFFFu || len + 4 > uint64_t(s.Remaining())) return false;
    const size_t at = out.size();
    out.resize(at + 8 + size_t(len) + 4);
    std::memcpy(out.data() + at, h, 8);
    if (!s.ReadExact(out.data() + at + 8, size_t(len) + 4)) return false;
    if (std::memcmp(h + 4, "IEND", 4) == 0) return true;
  }
}

// The slot count is bounded by 4 bytes a slot, since each slot holds at least its use count.
bool ReadSlots(qx::TQXStream& s, uint8_t v, TQXVStreamContent& c, std::string& reason) {
  qx::TQXBinReader r(s);
  const int32_t b = r.I32();
  if (!r.ok()) {
    reason = "the objects stream is cut short";
    return false;
  }
  if (b < 0 || uint64_t(b) > uint64_t(s.Remaining()) / 4) {
    reason = "the objects stream names " + Num(b) + " bitmaps but holds " + Num(s.Remaining()) + " bytes";
    return false;
  }
  c.Slots.resize(size_t(b));
  for (int32_t i = 0; i < b; ++i) {
    TQXVStreamSlot& slot = c.Slots[size_t(i)];
    slot.UseCount = r.I32();
    if (!r.ok()) {
      reason = "bitmap " + Num(i) + " is cut short";
      return false;
    }
    // A slot with a use count of 0 or less has no image and stays empty.
    if (slot.UseCount <= 0) continue;
    // Versions after 50 store PNG; older ones store BMP, whose byte size comes from its header's
    // Extent.
    slot.IsPNG = v > 50;
    if (slot.IsPNG) {
      if (!ReadPNGBytes(s, slot.Image)) {
        reason = "bitmap " + Num(i) + " is not a whole PNG image";
        return false;
      }
    } else {
      TQXBMPInfo info;
      std::string why;
      if (!QXReadBMPInfo(s, info, why)) {
        reason = "bitmap " + Num(i) + ": " + why;
        return false;
      }
      slot.Image.resize(size_t(info.Extent));
      if (!s.ReadExact(slot.Image.data(), slot.Image.size())) {
        reason = "bitmap " + Num(i) + " is cut short";
        return false;
      }
    }
    // Versions 55 to 60 add, after each used image, a length-prefixed zlib stream of alpha rows.
    if (v >= 55 && v <= 60) {
      const int32_t len = r.I32();
      if (!r.ok() || len < 0 || len > s.Remaining()) {
        reason = "the alpha channel of bitmap " + Num(i) + " is cut short";
        return false;
      }
      slot.AlphaZlib.resize(size_t(len));
      if (!s.ReadExact(slot.AlphaZlib.data(), slot.AlphaZlib.size())) {
        reason = "the alpha channel of bitmap " + Num(i) + " is cut short";
        return false;
      }
    }
  }
  return true;
}

// Inflates the zlib stream at the position into `out` (at most `cap` bytes)
// and leaves the position right after it.
bool InflateSection(qx::TQXStream& s, uint64_t cap, std::vector<uint8_t>& out, std::string& reason) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    reason = "the decompressor could not start";
    return false;
  }
  struct TEnd {
    z_stream* z;
    ~TEnd() { inflateEnd(z); }
  } end{&z};
  std::vector<uint8_t> in(kChunk);
  out.clear();
  size_t produced = 0;
  for (;;) {
    if (z.avail_in == 0) {
      const size_t n = s.Read(in.data(), in.size());
      // The stream ended before zlib reported the end of the section.
      if (n == 0) {
        reason = "the object records are cut short";
        return false;
      }
      z.next_in = in.data();
      z.avail_in = uInt(n);
    }
    // Grows when less than one chunk of room is left and cap is not reached; at cap, inflation
    // goes on into the room left.
    if (out.size() - produced < kChunk && out.size() < cap) {
      out.resize(size_t(std::min<uint64_t>(std::max<uint64_t>(out.size() * 2, kChunk * 4), cap)));
    } else if (produced == out.size()) {
      reason = "the object records exceed " + Num(int64_t(cap >> 20)) + " MiB when decompressed";
      return false;
    }
    z.next_out = out.data() + produced;
    z.avail_out = uInt(std::min<size_t>(out.size() - produced, UINT_MAX));
    const uInt before = z.avail_out;
    const int ret = inflate(&z, Z_NO_FLUSH);
    produced += before - z.avail_out;
    // Z_BUF_ERROR only means this call made no progress; the next pass brings more input or more
    // room.
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      reason = std::string("the object records are damaged (") + (z.msg ? z.msg : "zlib error") + ")";
      return false;
    }
  }
  out.resize(produced);
  // Give back what was read past the end of the compressed section.
  s.Seek(s.Position() - int64_t(z.avail_in));
  return true;
}

}  // namespace

// Peeks at the 4 header bytes and seeks back, whether or not they were read.
bool QXVIsObjectsStream(qx::TQXStream& stream) {
  const int64_t at = stream.Position();
  uint8_t h[4];
  const bool got = stream.ReadExact(h, 4);
  stream.Seek(at);
  return got && h[0] == 'Q' && h[1] == 'X' && h[2] == 'V' && h[3] >= kQXVOldestVersion && h[3] <= kQXVVersion;
}

bool QXVReadObjectsStream(qx::TQXStream& s, TQXVStreamContent& c, std::string& reason,
                          const TQXVReadOptions& options) {
  uint8_t h[4];
  if (!s.ReadExact(h, 4) || h[0] != 'Q' || h[1] != 'X' || h[2] != 'V') {
    reason = "not an objects stream";
    return false;
  }
  const uint8_t v = h[3];
  if (v < kQXVOldestVersion || v > kQXVVersion) {
    reason = "objects stream version " + Num(v) + " is not supported";
    return false;
  }
  c = TQXVStreamContent{};
  c.Version = v;
  qx::TQXBinReader r(s);
  // The total length is skipped; the inflater finds the section's end.
  r.I32();  // total length: the compressed section finds its own end
  // Version 49 stores the scale factor as an int32; later versions store a double.
  c.ScaleFactor = v == 49 ? double(r.I32()) : r.F64();
  if (!r.ok()) {
    reason = "the objects stream is cut short";
    return false;
  }
  if (!ReadSlots(s, v, c, reason)) return false;

  return QXVReadRecordSection(s, v, c.Records, reason, options);
}

bool QXVReadRecordSection(qx::TQXStream& s, uint8_t v, std::vector<TQXVStreamRecord>& out, std::string& reason,
                          const TQXVReadOptions& options) {
  std::vector<uint8_t> records;
  if (!InflateSection(s, options.MaxInflated, records, reason)) return false;
  TQXVByteReader in(records.data(), records.size());
  const int32_t n = in.I32();
  // The count is checked against the inflated size before out is resized: at least kMinRecordBytes
  // for each record.
  if (!in.ok() || !in.Fits(n, kMinRecordBytes)) {
    reason = "the objects stream names " + Num(n) + " objects in " + Num(int64_t(records.size())) + " bytes";
    return false;
  }
  out.clear();
  out.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    if (!QXVReadObjectRecord(in, v, i, out[size_t(i)], options)) {
      reason = in.Reason();
      return false;
    }
  }
  return true;
}

// The PNG stays in the reader's buffer; size is the distance the reader moved.
bool QXVTakePNG(TQXVByteReader& in, const uint8_t*& png, size_t& size) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const size_t start = in.Offset();
  const uint8_t* sig = in.Take(8);
  if (!sig || std::memcmp(sig, kSig, 8) != 0) {
    in.Fail("holds no PNG image where one belongs");
    return false;
  }
  png = sig;
  for (;;) {
    const uint8_t* h = in.Take(8);
    if (!h) {
      in.Fail("has a PNG image that is cut short");
      return false;
    }
    const uint64_t len = qx::LoadBE32(h);
    // Checking len + 4 with Fits ensures the Skip below cannot fail.
    if (len > 0x7FFFFFFFu || !in.Fits(int64_t(len) + 4, 1)) {
      in.Fail("has a PNG image that is cut short");
      return false;
    }
    in.Skip(size_t(len) + 4);
    if (std::memcmp(h + 4, "IEND", 4) == 0) break;
  }
  size = in.Offset() - start;
  return true;
}

// ---------------------------------------------------------------------------
// Writing a stream

TQXVStreamWriter::TQXVStreamWriter(qx::TQXStream& stream) : fS(stream) {}

TQXVStreamWriter::~TQXVStreamWriter() = default;

void TQXVStreamWriter::Fail(const std::string& why) {
  if (fOk) fReason = why;
  fOk = false;
}

// fStart marks where "QXV" begins, so that Finish can patch the length at fStart + 4.
void TQXVStreamWriter::Begin(double scaleFactor, int32_t slotCount) {
  fStart = fS.Position();
  std::vector<uint8_t> h;
  TQXVByteWriter w(h);
  w.Bytes("QXV", 3);
  w.U8(kQXVVersion);
  w.I32(0);  // total length, patched by Finish
  w.F64(scaleFactor);
  w.I32(slotCount);
  if (!fS.WriteExact(h.data(), h.size())) Fail("the objects stream could not be written");
}

// The PNG follows only a positive use count, as ReadSlots expects; no alpha block is written,
// since the current version lies outside 55 to 60.
void TQXVStreamWriter::WriteSlot(int32_t useCount, const uint8_t* png, size_t pngSize) {
  std::vector<uint8_t> h;
  TQXVByteWriter(h).I32(useCount);
  if (!fS.WriteExact(h.data(), h.size())) Fail("the objects stream could not be written");
  if (useCount > 0 && !fS.WriteExact(png, pngSize)) Fail("the objects stream could not be written");
}

void TQXVStreamWriter::BeginRecords(int32_t count) {
  fRecordsBegun = true;
  // Reserves a guess of 128 bytes per record plus the count; a negative count reserves as for 0.
  fPending.reserve(size_t(std::max(count, 0)) * 128 + 4);
  TQXVByteWriter(fPending).I32(count);
}

// After a failure, no further record is serialised.
void TQXVStreamWriter::WriteRecord(const TQXVStreamRecord& record) {
  if (!fOk) return;
  TQXVByteWriter w(fPending);
  QXVWriteObjectRecord(w, record);
}

bool TQXVStreamWriter::Finish(std::string& reason) {
  // Without BeginRecords no record count was written, and the section could not be read back.
  if (!fRecordsBegun) Fail("no records were written");
  if (fOk) {
    // One zlib stream (RFC 1950, 32 KiB window) of all the records at once:
    // libdeflate at the usual default level makes it in about half the time
    // zlib's streaming compressor takes, and any inflater reads it.
    struct TFree {
      void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    std::unique_ptr<libdeflate_compressor, TFree> c(libdeflate_alloc_compressor(6));
    std::vector<uint8_t> z;
    size_t n = 0;
    if (c) {
      // A zero n means the compressor could not be made or could not compress.
      z.resize(libdeflate_zlib_compress_bound(c.get(), fPending.size()));
      n = libdeflate_zlib_compress(c.get(), fPending.data(), fPending.size(), z.data(), z.size());
    }
    if (n == 0) {
      Fail("the object records could not be compressed");
    } else if (fS.Position() - fStart + int64_t(n) > INT32_MAX) {
      Fail("the objects stream exceeds 2 GiB");
    } else if (!fS.WriteExact(z.data(), n)) {
      Fail("the objects stream could not be written");
    }
  }
  // Swapping with an empty vector frees the buffer's memory, not just its contents.
  std::vector<uint8_t>().swap(fPending);
  if (fOk) {
    const int64_t end = fS.Position();
    std::vector<uint8_t> len;
    // The length counts from the first byte of "QXV" to the end of the compressed section.
    TQXVByteWriter(len).I32(int32_t(end - fStart));
    // Seeks back to the end so that writing continues after the stream.
    if (!fS.Seek(fStart + 4) || !fS.WriteExact(len.data(), 4) || !fS.Seek(end))
      Fail("the objects stream could not be written");
  }
  reason = fReason;
  return fOk;
}
