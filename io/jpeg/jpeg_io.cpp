/*
 * Reads and writes JPEG streams through libjpeg and carries their metadata to and from TIOParams.
 * ReadJpegStream finds the start of the image, lets ReadHeader set up the decompressor with COM
 * and APPn markers saved, and lets ReadMarkerMetadata pull EXIF resolution and orientation, XMP,
 * annotations, ICC chunks and IPTC into the parameters. It then settles resolution, colour space
 * and scale, and ReadRows decodes either into a scratch bitmap, which goes to the caller's bitmap
 * only after every row succeeded, or straight into a region of a target bitmap. WriteJpegStream
 * picks how rows are fed from the colour space and pixel format, filters the stored markers, and
 * Compress configures libjpeg, writes the ICC chunks and markers, then the rows that MakeRow
 * builds. libjpeg errors jump back to the setjmp in the function that called it, and the guard
 * structs in the callers destroy the libjpeg objects.
 */
#include "io/jpeg/jpeg_io.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/global_settings.h"
#include "core/qx_round.h"
#include "io/jpeg/jpeg_support.h"
#include "bitmap/row_kernels.h"

// The functions that call setjmp keep only plain data in their frames; the
// buffers, the scratch bitmap and the libjpeg structures' guards live in
// their callers (see jpeg_support.h).

