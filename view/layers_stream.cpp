/*
 * Reads and writes the layers stream: a header, then one length-prefixed record per layer, each
 * record a common part followed by the fields of its kind. QXReadLayersStream parses the header
 * through a TFields over the whole stream. It then opens a sub-stream bounded by each record's
 * stored length, reads the common part (ReadCommon) and the kind's fields (ReadKind, which calls
 * ReadImage for image records), and seeks to the record's end before the next one. Any failure
 * goes through Failed, which clears the records and sets Error and Reason. Writing emits the same
 * fields in the same order at kQXLayersVersion, writing zero lengths first and patching them once
 * the end is known.
 */
#include "view/layers_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "bitmap/bitmap.h"
#include "io/file_formats.h"
#include "io/quorvex_io.h"
#include "io/sub_stream.h"
#include "io/zlib_stream.h"

namespace {

// Compared byte for byte with the stream's first 13 bytes; there is no terminating zero, so sizeof
// kMagic is 13.
constexpr char kMagic[13] = {'Q', 'U', 'O', 'R', 'V', 'E', 'X', 'L', 'A', 'Y', 'E', 'R', 'S'};

// Stored ranges of the one-byte enumerations.
constexpr uint8_t kLayerKinds = 6;
constexpr uint8_t kOperations = 44;
constexpr uint8_t kGradients = 9;
constexpr uint8_t kResampleFilters = 12;
constexpr uint8_t kShapes = 101;
constexpr uint8_t kAlignments = 4;
constexpr uint8_t kLabelPositions = 7;
constexpr uint8_t kEndShapes = 8;
constexpr uint8_t kUnits = 11;
constexpr uint8_t kOverflows = 3;
constexpr uint8_t kLayouts = 3;
constexpr uint8_t kAngleModes = 4;
constexpr uint8_t kMagnifyStyles = 2;
constexpr uint8_t kMagnifySources = 2;

// Used by F64 and for the magnification rate, so a stored NaN or infinity becomes 0.0 before it
// reaches a size or position.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// Field reader over one bounded stream (a record, or the header): a short
// read or a value out of range fails it, and the first reason is kept.
class TFields {
 public:
  // fR reads from s and fS keeps the same stream for Position and Remaining, so both always refer
  // to one stream.
  explicit TFields(qx::TQXStream& s) : fR(s), fS(s) {}
  // A range failure from Enum sets only a reason, with the bytes still readable; requiring an
  // empty reason makes that failure stop the read too.
  bool ok() const { return fR.ok() && fReason.empty(); }
  const std::string& Reason() const { return fReason; }
  // Only the first reason is kept, so the message names the first thing wrong; the reader is
  // failed as well, so ok() stays false afterwards.
  void Fail(const std::string& why) {
    if (fReason.empty()) fReason = why;
    fR.Fail();
  }
  // Inside a record this is what is left of the record's sub-stream, not of the file.
  int64_t Left() const { return fS.Remaining(); }
  qx::TQXStream& Stream() { return fS; }

  int32_t I32() { return Check(fR.I32()); }
  uint8_t U8() { return Check(fR.U8()); }
  bool Bool() { return Check(fR.Bool()); }
  // Doubles that are not finite read as 0: they feed sizes and positions.
  double F64() { return Finite(Check(fR.F64())); }
  // An enumeration byte below `count`.
  uint8_t Enum(uint8_t count, const char* what) {
    // An out-of-range byte comes back as 0, so the record holds a valid value even after failing;
    // for example, count 4 with stored byte 7 gives 0 and "the layer's label alignment value 7 is
    // unknown".
    const uint8_t v = U8();
    if (ok() && v >= count) Fail(std::string("the layer's ") + what + " value " + std::to_string(v) + " is unknown");
    return v < count ? v : 0;
  }
  std::u16string String(const char* what) {
    const int32_t n = I32();
    std::u16string out;
    if (!ok()) return out;
    // The length counts UTF-16 units of two bytes each, so n = 10 needs 20 bytes left; the product
    // is taken in int64, and the check runs before anything is allocated.
    if (n < 0 || int64_t(n) * 2 > Left()) {
      Fail(std::string("the ") + what + " is longer than the data left");
      return out;
    }
    std::vector<uint8_t> raw(size_t(n) * 2);
    if (!fR.Bytes(raw.data(), raw.size())) {
      Fail("the data is cut short");
      return out;
    }
    out.resize(size_t(n));
    // Each unit is assembled little-endian, low byte first, the order WriteString's U16 is read
    // back in.
    for (size_t i = 0; i < size_t(n); ++i) out[i] = char16_t(raw[2 * i] | (raw[2 * i + 1] << 8));
    return out;
  }
  void Bytes(void* dst, size_t n) {
    if (!fR.Bytes(dst, n)) Fail("the data is cut short");
  }
  void Skip(uint64_t n) {
    if (!fR.Skip(n)) Fail("the data is cut short");
  }
  // Field order must match WriteFont exactly; a font has no length of its own.
  TQXLayerFontRecord Font() {
    TQXLayerFontRecord f;
    f.Name = String("font name");
    f.Charset = U8();
    f.Color = I32();
    f.Height = I32();
    f.Style = U8();
    return f;
  }