namespace {

// One size serves both the read source and the write destination buffer.
constexpr size_t kStreamBufferSize = 65536;

// ---------------------------------------------------------------------------
// Reading

struct DecompGuard {
  // Created turns true only after jpeg_create_decompress, so the destructor never destroys a
  // struct that was never created, even when an error jumps out half way.
  jpeg_decompress_struct Ci{};
  bool Created = false;
  ~DecompGuard() {
    if (Created) jpeg_destroy_decompress(&Ci);
  }
};

// Only a pointer to this bundle sits in ReadHeader's frame; everything it points to lives in
// ReadJpegStream and outlives a longjmp.
struct ReadState {
  DecompGuard* G = nullptr;
  TQXJpegErrorMgr* Err = nullptr;
  TQXJpegLimits* Limits = nullptr;
  long MaxMemory = 0;
  TQXJpegStreamSource* Src = nullptr;
  TQXJpegStreamSource* TablesSrc = nullptr;
  qx::TQXStream* Stream = nullptr;
  qx::TQXStream* Tables = nullptr;
  JOCTET* Buffer = nullptr;
};

// With a tables stream, that stream is read first as an abbreviated tables-only header, then the
// source switches to the image stream through the same buffer. The markers must be saved before
// the image header is read, or marker_list stays empty.
bool ReadHeader(ReadState* st) {
  j_decompress_ptr ci = &st->G->Ci;
  // Nonzero only after a libjpeg error has jumped back here; the guard still destroys whatever was
  // created.
  if (setjmp(st->Err->Jump)) return false;
  jpeg_create_decompress(ci);
  // Set right after creation so any later jump still leaves the struct to be destroyed.
  st->G->Created = true;
  QXJpegSetLimits(ci, *st->Limits, st->MaxMemory);
  if (st->Tables) {
    QXJpegStreamSource(ci, *st->TablesSrc, *st->Tables, st->Buffer, kStreamBufferSize);
    // Any other result means the tables stream held image data or no tables, and the load fails.
    if (jpeg_read_header(ci, FALSE) != JPEG_HEADER_TABLES_ONLY) return false;
  }
  QXJpegStreamSource(ci, *st->Src, *st->Stream, st->Buffer, kStreamBufferSize);
  // 0xFFFF keeps each marker's whole payload, which can never be longer.
  jpeg_save_markers(ci, JPEG_COM, 0xFFFF);
  for (int i = 0; i < 16; ++i) jpeg_save_markers(ci, JPEG_APP0 + i, 0xFFFF);
  return jpeg_read_header(ci, TRUE) == JPEG_HEADER_OK;
}

// jpeg_calc_output_dimensions can raise an error, for example on a scale it refuses, so it gets
// its own jump target.
bool CalcOutput(j_decompress_ptr ci, TQXJpegErrorMgr* err) {
  if (setjmp(err->Jump)) return false;
  jpeg_calc_output_dimensions(ci);
  return true;
}

// Direct and InvertCMYK decode into the bitmap row itself; GrayTo24 and CMYKTo24 decode into Temp
// and convert into the row.
enum class RowConv { Direct, GrayTo24, CMYKTo24, InvertCMYK };

struct RowJob {
  TQXBitmap* Bitmap = nullptr;
  // Rows go to Bitmap at (X, Y), clipped to it; rows or pixels outside land
  // in Spare. Without a target the image is the whole Bitmap.
  bool Targeted = false;
  // BytesPerPixel is only used on the targeted path, to turn X and the fitting width into byte
  // counts.
  int X = 0, Y = 0, Width = 0, Height = 0, BytesPerPixel = 0;
  // Holds one whole decoded row; rows and parts of rows that do not land in the target are decoded
  // here.
  uint8_t* Spare = nullptr;
  RowConv Conv = RowConv::Direct;
  bool AdobeCMYK = false;  // CMYK samples stored inverted (255 = no ink)
  // Conversion input for GrayTo24 and CMYKTo24; null otherwise.
  uint8_t* Temp = nullptr;
  TProgressRec* Progress = nullptr;
};

// 1 done, 0 aborted, -1 libjpeg error or missing rows.
int ReadRows(j_decompress_ptr ci, TQXJpegErrorMgr* err, RowJob* job) {
  // Returning 0 or -1 skips jpeg_finish_decompress; the guard in ReadJpegStream destroys the
  // decompressor.
  if (setjmp(err->Jump)) return -1;
  jpeg_start_decompress(ci);
  const int w = int(ci->output_width), h = int(ci->output_height);
  // The scratch bitmap was sized from the same output dimensions, so a mismatch counts as an
  // error.
  if (!job->Targeted && (w != job->Bitmap->GetWidth() || h != job->Bitmap->GetHeight())) return -1;
  int lastPer = -1;
  for (int y = 0; y < h; ++y) {
    // Checked before each row, so an abort leaves the rows read so far in the bitmap.
    if (job->Progress->IsAborting()) return 0;
    if (job->Targeted) {
      // Only direct layouts are targeted: the row is the bitmap's, or the
      // spare row when it does not fit whole, then copied clipped.
      const int ty = job->Y + y;
      // Example: w 100, target Width 60, bitmap width 200, X 150: fit = min(100, 60, 50) = 50, so
      // the row goes to Spare and its first 50 pixels are copied. Rows below Height or the
      // bitmap's bottom get fit 0 and are still read into Spare so the decoder advances.
      const bool rowInside = y < job->Height && ty < job->Bitmap->GetHeight();
      const int fit = rowInside ? std::min({w, job->Width, job->Bitmap->GetWidth() - job->X}) : 0;
      uint8_t* dst = rowInside ? static_cast<uint8_t*>(job->Bitmap->GetScanLine(ty)) +
                                     size_t(job->X) * size_t(job->BytesPerPixel)
                               : nullptr;
      // Decoded straight into the bitmap only when the whole row fits; otherwise into Spare.
      JSAMPROW row = fit == w ? dst : job->Spare;
      if (jpeg_read_scanlines(ci, &row, 1) != 1) return -1;
      if (fit > 0 && fit < w) std::memcpy(dst, job->Spare, size_t(fit) * size_t(job->BytesPerPixel));
      continue;
    }
    auto* dst = static_cast<uint8_t*>(job->Bitmap->GetScanLine(y));
    JSAMPROW row = job->Conv == RowConv::Direct || job->Conv == RowConv::InvertCMYK ? dst : job->Temp;
    if (jpeg_read_scanlines(ci, &row, 1) != 1) return -1;
    switch (job->Conv) {
      case RowConv::Direct: break;
      case RowConv::InvertCMYK:
        // Non-Adobe CMYK holds 0 for no ink; each of the w*4 bytes is flipped so the native CMYK
        // row matches the inverted Adobe layout.
        for (int x = 0; x < w * 4; ++x) dst[x] = uint8_t(255 - dst[x]);
        break;
      case RowConv::GrayTo24:
        // row is Temp with one byte per pixel; dst steps three bytes so each grey becomes three
        // equal samples.
        for (int x = 0; x < w; ++x, dst += 3) dst[0] = dst[1] = dst[2] = row[x];
        break;
      case RowConv::CMYKTo24: {
        auto* out = reinterpret_cast<TRGB*>(dst);
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = row + x * 4;
          // Adobe samples already hold the inverted form TCMYK expects; the others are inverted
          // first.
          TCMYK v = job->AdobeCMYK ? TCMYK{p[0], p[1], p[2], p[3]}
                                   : TCMYK{uint8_t(255 - p[0]), uint8_t(255 - p[1]), uint8_t(255 - p[2]),
                                           uint8_t(255 - p[3])};
          out[x] = CMYK2RGB(v);
        }
        break;
      }
    }
    // Example h 3: rows give 33, 66 and 100; a percentage is reported only when it changes, so at
    // most 101 reports. The 64-bit product cannot overflow.
    int per = int(int64_t(y + 1) * 100 / h);
    if (per != lastPer) {
      lastPer = per;
      job->Progress->Report(per);
    }
  }
  jpeg_finish_decompress(ci);
  return 1;
}

// Moves the stream to the first start-of-image marker at or after its
// position. False when there is none.
bool SeekStartOfImage(qx::TQXStream& s) {
  // prevFF carries across reads, so a marker split between two blocks is found: FF as byte 4095 of
  // the first block and D8 as byte 0 of the next gives base 4096, i 0, and a seek to 4095, the FF.
  uint8_t buf[4096];
  int64_t base = s.Position();
  bool prevFF = false;
  for (;;) {
    size_t n = s.Read(buf, sizeof buf);
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
      if (prevFF && buf[i] == 0xD8) return s.Seek(base + int64_t(i) - 1);
      prevFF = buf[i] == 0xFF;
    }
    base += int64_t(n);
  }
}

bool StartsWith(const std::vector<uint8_t>& d, const char* tag, size_t n) {
  return d.size() >= n && std::memcmp(d.data(), tag, n) == 0;
}

// Minimal EXIF reading: the resolution, its unit and the orientation of the
// first directory, every offset checked against the block.
struct ExifInfo {
  // Unit starts at 2 for inches when tag 296 is absent; Orientation 0 means no orientation entry.
  bool Valid = false;
  double XRes = 0, YRes = 0;
  int Unit = 2;
  int Orientation = 0;
};

// The 6 skipped bytes are the "Exif\0\0" prefix; offsets are relative to the TIFF header that
// follows, which needs 8 bytes. Offsets are computed in 64 bits so the bounds checks cannot wrap.
ExifInfo ParseExif(const std::vector<uint8_t>& d) {
  ExifInfo e;
  if (d.size() < 6 + 8) return e;
  const uint8_t* t = d.data() + 6;
  const size_t n = d.size() - 6;
  bool big;
  if (t[0] == 'I' && t[1] == 'I') big = false;
  else if (t[0] == 'M' && t[1] == 'M') big = true;
  else return e;
  auto u16 = [&](size_t o) -> uint32_t { return big ? qx::LoadBE16(t + o) : qx::LoadLE16(t + o); };
  auto u32 = [&](size_t o) -> uint32_t { return big ? qx::LoadBE32(t + o) : qx::LoadLE32(t + o); };
  if (u16(2) != 42) return e;
  const uint64_t ifd = u32(4);
  if (ifd + 2 > n) return e;
  const uint32_t count = u16(size_t(ifd));
  // Checks every 12-byte entry of the first directory at once, so the reads in the loop stay
  // inside the block.
  if (ifd + 2 + uint64_t(count) * 12 > n) return e;
  e.Valid = true;
  // A rational is read through the entry's offset as numerator and denominator; an offset outside
  // the block or a zero denominator gives 0.
  auto rational = [&](size_t entry) -> double {
    uint64_t off = u32(entry + 8);
    if (off + 8 > n) return 0;
    uint32_t num = u32(size_t(off)), den = u32(size_t(off) + 4);
    return den ? double(num) / double(den) : 0;
  };
  for (uint32_t i = 0; i < count; ++i) {
    size_t en = size_t(ifd) + 2 + size_t(i) * 12;
    uint32_t tag = u16(en), type = u16(en + 2);
    // Rationals of type 5 for tags 282 and 283, inline shorts of type 3 for 296 and 274; other
    // types of those tags are ignored.
    if (tag == 282 && type == 5) e.XRes = rational(en);
    else if (tag == 283 && type == 5) e.YRes = rational(en);
    else if (tag == 296 && type == 3) e.Unit = int(u16(en + 8));
    else if (tag == 274 && type == 3) e.Orientation = int(u16(en + 8));
  }
  return e;
}

// IPTC block (resource 0x0404) of a Photoshop APP13 marker.
bool ParseIPTC(const std::vector<uint8_t>& d, std::vector<uint8_t>& out) {
  static const char kSig[] = "Photoshop 3.0";
  size_t p = sizeof kSig;  // signature and its terminating zero
  // 12 bytes are the smallest resource header: signature, id, a two-byte empty name and the size.
  while (p + 12 <= d.size()) {
    if (std::memcmp(d.data() + p, "8BIM", 4) != 0) return false;
    const uint32_t id = qx::LoadBE16(d.data() + p + 4);
    size_t q = p + 6;
    const size_t nameLen = d[q];
    // Example: name length 0 advances 2 bytes, length 3 advances (3 + 2) & ~1 = 4.
    q += (nameLen + 2) & ~size_t(1);  // Pascal string padded to even
    if (q + 4 > d.size()) return false;
    const uint64_t size = qx::LoadBE32(d.data() + q);
    q += 4;
    if (q + size > d.size()) return false;
    if (id == 0x0404) {
      out.assign(d.begin() + ptrdiff_t(q), d.begin() + ptrdiff_t(q + size));
      return true;
    }
    p = q + size_t((size + 1) & ~uint64_t(1));
  }
  return false;
}