 private:
  template <typename T>
  T Check(T v) {
    if (!fR.ok() && fReason.empty()) fReason = "the data is cut short";
    return v;
  }
  qx::TQXBinReader fR;
  qx::TQXStream& fS;
  std::string fReason;
};

// A count of UTF-16 units, then each unit as 16 bits, which String reads back.
void WriteString(qx::TQXBinWriter& w, const std::u16string& s) {
  w.I32(int32_t(s.size()));
  for (char16_t c : s) w.U16(uint16_t(c));
}

void WriteFont(qx::TQXBinWriter& w, const TQXLayerFontRecord& f) {
  WriteString(w, f.Name);
  w.U8(f.Charset);
  w.I32(f.Color);
  w.I32(f.Height);
  w.U8(f.Style);
}

// Always returns false, so callers can write `return SetReason(...)`; a null reason is allowed.
bool SetReason(std::string* reason, const std::string& why) {
  if (reason) *reason = why;
  return false;
}

// ---------------------------------------------------------------------------
// Reading records

void ReadCommon(TFields& f, TQXLayerRecord& r) {
  r.Length = f.I32();
  r.Version = f.I32();
  if (!f.ok()) return;
  const int32_t v = r.Version;
  // The error kind comes from the message prefix in ErrorOf, so this wording matters. For example,
  // 8006 reads as Unsupported, while 60000 and 6399 both read as Corrupted.
  if (v > kQXLayersVersion && v <= kQXLayersNewestKnown) {
    f.Fail("Unsupported QXN file version. Update software to newer version");
    return;
  }
  if (v < kQXLayersOldestRecord || v > kQXLayersVersion) {
    f.Fail("QXN File has been corrupted");
    return;
  }
  const int32_t kind = f.I32();
  // The kind is checked as an int32 before narrowing, so -1 and 6 both fail. ReadKind then never
  // runs, because the caller checks ok() first.
  if (f.ok() && (kind < 0 || kind >= kLayerKinds)) f.Fail("the layer kind " + std::to_string(kind) + " is unknown");
  r.Kind = uint8_t(kind);
  f.Bytes(r.Guid, 16);
  r.Width = f.I32();
  r.Height = f.I32();
  r.Visible = f.Bool();
  r.VisibleBox = f.Bool();
  r.Selectable = f.Bool();
  r.Transparency = f.I32();
  r.Opacity = f.F64();
  // Gated fields are read only when the record's version carries them; otherwise the record keeps
  // its default.
  if (TQXLayerRecordGates::FillOpacity(v)) r.FillOpacity = f.F64();
  r.X = f.I32();
  r.Y = f.I32();
  for (int32_t& c : r.ClientAreaBox) c = f.I32();
  r.Cropped = f.Bool();
  r.Locked = f.Bool();
  r.Operation = f.Enum(kOperations, "blend operation");
  const int32_t userLen = f.I32();
  if (f.ok()) {
    // The user data length is bounded by what is left of the record before the vector is resized.
    if (userLen < 0 || userLen > f.Left()) {
      f.Fail("the layer's user data is longer than the data left");
    } else if (userLen > 0) {
      r.UserData.resize(size_t(userLen));
      f.Bytes(r.UserData.data(), r.UserData.size());
    }
  }
  r.Name = f.String("layer name");
  r.IsMask = f.Bool();
  if (TQXLayerRecordGates::MaskInverted(v)) r.MaskInverted = f.Bool();
  r.DrawOuter = f.Bool();
  r.Rotate = f.F64();
  r.RotateCenterX = f.F64();
  r.RotateCenterY = f.F64();
  r.AlphaEdgeFeathering = f.I32();
  r.Selected = f.Bool();
  r.GroupIndex = f.I32();
  r.AspectRatioLocked = f.Bool();
  r.AntiAlias = f.Bool();
  r.OriginalAspectRatio = f.F64();
  if (TQXLayerRecordGates::Tag(v)) r.Tag = f.I32();
  r.BorderColor = f.I32();
  r.BorderWidth = f.I32();
  r.FillColor = f.I32();
  r.FillColor2 = f.I32();
  r.FillGradient = f.Enum(kGradients, "fill gradient");
  r.ShadowEnabled = f.Bool();
  r.ShadowRadius = f.F64();
  r.ShadowOffsetX = f.I32();
  r.ShadowOffsetY = f.I32();
  r.ShadowIntensity = f.I32();
  for (uint8_t& c : r.ShadowColor) c = f.U8();
}

// The size and format a raw block states, from its first bytes.
void PeekRawHeader(qx::TQXStream& s, TQXLayerRecord& r) {
  qx::TQXBinReader in(s);
  char magic[12];
  in.Bytes(magic, sizeof magic);
  in.I32();
  const int32_t p = in.I32();
  // A palette of more than 256 entries of 3 bytes would overrun the 768-byte buffer below, so the
  // peek gives up.
  if (!in.ok() || p < 0 || p > 256) return;
  uint8_t palette[3 * 256];
  in.Bytes(palette, size_t(p) * 3);
  const int32_t w = in.I32(), h = in.I32();
  const uint8_t pf = in.U8();
  if (!in.ok() || std::memcmp(magic, "TQXBITMAPRAW", 12) != 0) return;
  r.ImageWidth = w;
  r.ImageHeight = h;
  r.ImagePixelFormat = pf;
}

void ReadImage(TFields& f, TQXLayerRecord& r, const TQXLayersReadOptions& options) {
  // A fixed 24-byte block: the enabled byte at 0, the rate double at 8, style at 16 and source at
  // 17, as QXWriteLayerRecord lays it out.
  uint8_t magnify[24];
  f.Bytes(magnify, sizeof magnify);
  if (!f.ok()) return;
  r.MagnifyEnabled = magnify[0] != 0;
  double rate;
  std::memcpy(&rate, magnify + 8, 8);  // little-endian hosts only, as every target is
  r.MagnifyRate = Finite(rate);
  r.MagnifyStyle = magnify[16] < kMagnifyStyles ? magnify[16] : 0;
  r.MagnifySource = magnify[17] < kMagnifySources ? magnify[17] : 0;
  // Both bytes are clamped above before this check, so the record holds valid values even when the
  // read fails.
  if (magnify[16] >= kMagnifyStyles || magnify[17] >= kMagnifySources) f.Fail("the layer's magnification is unknown");
  r.ResampleFilter = f.Enum(kResampleFilters, "resample filter");
  r.UseResampleFilter = f.Bool();
  r.HasImage = f.Bool();
  r.ImageCompression = f.I32();
  if (!f.ok() || !r.HasImage) return;
  // Code 1 is read as PNG; the writer maps 1 the same way.
  if (r.ImageCompression == 1) r.ImageCompression = ioPNG;

  qx::TQXStream& s = f.Stream();
  // For raw blocks this is where the int32 block length starts; for a front-end format it is where
  // the image file itself starts.
  const int64_t start = s.Position();
  if (r.ImageCompression == kQXLayersZlibRaw || r.ImageCompression == kQXLayersPlainRaw) {
    const int32_t n = f.I32();
    if (!f.ok()) return;
    // The block length must fit what is left of the record, not of the file.
    if (n < 0 || n > f.Left()) {
      f.Fail("the layer's image is longer than the data left");
      return;
    }
    // Counts the 4-byte length as well as the block.
    r.ImageBytes = 4 + int64_t(n);
    const int64_t at = s.Position();
    if (options.DecodeImages) {
      auto b = std::make_unique<TQXBitmap>();
      std::string why;
      // Bounding the decoder to n bytes keeps a bad block from reading into the next record.
      TQXSubStream block(s, at, n);
      bool ok;
      if (r.ImageCompression == kQXLayersZlibRaw) {
        TQXZDecompressionStream z(block, n);
        ok = b->LoadRAWFromBufferOrStream(z, TQXZDecompressionStream::MaxInflatedSize(n), &why);
        // When the zlib stream has its own error, it replaces the loader's reason in the message.
        if (!ok && !z.Error().empty()) why = z.Error();
      } else {
        ok = b->LoadRAWFromBufferOrStream(block, n, &why);
      }
      if (!ok) {
        f.Fail("the layer's image: " + why);
        return;
      }
      r.LoadedImage = std::move(b);
    } else {
      TQXSubStream block(s, at, n);
      if (r.ImageCompression == kQXLayersZlibRaw) {
        TQXZDecompressionStream z(block, n);
        PeekRawHeader(z, r);
      } else {
        PeekRawHeader(block, r);
      }
    }
    // Seeks past the block by its stated length, however much the decoder consumed.
    s.Seek(at + n);
    return;
  }
  // A file of a format of the front end's list, up to the record's end.
  const int64_t left = f.Left();
  r.ImageBytes = left;
  // Without decoding, the only check is that the front end's format list has a reader for the
  // code.
  if (!options.DecodeImages) {
    const TQXFileFormatInfo* format = QXFindFileFormat(r.ImageCompression);
    if (!format || !format->ReadFunction) f.Fail("the layer's image is in a format that cannot be read");
    s.Seek(start + left);
    return;
  }
  auto b = std::make_unique<TQXBitmap>();
  TQXSubStream data(s, start, left);
  TQuorvexIO io(b.get());
  // The record's IsMask is passed as the native-pixel-format setting before loading.
  io.SetNativePixelFormat(r.IsMask);
  if (!io.LoadFromStream(data, r.ImageCompression)) {
    const std::string why = io.LastError();
    f.Fail("the layer's image: " + (why.empty() ? std::string("it cannot be read") : why));
    return;
  }
  r.LoadedImage = std::move(b);
  s.Seek(start + left);
}

// A decoded image's own size and format replace any values PeekRawHeader set; without LoadedImage,
// the peeked values stay.
void NoteImageSize(TQXLayerRecord& r) {
  if (!r.LoadedImage) return;
  r.ImageWidth = r.LoadedImage->GetWidth();
  r.ImageHeight = r.LoadedImage->GetHeight();
  r.ImagePixelFormat = uint8_t(r.LoadedImage->GetPixelFormat());
}

// Reads each kind's fields in the order QXWriteLayerRecord writes them; a field an older version
// lacks keeps its default.
void ReadKind(TFields& f, TQXLayerRecord& r, const TQXLayersReadOptions& options) {
  const int32_t v = r.Version;
  switch (r.Kind) {
    case 0:
      ReadImage(f, r, options);
      NoteImageSize(r);
      break;
    case 1:
      r.Shape = f.Enum(kShapes, "shape");
      r.ShapeModifier = f.I32();
      break;
    case 2:
      r.LineColor = f.I32();
      r.LineWidth = f.I32();
      r.LineFillColor = f.I32();
      r.Font = f.Font();
      r.Text = f.String("label text");
      r.Alignment = f.Enum(kAlignments, "label alignment");
      r.LabelPosition = f.Enum(kLabelPositions, "label position");
      r.Shape = f.Enum(kShapes, "label shape");
      r.ReadOnly = f.Bool();
      r.ShapeSize = f.I32();
      r.StartShape = f.Enum(kEndShapes, "line start");
      r.EndShape = f.Enum(kEndShapes, "line end");
      if (TQXLayerRecordGates::LineLastLength(v)) {
        r.LastLineLength = f.F64();
      } else {
        // Records before the gate get -1 as the last length, and 16 bytes at this position are
        // skipped.
        r.LastLineLength = -1.0;
        f.Skip(16);
      }
      if (TQXLayerRecordGates::LineAutoSize(v)) r.AutoSize = f.Bool();
      if (TQXLayerRecordGates::LineRuler(v)) {
        r.IsRuler = f.Bool();
        r.RulerUnits = f.Enum(kUnits, "ruler units");
      }
      if (TQXLayerRecordGates::LineMargins(v)) {
        r.HorzMargin = f.F64();
        r.VertMargin = f.F64();
        r.TextOverflow = f.Enum(kOverflows, "text overflow");
      }
      break;
    case 3: {
      const int32_t n = f.I32();
      if (!f.ok()) break;
      // Each point takes 8 bytes, so n = 1000 needs 8000 bytes left in the record; this is checked
      // before resizing.
      if (n < 0 || int64_t(n) * 8 > f.Left()) {
        f.Fail("the polyline has more points than the data holds");
        break;
      }
      r.Points.resize(size_t(n));
      for (auto& p : r.Points) {
        p.first = f.I32();
        p.second = f.I32();
      }
      r.PolylineClosed = f.Bool();
      if (TQXLayerRecordGates::PolylineAutoSize(v)) r.AutoSize = f.Bool();
      break;
    }
    case 4:
      r.Text = f.String("text");
      r.Shape = f.Enum(kShapes, "border shape");
      r.Font = f.Font();
      r.AutoSize = f.Bool();
      r.ReadOnly = f.Bool();
      r.Alignment = f.Enum(kAlignments, "alignment");
      r.Layout = f.Enum(kLayouts, "layout");
      if (TQXLayerRecordGates::TextExtras(v)) {
        r.WordWrap = f.Bool();
        r.HorzMargin = f.F64();
        r.VertMargin = f.F64();
        r.TextOverflow = f.Enum(kOverflows, "text overflow");
        r.IsRuler = f.Bool();
        r.RulerUnits = f.Enum(kUnits, "ruler units");
      }
      if (TQXLayerRecordGates::TextBorderRotate(v)) r.BorderRotate = f.F64();
      break;
    case 5:
      // "Unexpected version" matches no ErrorOf prefix, so an older angle record fails the whole
      // read as Damaged.
      if (v < 8005) {
        f.Fail("Unexpected version");
        break;
      }
      r.Font = f.Font();
      r.Text = f.String("label text");
      r.LabelDecimalPlaces = f.I32();
      r.AngleMode = f.Enum(kAngleModes, "angle mode");
      for (auto& p : r.AnglePoints) {
        p[0] = f.I32();
        p[1] = f.I32();
      }
      r.RealPosX = f.F64();
      r.RealPosY = f.F64();
      r.RealWidth = f.F64();
      r.RealHeight = f.F64();
      r.WasRotate = f.F64();
      for (int32_t& c : r.Offset) c = f.I32();
      break;
    // ReadCommon fails kinds outside 0..5, and ReadKind runs only after it passed, so
    // QXReadLayersStream never reaches this.
    default:
      break;
  }
}

// rfind(x, 0) tests for a prefix, so a reason starting with either message maps to its kind, and
// any other reason maps to Damaged.
TQXLayersError ErrorOf(const std::string& reason) {
  if (reason.rfind("Unsupported QXN", 0) == 0) return TQXLayersError::Unsupported;
  if (reason.rfind("QXN File has been corrupted", 0) == 0) return TQXLayersError::Corrupted;
  return TQXLayersError::Damaged;
}

// Clearing Records leaves nothing for a caller to commit from a failed read.
bool Failed(TQXParsedLayers& out, TQXLayersError error, std::string why) {
  out.Error = error;
  out.Reason = std::move(why);
  out.Records.clear();
  return false;
}

}  // namespace