// Puts the markers' metadata into the parameters.
void ReadMarkerMetadata(TIOParams& params, ExifInfo& exif) {
  static const char kICC[] = "ICC_PROFILE";  // 12 bytes with the zero
  static const char kXMP[] = "http://ns.adobe.com/xap/1.0/";
  std::vector<const std::vector<uint8_t>*> icc;
  int iccCount = -1;
  bool iccOk = true;
  for (const TIOMarker& m : params.JPEG_MarkerList.Items()) {
    const auto& d = m.Data;
    if (m.Type == JPEG_APP0 + 1) {
      if (StartsWith(d, "Exif\0\0", 6) && !exif.Valid) {
        exif = ParseExif(d);
        if (exif.Valid) params.EXIF_HasEXIFData = true;
      } else if (StartsWith(d, kXMP, sizeof kXMP)) {
        // sizeof kXMP includes the zero after the namespace, so the packet starts after it.
        params.XMP_Info.assign(d.begin() + sizeof kXMP, d.end());
      } else if (params.QuorvexAnnot.IsEmpty()) {
        params.QuorvexAnnot.LoadFromTag(d.data(), d.size());
      }
    } else if (m.Type == JPEG_APP0 + 2 && StartsWith(d, kICC, sizeof kICC) && d.size() >= sizeof kICC + 2) {
      const int seq = d[sizeof kICC], count = d[sizeof kICC + 1];
      if (iccCount < 0) {
        iccCount = count;
        icc.assign(size_t(count), nullptr);
      }
      if (count != iccCount || seq < 1 || seq > count || icc[size_t(seq - 1)]) iccOk = false;
      else icc[size_t(seq - 1)] = &d;
    } else if (m.Type == JPEG_APP0 + 13 && StartsWith(d, "Photoshop 3.0", 14)) {
      ParseIPTC(d, params.IPTC_Data);
    }
  }
  // A damaged chunk set leaves any existing profile as it was.
  if (iccCount > 0 && iccOk && std::all_of(icc.begin(), icc.end(), [](auto* p) { return p != nullptr; })) {
    TQXICC& profile = params.InputICCProfile();
    profile.Clear();
    for (auto* p : icc) profile.Raw.insert(profile.Raw.end(), p->begin() + sizeof kICC + 2, p->end());
  }
}

// Any other value gives the accurate integer method.
J_DCT_METHOD DctMethod(TIOJPEGDctMethod m) {
  switch (m) {
    case TIOJPEGDctMethod::ioJPEG_IFAST: return JDCT_IFAST;
    case TIOJPEGDctMethod::ioJPEG_FLOAT: return JDCT_FLOAT;
    default: return JDCT_ISLOW;
  }
}

}  // namespace

bool ReadJpegStream(qx::TQXStream& stream, qx::TQXStream* tables, TQXBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress, const TQXJpegReadOptions& options) {
  auto fail = [&](const std::string& why) {
    progress.Fail(why);
    return false;
  };
  // Bytes before the first FF D8 are skipped.
  if (!SeekStartOfImage(stream)) return fail("no JPEG image found");
  // Buffer, error manager, sources and guard are created here so they outlive a longjmp out of
  // ReadHeader, CalcOutput or ReadRows.
  std::vector<JOCTET> buffer(kStreamBufferSize);
  TQXJpegErrorMgr err;
  // libjpeg's own words, when it stopped with any.
  auto libraryFail = [&](const char* otherwise) { return fail(err.Message[0] ? QXReasonOf(err.Message) : otherwise); };
  TQXJpegLimits limits;
  limits.MaxScans = options.MaxScans;
  TQXJpegStreamSource src, tablesSrc;
  DecompGuard g;
  g.Ci.err = QXJpegInitErrorMgr(err);
  ReadState st;
  st.G = &g;
  st.Err = &err;
  st.Limits = &limits;
  st.MaxMemory = options.MaxMemory;
  st.Src = &src;
  st.TablesSrc = &tablesSrc;
  st.Stream = &stream;
  st.Tables = tables;
  st.Buffer = buffer.data();
  const bool headerOk = ReadHeader(&st);
  // Warnings are copied even when the header failed.
  params.JPEG_WarningTot = err.Warnings;
  params.JPEG_WarningCode = err.LastWarning;
  if (!headerOk) return libraryFail("the JPEG header is damaged");
  j_decompress_ptr ci = &g.Ci;
  const uint64_t w = ci->image_width, h = ci->image_height;
  if (w == 0 || h == 0) return fail("the JPEG image has no pixels");
  // A negative MaxPixels counts as 0, so every image is then too large.
  if (w * h > uint64_t(std::max<int64_t>(options.MaxPixels, 0)))
    return fail("image of " + QXPixelsText(int64_t(w), int64_t(h)) + " is too large");

  // Markers and their metadata.
  params.JPEG_MarkerList.Clear();
  for (jpeg_saved_marker_ptr m = ci->marker_list; m; m = m->next)
    params.JPEG_MarkerList.AddMarker(m->marker, m->data, m->data_length);
  ExifInfo exif;
  ReadMarkerMetadata(params, exif);
  // Outside 1 to 8 the orientation already in the parameters is kept.
  if (exif.Valid && exif.Orientation >= 1 && exif.Orientation <= 8) params.SetEXIF_Orientation(exif.Orientation);

  // Resolution.
  int dpiX = ci->X_density, dpiY = ci->Y_density;
  // Unit 2 is dots per centimetre: 118 gives trunc(299.72) = 299. Other units take the densities
  // as they are.
  if (ci->density_unit == 2) {
    dpiX = qx::Trunc(ci->X_density * 2.54);
    dpiY = qx::Trunc(ci->Y_density * 2.54);
  }
  // A JFIF density of 1 by 1 carries no resolution, so EXIF wins: XRes 28.35 with unit 3,
  // centimetres, gives trunc(72.009) = 72.
  if (dpiX == 1 && dpiY == 1 && exif.Valid && exif.XRes > 0 && exif.YRes > 0) {
    const double f = exif.Unit == 3 ? 2.54 : 1.0;
    dpiX = qx::Trunc(exif.XRes * f);
    dpiY = qx::Trunc(exif.YRes * f);
  }
  const auto& gs = QXGlobalSettings();
  // Values below 2 fall back to the global defaults. The setters also set the EXIF resolution and
  // tell the owner's view.
  params.SetDpiX(dpiX >= 2 ? dpiX : gs.DefaultDPIX);
  params.SetDpiY(dpiY >= 2 ? dpiY : gs.DefaultDPIY);

  // Colour space and output layout.
  params.SetImageCount(1);
  params.BitsPerSample = 8;
  TQXPixelFormat pf = qx24RGB;
  RowJob job;
  switch (ci->jpeg_color_space) {
    case JCS_GRAYSCALE:
      params.JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_GRAYLEV;
      params.SamplesPerPixel = 1;
      ci->out_color_space = JCS_GRAYSCALE;
      pf = params.NativePixelFormat ? qx8g : qx24RGB;
      job.Conv = params.NativePixelFormat ? RowConv::Direct : RowConv::GrayTo24;
      break;
    case JCS_RGB:
      params.JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_RGB;
      params.SamplesPerPixel = 3;
      // BGR output lets libjpeg write the 24-bit rows directly, with no conversion pass.
      ci->out_color_space = JCS_EXT_BGR;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      params.JPEG_ColorSpace = ci->jpeg_color_space == JCS_CMYK ? TIOJPEGColorspace::ioJPEG_CMYK
                                                                : TIOJPEGColorspace::ioJPEG_YCbCrK;
      params.SamplesPerPixel = 4;
      ci->out_color_space = JCS_CMYK;
      // Adobe files (the usual kind) store CMYK inverted, as TCMYK does.
      job.AdobeCMYK = ci->saw_Adobe_marker != 0;
      pf = params.NativePixelFormat ? qxCMYK : qx24RGB;
      job.Conv = params.NativePixelFormat ? (job.AdobeCMYK ? RowConv::Direct : RowConv::InvertCMYK)
                                          : RowConv::CMYKTo24;
      break;
    case JCS_YCbCr:
      params.JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_YCbCr;
      params.SamplesPerPixel = 3;
      // RGBData keeps the YCbCr samples undecoded; the targeted path then refuses the target.
      ci->out_color_space = options.RGBData ? JCS_YCbCr : JCS_EXT_BGR;
      break;
    default:
      return fail("JPEG colour space " + std::to_string(int(ci->jpeg_color_space)) + " is not supported");
  }
  ci->dct_method = DctMethod(params.JPEG_DCTMethod);
  params.JPEG_Progressive = ci->progressive_mode != 0;
  params.OriginalWidth = int(w);
  params.OriginalHeight = int(h);

  // Auto takes the largest divisor of 8, 4, 2 or 1 whose output still covers the Width and Height
  // already in the parameters. Example: 4000x3000 wanting 800x600: 8 gives 500 wide, too small; 4
  // gives 1000x750, so d = 4. Without a wanted size, or when none fits, d stays 1.
  int d = 1;
  switch (params.JPEG_Scale) {
    case TIOJPEGScale::ioJPEG_AUTOCALC:
      if (params.Width > 0 && params.Height > 0) {
        for (int c : {8, 4, 2, 1}) {
          if (w / double(c) >= params.Width && h / double(c) >= params.Height) {
            d = c;
            break;
          }
        }
      }
      break;
    case TIOJPEGScale::ioJPEG_HALF: d = 2; break;
    case TIOJPEGScale::ioJPEG_QUARTER: d = 4; break;
    case TIOJPEGScale::ioJPEG_EIGHTH: d = 8; break;
    default: d = 1; break;
  }
  ci->scale_num = 1;
  ci->scale_denom = unsigned(d);
  if (!CalcOutput(ci, &err)) return libraryFail("the JPEG image cannot be scaled");
  params.JPEG_Scale_Used = d;
  params.Width = int(ci->output_width);
  params.Height = int(ci->output_height);
  // Only the parameters are filled; the bitmap is not touched.
  if (options.HeaderOnly) return true;

  TQXBitmap scratch;
  std::vector<uint8_t> temp;
  TQXJpegTarget* target = options.Target;
  // Cleared first so any failure leaves Used false.
  if (target) target->Used = false;
  // Raw samples of RGB data still need their order swapped: not targeted.
  const bool targeted = target && target->Bitmap && job.Conv == RowConv::Direct && !options.RGBData &&
                        target->Bitmap->GetPixelFormat() == pf && target->X >= 0 && target->Y >= 0 &&
                        target->X < target->Bitmap->GetWidth() && target->Width > 0 && target->Height > 0;
  // Only direct layouts with the target's pixel format, X inside the bitmap and Y not negative
  // qualify; a Y below the bottom only sends every row to Spare.
  if (targeted) {
    job.Bitmap = target->Bitmap;
    job.Targeted = true;
    job.X = target->X;
    job.Y = target->Y;
    job.Width = target->Width;
    job.Height = target->Height;
    job.BytesPerPixel = int(ci->out_color_components);
    // One decoded row of out_color_components bytes per pixel, with 16 bytes to spare.
    temp.resize(size_t(ci->output_width) * size_t(ci->out_color_components) + 16);
    job.Spare = temp.data();
  } else {
    // Fails before any decoding, with the caller's bitmap unchanged.
    if (!scratch.Allocate(int(ci->output_width), int(ci->output_height), pf))
      return fail("not enough memory for " + QXPixelsText(ci->output_width, ci->output_height));
    // Temp is only needed when the decoded row cannot go straight into the bitmap row.
    if (job.Conv == RowConv::GrayTo24 || job.Conv == RowConv::CMYKTo24)
      temp.resize(size_t(ci->output_width) * size_t(ci->out_color_components) + 16);
    job.Bitmap = &scratch;
  }
  job.Temp = temp.data();
  job.Progress = &progress;
  const int r = ReadRows(ci, &err, &job);
  params.JPEG_WarningTot = err.Warnings;
  params.JPEG_WarningCode = err.LastWarning;
  if (r < 0) return libraryFail("the JPEG data ends early");
  // An abort reports no failure reason.
  if (r == 0) return false;  // stopped on request
  QXJpegStreamSourceGiveBack(src);
  if (targeted) {
    target->Used = true;
    return true;
  }
  // The caller's bitmap is only reached here, after every row came back from ReadRows.
  scratch.SwitchTo(bitmap);
  return true;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Same rule as DecompGuard: destroyed only when created.
struct CompGuard {
  jpeg_compress_struct Ci{};
  bool Created = false;
  ~CompGuard() {
    if (Created) jpeg_destroy_compress(&Ci);
  }
};

// Points into the sorted copy of the marker list in WriteJpegStream, which must outlive Compress.
struct MarkerRef {
  int Type;
  const uint8_t* Data;
  unsigned Size;
};

// BGR feeds 24-bit rows, converted when needed; Gray and CMYKDirect pass the bitmap's rows
// unchanged; CMYKFromBGR turns RGB rows into CMYK.
enum class InputKind { BGR, Gray, CMYKFromBGR, CMYKDirect };

struct WriteJob {
  CompGuard* G = nullptr;
  TQXJpegErrorMgr* Err = nullptr;
  TQXJpegStreamDest* Dest = nullptr;
  qx::TQXStream* Stream = nullptr;
  JOCTET* Buffer = nullptr;
  TQXBitmap* Bitmap = nullptr;
  TQXBitmap* Alpha = nullptr;  // blended onto white
  TIOParams* Params = nullptr;
  InputKind Input = InputKind::BGR;
  const MarkerRef* Markers = nullptr;
  size_t MarkerCount = 0;
  const uint8_t* ICC = nullptr;
  size_t ICCSize = 0;
  TRGB* RGBRow = nullptr;
  uint8_t* Row = nullptr;
  TProgressRec* Progress = nullptr;
};

// The bitmap's row y as the compressor wants it.
JSAMPROW MakeRow(const WriteJob* job, int y) {
  TQXBitmap& bmp = *job->Bitmap;
  const int w = bmp.GetWidth();
  if (job->Input == InputKind::Gray) return static_cast<JSAMPROW>(bmp.GetScanLine(y));
  if (job->Input == InputKind::CMYKDirect) return static_cast<JSAMPROW>(bmp.GetScanLine(y));
  const TRGB* rgb;
  // Other formats, and any row with an alpha channel, go through RGBRow so the bitmap stays
  // unchanged.
  if (bmp.GetPixelFormat() == qx24RGB && !job->Alpha) {
    rgb = static_cast<const TRGB*>(bmp.GetScanLine(y));
  } else {
    QXReadRowAsRGB(bmp, y, job->RGBRow);
    if (job->Alpha) {
      const auto* a = static_cast<const uint8_t*>(job->Alpha->GetScanLine(y));
      for (int x = 0; x < w; ++x) {
        const int al = a[x], inv = 255 - al;
        TRGB& p = job->RGBRow[x];
        // Blends onto white with rounding: r 200 at alpha 128 gives (25600 + 32385 + 127) / 255 =
        // 227; alpha 0 gives 255 and alpha 255 keeps r.
        p.r = uint8_t((p.r * al + 255 * inv + 127) / 255);
        p.g = uint8_t((p.g * al + 255 * inv + 127) / 255);
        p.b = uint8_t((p.b * al + 255 * inv + 127) / 255);
      }
    }
    rgb = job->RGBRow;
  }
  if (job->Input == InputKind::BGR) return const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(rgb));
  // Row holds 4w + 16 bytes, one CMYK quad per pixel.
  for (int x = 0; x < w; ++x) {
    TCMYK c = RGB2CMYK(rgb[x]);
    uint8_t* o = job->Row + x * 4;
    o[0] = c.c;
    o[1] = c.m;
    o[2] = c.y;
    o[3] = c.k;
  }
  return job->Row;
}