// Subtracts the gated fields' sizes: the FillOpacity double (8), the MaskInverted byte (1) and the
// Tag int32 (4). Version 7000 lacks all three and gets 172; version 8002 lacks the first two and
// gets 176.
int64_t QXMinLayerRecordSize(int32_t version) {
  // The common part: 185 bytes at the current version, less the fields
  // older versions lack.
  int64_t n = 185;
  if (!TQXLayerRecordGates::FillOpacity(version)) n -= 8;
  if (!TQXLayerRecordGates::MaskInverted(version)) n -= 1;
  if (!TQXLayerRecordGates::Tag(version)) n -= 4;
  return n;
}

// Needs 17 bytes: the 13 magic bytes plus a little-endian version. The position is restored even
// after a short read.
bool QXIsLayersStream(qx::TQXStream& s) {
  const int64_t at = s.Position();
  uint8_t h[17];
  const bool ok = s.ReadExact(h, sizeof h) && std::memcmp(h, kMagic, sizeof kMagic) == 0 &&
                  int32_t(qx::LoadLE32(h + 13)) > 0;
  s.Seek(at);
  return ok;
}

bool QXReadLayersStream(qx::TQXStream& s, TQXParsedLayers& out, const TQXLayersReadOptions& options) {
  // Resets out so no records, error or reason from an earlier call survive.
  out = TQXParsedLayers{};
  TQXLayersHeader& h = out.Header;
  {
    TFields f(s);
    char magic[13];
    f.Bytes(magic, sizeof magic);
    h.Version = f.I32();
    h.Compression = f.I32();
    h.Count = f.I32();
    if (!f.ok() || std::memcmp(magic, kMagic, sizeof magic) != 0)
      return Failed(out, TQXLayersError::NotLayers, "not a layers stream");
    if (h.Version <= 0) return Failed(out, TQXLayersError::NotLayers, "not a layers stream");
    // Versions at or below 0 count as NotLayers above; positive versions older than the oldest
    // record are Damaged.
    if (h.Version < kQXLayersOldestRecord)
      return Failed(out, TQXLayersError::Damaged,
                    "layers streams older than version 6400 (this one is " + std::to_string(h.Version) +
                        ") are not supported");
    // Headers before 7000 end after the layer count.
    if (h.Version >= 7000) {
      h.MaxLayerWidth = f.I32();
      h.MaxLayerHeight = f.I32();
      h.Description = f.String("description");
      // Before 8002 the byte is absent and taken as true, which makes layer 0 replace the image
      // layer.
      h.Layer0Written = h.Version >= 8002 ? f.Bool() : true;
      h.HasThumbnail = f.Bool();
      if (f.ok() && h.HasThumbnail) {
        const int64_t at = s.Position();
        if (h.Version >= 7003) {
          const int32_t len = f.I32();
          // The length counts its own 4 bytes: anything shorter would send
          // the reader backwards.
          if (f.ok() && (len < 4 || len - 4 > f.Left())) f.Fail("the thumbnail's length does not fit the data");
          if (f.ok()) {
            h.ThumbnailBytes = len;
            // A length-prefixed thumbnail is skipped by its length without being decoded.
            s.Seek(at + len);
          }
        } else {
          // A PNG with no length in front: it ends where the reader stops.
          TQXBitmap thumb;
          TQuorvexIO io(&thumb);
          if (!io.LoadFromStream(s, ioPNG)) f.Fail("the thumbnail cannot be read");
          // The size is measured from where the PNG reader stopped.
          h.ThumbnailBytes = s.Position() - at;
        }
      }
    }
    if (!f.ok()) return Failed(out, TQXLayersError::Damaged, "the layers header: " + f.Reason());
  }
  // Every record takes at least the common part: a count that could not fit
  // is a damaged stream, not a loop to run (nor, at -1, a division by zero).
  const int64_t minRecord = QXMinLayerRecordSize(h.Version);
  // For example, with 1000 bytes left and a 185-byte minimum, at most 5 records can fit.
  if (h.Count < 0 || h.Count > s.Remaining() / minRecord)
    return Failed(out, TQXLayersError::Damaged,
                  "the layers stream claims " + std::to_string(h.Count) + " layers, more than its data holds");

  out.Records.reserve(size_t(h.Count));
  for (int32_t i = 0; i < h.Count; ++i) {
    // Called before the record is read, with a 1-based index; failure messages below use the
    // 0-based i.
    if (options.OnRecord) options.OnRecord(i + 1, h.Count);
    const int64_t start = s.Position();
    const int64_t left = s.Remaining();
    // The length is peeked with a separate reader and the position rewound, so the record's
    // sub-stream starts at its own length field, which ReadCommon reads again.
    qx::TQXBinReader peek(s);
    const int32_t length = peek.I32();
    s.Seek(start);
    if (!peek.ok()) return Failed(out, TQXLayersError::Damaged, "layer " + std::to_string(i) + " is cut short");
    if (length < minRecord || length > left)
      return Failed(out, TQXLayersError::Damaged,
                    "layer " + std::to_string(i) + "'s length " + std::to_string(length) +
                        " does not fit the data");
    TQXLayerRecord r;
    {
      TQXSubStream rec(s, start, length);
      TFields f(rec);
      ReadCommon(f, r);
      if (f.ok()) ReadKind(f, r, options);
      if (!f.ok()) {
        const std::string& why = f.Reason();
        const TQXLayersError e = ErrorOf(why);
        // Damaged reasons get the layer index in front; Unsupported and Corrupted messages pass
        // through unchanged.
        return Failed(out, e, e == TQXLayersError::Damaged ? "layer " + std::to_string(i) + ": " + why : why);
      }
    }
    // Only when not appending and layer 0 was written must the first record be an image.
    if (i == 0 && !options.Append && h.Layer0Written && r.Kind != 0)
      return Failed(out, TQXLayersError::Damaged, "the first layer, which replaces the image layer, is not an image");
    // Resynchronise: whatever the record held past its fields is skipped.
    s.Seek(start + length);
    out.Records.push_back(std::move(r));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing

bool QXWriteLayersHeader(qx::TQXStream& s, const TQXLayersHeader& header, TQXBitmap* thumbnail,
                         std::string* reason) {
  // The version written is always kQXLayersVersion, never header.Version, so the header always has
  // the 7000-and-later layout with the layer-0 byte. header.HasThumbnail is not read; the
  // thumbnail pointer decides.
  qx::TQXBinWriter w(s);
  w.Bytes(kMagic, sizeof kMagic);
  w.I32(kQXLayersVersion);
  w.I32(header.Compression);
  w.I32(header.Count);
  w.I32(header.MaxLayerWidth);
  w.I32(header.MaxLayerHeight);
  WriteString(w, header.Description);
  w.Bool(header.Layer0Written);
  w.Bool(thumbnail != nullptr);
  if (!w.ok()) return SetReason(reason, "the layers header could not be written");
  if (thumbnail) {
    const int64_t at = s.Position();
    // Placeholder, patched with end - at, which counts its own 4 bytes as the reader expects: a
    // 1000-byte PNG gives 1004.
    w.I32(0);
    TQuorvexIO io(thumbnail);
    if (!w.ok() || !io.SaveToStreamPNG(s)) return SetReason(reason, "the thumbnail could not be written");
    const int64_t end = s.Position();
    s.Seek(at);
    w.I32(int32_t(end - at));
    s.Seek(end);
  }
  // Returns true, or false with the reason set.
  return w.ok() || SetReason(reason, "the layers header could not be written");
}

namespace {

// Raw codes write a placeholder, then the block through zlib or as it is, then patch the length
// without its own 4 bytes, which is what ReadImage's n expects. Other codes write the front end's
// file with no length, relying on it being the record's last field.
bool WriteImage(qx::TQXStream& s, qx::TQXBinWriter& w, const TQXLayerRecord& r, int32_t code, std::string* reason) {
  TQXBitmap& b = *r.Image;
  if (code == kQXLayersZlibRaw || code == kQXLayersPlainRaw) {
    const int64_t at = s.Position();
    w.I32(0);
    int64_t n;
    if (code == kQXLayersZlibRaw) {
      TQXZCompressionStream z(s);
      if (!b.SaveRAWToBufferOrStream(z) || !z.Finish()) return SetReason(reason, "the layer's image could not be written");
      n = z.CompressedSize();
    } else {
      if (!b.SaveRAWToBufferOrStream(s)) return SetReason(reason, "the layer's image could not be written");
      // The bytes written since the placeholder, less its 4 bytes.
      n = s.Position() - at - 4;
    }
    // Checked before the narrowing to int32 below.
    if (n > std::numeric_limits<int32_t>::max())
      return SetReason(reason, "the layer's image takes more than 2 GB, more than a layers stream can hold");
    const int64_t end = s.Position();
    s.Seek(at);
    w.I32(int32_t(n));
    s.Seek(end);
    return w.ok() || SetReason(reason, "the layer's image could not be written");
  }
  TQuorvexIO io(&b);
  TIOParams& p = io.Params();
  const TQXPixelFormat pf = b.GetPixelFormat();
  // 1-bit grey, 8-bit grey, or otherwise three 8-bit samples; the JPEG colour space follows grey
  // or colour.
  if (pf == qx1g) {
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
  } else if (pf == qx8g) {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_GRAYLEV;
  } else {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    p.JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_YCbCr;
  }
  if (!io.SaveToStream(s, code)) {
    const std::string why = io.LastError();
    return SetReason(reason, "the layer's image could not be written" + (why.empty() ? "" : ": " + why));
  }
  return true;
}

}  // namespace

// Writes every field of the current version, gated ones included, in ReadCommon's order. The
// length placeholder is patched with end - start, which includes the length field itself, just as
// the reader measures a record from its start.
bool QXWriteLayerRecord(qx::TQXStream& s, const TQXLayerRecord& r, bool metaOnly, int32_t compression,
                        std::string* reason) {
  qx::TQXBinWriter w(s);
  const int64_t start = s.Position();
  w.I32(0);  // length, patched below
  w.I32(kQXLayersVersion);
  w.I32(r.Kind);
  w.Bytes(r.Guid, 16);
  w.I32(r.Width);
  w.I32(r.Height);
  w.Bool(r.Visible);
  w.Bool(r.VisibleBox);
  w.Bool(r.Selectable);
  w.I32(r.Transparency);
  w.F64(r.Opacity);
  w.F64(r.FillOpacity);
  w.I32(r.X);
  w.I32(r.Y);
  for (int32_t c : r.ClientAreaBox) w.I32(c);
  w.Bool(r.Cropped);
  w.Bool(r.Locked);
  w.U8(r.Operation);
  w.I32(int32_t(r.UserData.size()));
  if (!r.UserData.empty()) w.Bytes(r.UserData.data(), r.UserData.size());
  WriteString(w, r.Name);
  w.Bool(r.IsMask);
  w.Bool(r.MaskInverted);
  w.Bool(r.DrawOuter);
  w.F64(r.Rotate);
  w.F64(r.RotateCenterX);
  w.F64(r.RotateCenterY);
  w.I32(r.AlphaEdgeFeathering);
  w.Bool(r.Selected);
  w.I32(r.GroupIndex);
  w.Bool(r.AspectRatioLocked);
  w.Bool(r.AntiAlias);
  w.F64(r.OriginalAspectRatio);
  w.I32(r.Tag);
  w.I32(r.BorderColor);
  w.I32(r.BorderWidth);
  w.I32(r.FillColor);
  w.I32(r.FillColor2);
  w.U8(r.FillGradient);
  w.Bool(r.ShadowEnabled);
  w.F64(r.ShadowRadius);
  w.I32(r.ShadowOffsetX);
  w.I32(r.ShadowOffsetY);
  w.I32(r.ShadowIntensity);
  for (uint8_t c : r.ShadowColor) w.U8(c);

  switch (r.Kind) {
    case 0: {
      // The magnification record as it lies in memory, its padding zeroed.
      uint8_t magnify[24] = {};
      magnify[0] = r.MagnifyEnabled ? 1 : 0;
      std::memcpy(magnify + 8, &r.MagnifyRate, 8);
      magnify[16] = r.MagnifyStyle;
      magnify[17] = r.MagnifySource;
      w.Bytes(magnify, sizeof magnify);
      w.U8(r.ResampleFilter);
      w.Bool(r.UseResampleFilter);
      // The image is written only without metaOnly, with Image set and a width above 1; the
      // compression code is written even when there is no image.
      const bool hasImage = !metaOnly && r.Image && r.Image->GetWidth() > 1;
      w.Bool(hasImage);
      // Maps 1 to PNG, as ReadImage does on reading.
      const int32_t code = compression == 1 ? ioPNG : compression;
      w.I32(code);
      // WriteImage runs only while the writer is still good, and it leaves the image as the
      // record's last bytes.
      if (hasImage && (!w.ok() || !WriteImage(s, w, r, code, reason))) return false;
      break;
    }
    case 1:
      w.U8(r.Shape);
      w.I32(r.ShapeModifier);
      break;
    case 2:
      w.I32(r.LineColor);
      w.I32(r.LineWidth);
      w.I32(r.LineFillColor);
      WriteFont(w, r.Font);
      WriteString(w, r.Text);
      w.U8(r.Alignment);
      w.U8(r.LabelPosition);
      w.U8(r.Shape);
      w.Bool(r.ReadOnly);
      w.I32(r.ShapeSize);
      w.U8(r.StartShape);
      w.U8(r.EndShape);
      w.F64(r.LastLineLength);
      w.Bool(r.AutoSize);
      w.Bool(r.IsRuler);
      w.U8(r.RulerUnits);
      w.F64(r.HorzMargin);
      w.F64(r.VertMargin);
      w.U8(r.TextOverflow);
      break;
    case 3:
      w.I32(int32_t(r.Points.size()));
      for (const auto& p : r.Points) {
        w.I32(p.first);
        w.I32(p.second);
      }
      w.Bool(r.PolylineClosed);
      w.Bool(r.AutoSize);
      break;
    case 4:
      WriteString(w, r.Text);
      w.U8(r.Shape);
      WriteFont(w, r.Font);
      w.Bool(r.AutoSize);
      w.Bool(r.ReadOnly);
      w.U8(r.Alignment);
      w.U8(r.Layout);
      w.Bool(r.WordWrap);
      w.F64(r.HorzMargin);
      w.F64(r.VertMargin);
      w.U8(r.TextOverflow);
      w.Bool(r.IsRuler);
      w.U8(r.RulerUnits);
      w.F64(r.BorderRotate);
      break;
    case 5:
      WriteFont(w, r.Font);
      WriteString(w, r.Text);
      w.I32(r.LabelDecimalPlaces);
      w.U8(r.AngleMode);
      for (const auto& p : r.AnglePoints) {
        w.I32(p[0]);
        w.I32(p[1]);
      }
      w.F64(r.RealPosX);
      w.F64(r.RealPosY);
      w.F64(r.RealWidth);
      w.F64(r.RealHeight);
      w.F64(r.WasRotate);
      for (int32_t c : r.Offset) w.I32(c);
      break;
    default:
      return SetReason(reason, "unknown layer kind");
  }
  const int64_t end = s.Position();
  if (!w.ok()) return SetReason(reason, "the layer could not be written");
  // A record larger than an int32 could state fails before its length is patched.
  if (end - start > std::numeric_limits<int32_t>::max())
    return SetReason(reason, "the layer takes more than 2 GB, more than a layers stream can hold");
  s.Seek(start);
  w.I32(int32_t(end - start));
  s.Seek(end);
  return w.ok() || SetReason(reason, "the layer could not be written");
}