// 1 written, 0 aborted, -1 error.
int Compress(WriteJob* job) {
  j_compress_ptr ci = &job->G->Ci;
  if (setjmp(job->Err->Jump)) return -1;
  jpeg_create_compress(ci);
  job->G->Created = true;
  QXJpegStreamDest(ci, *job->Dest, *job->Stream, job->Buffer, kStreamBufferSize);
  const TIOParams& p = *job->Params;
  TQXBitmap& bmp = *job->Bitmap;
  ci->image_width = JDIMENSION(bmp.GetWidth());
  ci->image_height = JDIMENSION(bmp.GetHeight());
  J_COLOR_SPACE jcs = JCS_YCbCr;
  switch (job->Input) {
    case InputKind::Gray:
      ci->in_color_space = JCS_GRAYSCALE;
      ci->input_components = 1;
      break;
    case InputKind::CMYKFromBGR:
    case InputKind::CMYKDirect:
      ci->in_color_space = JCS_CMYK;
      ci->input_components = 4;
      break;
    default:
      ci->in_color_space = JCS_EXT_BGR;
      ci->input_components = 3;
      break;
  }
  switch (p.JPEG_ColorSpace) {
    case TIOJPEGColorspace::ioJPEG_RGB: jcs = JCS_RGB; break;
    case TIOJPEGColorspace::ioJPEG_GRAYLEV: jcs = JCS_GRAYSCALE; break;
    case TIOJPEGColorspace::ioJPEG_CMYK: jcs = JCS_CMYK; break;
    case TIOJPEGColorspace::ioJPEG_YCbCrK: jcs = JCS_YCCK; break;
    default: jcs = JCS_YCbCr; break;
  }
  jpeg_set_defaults(ci);
  jpeg_set_colorspace(ci, jcs);
  const auto& gs = QXGlobalSettings();
  // The density fields hold 16 bits.
  ci->density_unit = 1;
  // A DPI of 0 takes the global default; with unit 1, dots per inch, the value is clamped to
  // 1..65535.
  ci->X_density = UINT16(std::clamp(p.DpiX() != 0 ? p.DpiX() : gs.DefaultDPIX, 1, 65535));
  ci->Y_density = UINT16(std::clamp(p.DpiY() != 0 ? p.DpiY() : gs.DefaultDPIY, 1, 65535));
  ci->dct_method = DctMethod(p.JPEG_DCTMethod);
  ci->optimize_coding = p.JPEG_OptimalHuffman ? TRUE : FALSE;
  ci->smoothing_factor = std::clamp(p.JPEG_Smooth, 0, 100);
  // TRUE keeps the quantisation tables within baseline limits.
  jpeg_set_quality(ci, std::clamp(p.JPEG_Quality, 1, 100), TRUE);
  // Luminance factors against chroma 1x1: the default 2x2, MEDIUM 2x1, NONE 1x1. Only YCbCr output
  // is subsampled here.
  if (jcs == JCS_YCbCr) {
    int hs = 2, vs = 2;
    if (p.JPEG_CromaSubsampling == TIOJPEGCromaSubsampling::ioJPEG_MEDIUM) vs = 1;
    else if (p.JPEG_CromaSubsampling == TIOJPEGCromaSubsampling::ioJPEG_NONE) hs = vs = 1;
    ci->comp_info[0].h_samp_factor = hs;
    ci->comp_info[0].v_samp_factor = vs;
    for (int i = 1; i < 3; ++i) ci->comp_info[i].h_samp_factor = ci->comp_info[i].v_samp_factor = 1;
  }
  // The Adobe marker makes the reader above take the samples as inverted, the way TCMYK holds
  // them.
  if (jcs == JCS_CMYK || jcs == JCS_YCCK) ci->write_Adobe_marker = TRUE;
  if (p.JPEG_Progressive) jpeg_simple_progression(ci);

  jpeg_start_compress(ci, TRUE);
  if (job->ICC) {
    // At most 65519 profile bytes per marker, after the 14-byte chunk header.
    const size_t chunk = 65519;
    // Example: a 150000-byte profile needs ceil(150000 / 65519) = 3 markers, the last with 18962
    // bytes.
    const size_t count = (job->ICCSize + chunk - 1) / chunk;
    for (size_t i = 0; i < count; ++i) {
      const size_t n = std::min(chunk, job->ICCSize - i * chunk);
      // 14 header bytes: the 11 signature letters, their zero, the 1-based sequence number and the
      // count.
      jpeg_write_m_header(ci, JPEG_APP0 + 2, unsigned(n + 14));
      for (const char* c = "ICC_PROFILE"; *c; ++c) jpeg_write_m_byte(ci, *c);
      jpeg_write_m_byte(ci, 0);
      jpeg_write_m_byte(ci, int(i + 1));
      jpeg_write_m_byte(ci, int(count));
      const uint8_t* d = job->ICC + i * chunk;
      for (size_t k = 0; k < n; ++k) jpeg_write_m_byte(ci, d[k]);
    }
  }
  // The stored markers follow the ICC markers in sorted order.
  for (size_t i = 0; i < job->MarkerCount; ++i)
    jpeg_write_marker(ci, job->Markers[i].Type, job->Markers[i].Data, job->Markers[i].Size);

  const int h = bmp.GetHeight();
  int lastPer = -1;
  for (int y = 0; y < h; ++y) {
    // Bytes already written to the stream stay there.
    if (job->Progress->IsAborting()) {
      jpeg_abort_compress(ci);
      return 0;
    }
    JSAMPROW row = MakeRow(job, y);
    if (jpeg_write_scanlines(ci, &row, 1) != 1) return -1;
    int per = int(int64_t(y + 1) * 100 / h);
    if (per != lastPer) {
      lastPer = per;
      job->Progress->Report(per);
    }
  }
  jpeg_finish_compress(ci);
  return 1;
}

}  // namespace

bool WriteJpegStream(qx::TQXStream& stream, TQXBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  // Every check before compressing reports its own reason.
  if (w <= 0 || h <= 0 || bitmap.GetPixelFormat() == qxnull) {
    progress.Fail("the image is empty");
    return false;
  }
  if (w > JPEG_MAX_DIMENSION || h > JPEG_MAX_DIMENSION) {
    progress.Fail("JPEG holds at most " + std::to_string(JPEG_MAX_DIMENSION) + " pixels a side");
    return false;
  }
  // An alpha channel is only used when it matches the image size and is 8-bit grey; otherwise the
  // image is written as if opaque.
  TQXBitmap* alpha = bitmap.HasAlphaChannel() ? bitmap.GetAlphaChannelOpt() : nullptr;
  if (alpha && (alpha->GetWidth() != w || alpha->GetHeight() != h || alpha->GetPixelFormat() != qx8g))
    alpha = nullptr;

  WriteJob job;
  const TQXPixelFormat pf = bitmap.GetPixelFormat();
  // Native CMYK or 8-bit grey without alpha passes straight through; every other case goes through
  // RGB rows, and libjpeg converts them to the colour space asked for.
  switch (params.JPEG_ColorSpace) {
    case TIOJPEGColorspace::ioJPEG_CMYK:
    case TIOJPEGColorspace::ioJPEG_YCbCrK:
      job.Input = pf == qxCMYK && !alpha ? InputKind::CMYKDirect : InputKind::CMYKFromBGR;
      break;
    case TIOJPEGColorspace::ioJPEG_GRAYLEV:
      job.Input = pf == qx8g && !alpha ? InputKind::Gray : InputKind::BGR;
      break;
    default: job.Input = InputKind::BGR; break;
  }

  // The profile goes out as its own APP2 markers; profile markers kept from
  // a previous load would repeat it.
  static const char kICC[] = "ICC_PROFILE";
  // (A profile needs at most 255 markers.)
  const bool writeICC = params.HasInputICCProfile() && params.InputICCProfile().IsValid() &&
                        !params.InputICCProfile().Applied &&
                        params.InputICCProfile().Raw.size() <= size_t(255) * 65519;
  // Sorting a copy leaves the order of the parameters' list unchanged.
  TIOMarkerList sorted = params.JPEG_MarkerList;
  sorted.Sort();
  std::vector<MarkerRef> markers;
  for (const TIOMarker& m : sorted.Items()) {
    const auto& d = m.Data;
    if (m.Type == JPEG_APP0 + 14) continue;  // libjpeg writes its own Adobe marker
    if (m.Type == JPEG_APP0 && StartsWith(d, "JFIF", 5)) continue;  // and its own JFIF marker
    if (writeICC && m.Type == JPEG_APP0 + 2 && StartsWith(d, kICC, sizeof kICC)) continue;
    if (d.size() > 65533) continue;  // cannot be a marker
    markers.push_back(MarkerRef{m.Type, d.data(), unsigned(d.size())});
  }

  // rgbRow holds w + 1 pixels for MakeRow's converted rows; row holds four bytes a pixel plus
  // slack for CMYKFromBGR.
  std::vector<JOCTET> buffer(kStreamBufferSize);
  std::vector<TRGB> rgbRow(size_t(w) + 1);
  std::vector<uint8_t> row(size_t(w) * 4 + 16);
  TQXJpegErrorMgr err;
  TQXJpegStreamDest dest;
  CompGuard g;
  g.Ci.err = QXJpegInitErrorMgr(err);
  job.G = &g;
  job.Err = &err;
  job.Dest = &dest;
  job.Stream = &stream;
  job.Buffer = buffer.data();
  job.Bitmap = &bitmap;
  job.Alpha = alpha;
  job.Params = &params;
  job.Markers = markers.data();
  job.MarkerCount = markers.size();
  if (writeICC) {
    job.ICC = params.InputICCProfile().Raw.data();
    job.ICCSize = params.InputICCProfile().Raw.size();
  }
  job.RGBRow = rgbRow.data();
  job.Row = row.data();
  job.Progress = &progress;
  const int r = Compress(&job);
  // An abort returns false with no reason reported.
  if (r > 0) return true;
  if (r < 0) {
    // A short write ends the compression through libjpeg's error exit: the
    // stream's reason is the one that matters.
    progress.Fail(dest.WriteFailed ? QXShortWriteReason(stream.ErrorNumber())
                  : err.Message[0]  ? QXReasonOf(err.Message)
                                    : "JPEG compression failed");
  }
  return false;
}
