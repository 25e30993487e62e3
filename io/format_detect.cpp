/*
 * Works out a stream's format by running signature tests in a fixed order from the stream's
 * current position and returning the code of the first test that accepts. Detect reads up to 512
 * bytes into a Head once, and most tests look only at that buffer; the TIFF-like, icon, PXM and
 * DCX tests, the list try functions and the system decoders seek and read the stream themselves,
 * so the position moves during detection. FindStreamFormat wraps Detect, turns any exception into
 * 0 and puts the position back. FindFileFormat opens the file, takes the content code and combines
 * it with the extension's list entry according to the mode. Earlier tests win, so a header that
 * two tests would accept gets the earlier code.
 */
#include "io/format_detect.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "core/stream.h"
#include "io/tiff/tiff_ifd.h"
#include "io/tiff/tiff_reader.h"

namespace {

// The first bytes of the content: every signature but the directory tests
// and the JPEG search looks no further.
constexpr size_t kHeadBytes = 512;
// A JPEG is searched for at the first 150 positions.
constexpr size_t kJPEGSearch = 150;
// The text header of a PXM file is scanned for at most this many tokens and
// bytes, so a file of comments or spaces costs nothing.
constexpr int kPXMMaxTokens = 500;
constexpr size_t kPXMMaxBytes = 4096;
// A DCX page table holds at most 1023 offsets, then a zero.
constexpr size_t kDCXMaxPages = 1023;

// Every accessor checks bounds against the bytes actually read and returns 0 or false past them,
// so a short file fails a comparison instead of reading out of range. The field size is the full
// remaining stream length, which several tests check separately from n().
struct Head {
  std::vector<uint8_t> b;
  int64_t size = 0;  // bytes from the start position to the end of the stream

  size_t n() const { return b.size(); }
  bool At(size_t pos, const char* text) const {
    const size_t len = std::strlen(text);
    return pos + len <= b.size() && std::memcmp(b.data() + pos, text, len) == 0;
  }
  uint16_t LE16(size_t p) const { return p + 2 <= b.size() ? qx::LoadLE16(b.data() + p) : 0; }
  uint32_t LE32(size_t p) const { return p + 4 <= b.size() ? qx::LoadLE32(b.data() + p) : 0; }
  uint16_t BE16(size_t p) const { return p + 2 <= b.size() ? uint16_t(b[p] << 8 | b[p + 1]) : 0; }
  uint32_t BE32(size_t p) const {
    return p + 4 <= b.size() ? uint32_t(b[p]) << 24 | uint32_t(b[p + 1]) << 16 | uint32_t(b[p + 2]) << 8 | b[p + 3]
                             : 0;
  }
};

// Raw-camera header: some makers' files start as TIFF but hold no page a
// TIFF reader should show.
bool CameraRawHeader(const Head& h) {
  // Both checks are needed: size rules out tiny streams, and n() guarantees that the buffered
  // bytes indexed below exist, including b[6].
  if (h.size <= 16 || h.n() < 16) return false;
  if (h.At(0, "FUJIFILM")) return true;
  if (h.At(1, "MRM")) return true;
  if (h.At(0, "II") || h.At(0, "MM")) {
    if (h.At(2, "RO") || h.At(2, "OR") || h.At(2, "RS")) return true;
    if (h.At(8, "CR")) return true;
    if (h.b[6] == 'H' && h.At(11, "CDR")) return true;
  }
  return false;
}

// The first directory of a TIFF-like header at `at`, or false.
bool FirstDirectory(qx::TQXStream& s, int64_t at, bool little, bool big, uint64_t first, qx::TQXTIFFIFDReader& ifd) {
  // The reader's fields must be set before ReadSingleIFD. StreamBase = at makes directory offsets
  // count from the start position, so data that begins partway through a stream is read at the
  // right place.
  ifd.LittleEndian = little;
  ifd.Stream = &s;
  ifd.StreamBase = at;
  ifd.SetBigTIFF(big);
  return ifd.ReadSingleIFD(static_cast<int64_t>(first));
}

bool HDPhoto(qx::TQXStream& s, int64_t at, const Head& h) {
  // Only little-endian headers qualify. The first directory offset is taken from bytes 4 to 7, and
  // all five tags must be present.
  if (!h.At(0, "II") || h.n() < 8) return false;
  qx::TQXTIFFIFDReader ifd;
  if (!FirstDirectory(s, at, true, false, h.LE32(4), ifd)) return false;
  for (uint16_t tag : {48256, 48257, 48129, 48320, 48321})
    if (ifd.FindTAG(tag) < 0) return false;
  return true;
}

// Any one of three signs is enough: tag 50706 stored as exactly four bytes; tag 262 as a single
// short holding 32803 or 34892; or tags 330 and 37398 both present, with tag 256 and tag 257 both
// read as under 200.
bool RawCameraTIFF(qx::TQXTIFFIFDReader& ifd) {
  const int dng = ifd.FindTAG(50706);
  if (dng >= 0 && ifd.GetDataType(dng) == qx::ttByte && ifd.GetDataNum(dng) == 4) return true;
  const int ph = ifd.FindTAG(262);
  if (ph >= 0 && ifd.GetDataType(ph) == qx::ttShort && ifd.GetDataNum(ph) == 1) {
    const int64_t v = ifd.ReadInteger(262, 0, 0);
    if (v == 32803 || v == 34892) return true;
  }
  return ifd.FindTAG(330) >= 0 && ifd.FindTAG(37398) >= 0 && ifd.ReadInteger(256, 0, 0) < 200 &&
         ifd.ReadInteger(257, 0, 0) < 200;
}

// 1 TIFF, 20 camera raw, 0 not a TIFF page.
int TIFFTest(qx::TQXStream& s, int64_t at, const Head& h) {
  if (h.size <= 20) return 0;
  bool little = true, big = false;
  uint64_t first = 0;
  if (!ReadTIFFHeader(s, at, little, big, first)) return 0;
  qx::TQXTIFFIFDReader ifd;
  if (!FirstDirectory(s, at, little, big, first, ifd)) return 0;
  if (ifd.FindTAG(256) < 0 || ifd.FindTAG(257) < 0 || RawCameraTIFF(ifd)) return 0;
  return CameraRawHeader(h) ? 20 : 1;
}

bool IconOrCursor(qx::TQXStream& s, int64_t at, const Head& h, uint16_t type) {
  // Requires a zero first word, the given type word, and a nonzero count of 16-byte directory
  // entries after a 6-byte header.
  if (h.size < 23 || h.LE16(0) != 0 || h.LE16(2) != type) return false;
  const uint64_t count = h.LE16(4);
  // The directory must fit in the stream; a count of 2 needs at least 6 + 32 = 38 bytes. The count
  // is at most 65535, so the product cannot overflow.
  if (count == 0 || 6 + 16 * count > static_cast<uint64_t>(h.size)) return false;
  std::vector<uint8_t> dir(16 * count);
  if (!s.Seek(at + 6) || !s.ReadExact(dir.data(), dir.size())) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = dir.data() + 16 * i;
    // In each entry the fourth byte must be 0 and the 32-bit value at offset 8 must be nonzero.
    if (e[3] != 0 || qx::LoadLE32(e + 8) == 0) return false;
    // Each image offset must lie at or after the end of its own entry: at least 22 for entry 0 and
    // at least 38 for entry 1.
    if (qx::LoadLE32(e + 12) < 6 + 16 * (i + 1)) return false;
  }
  return true;
}

bool TGA(const Head& h) {
  if (h.size < 18 || h.n() < 18) return false;
  const uint8_t type = h.b[2];
  // Accepts only byte 2 values of 1 to 3 or 9 to 11, byte 1 of 0 or 1, nonzero 16-bit values at
  // offsets 12 and 14, and a depth byte from the listed set.
  if (!((type >= 1 && type <= 3) || (type >= 9 && type <= 11))) return false;
  if (h.b[1] > 1) return false;
  if (h.LE16(12) == 0 || h.LE16(14) == 0) return false;
  const uint8_t depth = h.b[16];
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

bool PXM(qx::TQXStream& s, int64_t at) {
  // Reads at most 4096 bytes, or the whole remainder if it is shorter; an empty remainder rejects.
  std::vector<uint8_t> text(static_cast<size_t>(std::min<int64_t>(s.Size() - at, kPXMMaxBytes)));
  if (text.empty() || !s.Seek(at) || !s.ReadExact(text.data(), text.size())) return false;
  size_t i = 0;
  // Each token skips whitespace and '#' comments up to the end of the line, then collects bytes
  // until whitespace or a '#'. The variable i carries over between calls, so tokens come out in
  // file order.
  auto next = [&](std::string& tok) {
    tok.clear();
    while (i < text.size()) {
      const uint8_t c = text[i];
      if (c == '#') {
        while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      } else if (std::isspace(c)) {
        ++i;
      } else {
        break;
      }
    }
    while (i < text.size() && !std::isspace(text[i]) && text[i] != '#') tok += static_cast<char>(text[i++]);
    return !tok.empty();
  };
  std::string magic, w, hgt;
  int tokens = 0;
  auto positive = [](const std::string& t) {
    // At most nine digits, so the largest value, 999999999, fits even a 32-bit long and stol
    // cannot throw; "0" fails the > 0 test.
    if (t.empty() || t.size() > 9) return false;
    for (char c : t)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::stol(t) > 0;
  };
  if (!next(magic) || ++tokens > kPXMMaxTokens) return false;
  // Only "P1" to "P6" pass; "P7", "P" or "P10" fail.
  if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return false;
  // Both tokens are read before either is checked; a header with only the magic, or a non-numeric
  // width or height, rejects.
  return next(w) && next(hgt) && positive(w) && positive(hgt);
}

bool WMF(const Head& h) {
  size_t p = 0;
  // A file that starts with this 32-bit value has a 22-byte prefix, so the checked fields move
  // from offset 0 to 22, and at least 40 bytes must then be buffered.
  if (h.LE32(0) == 0x9AC6CDD7u) p = 22;
  return h.n() >= p + 18 && h.LE16(p) == 1 && h.LE16(p + 2) == 9 && h.LE16(p + 16) == 0;
}

bool PSD(const Head& h) {
  if (!h.At(0, "8BPS") || h.n() < 26) return false;
  const uint16_t version = h.BE16(4), channels = h.BE16(12), depth = h.BE16(22), mode = h.BE16(24);
  return (version == 1 || version == 2) && channels >= 1 && channels <= 24 && depth >= 1 && depth <= 16 &&
         mode < 10;
}

bool DCX(qx::TQXStream& s, int64_t at, const Head& h) {
  if (h.LE32(0) != 0x3ADE68B1u) return false;
  // The table is read as the remaining length capped at 1024 offsets and rounded down to whole
  // 4-byte entries; a remainder of 99 bytes reads 96.
  std::vector<uint8_t> table(static_cast<size_t>(std::min<int64_t>(h.size - 4, 4 * (kDCXMaxPages + 1))) & ~size_t(3));
  if (!s.Seek(at + 4) || !s.ReadExact(table.data(), table.size())) return false;
  for (size_t i = 0; i + 4 <= table.size(); i += 4) {
    const uint32_t off = qx::LoadLE32(table.data() + i);
    // A zero offset ends the table and accepts only if at least one page came before it. An offset
    // at or past the end of the stream rejects, and so does a table that holds no zero.
    if (off == 0) return i > 0;
    if (off >= static_cast<uint64_t>(h.size)) return false;
  }
  return false;
}

bool JPEGWithin150(const Head& h) {
  // The limit n() - 2 keeps b[i + 2] inside the buffer: with 3 bytes only i = 0 is tried, and with
  // fewer than 3 nothing is tried.
  const size_t last = std::min(kJPEGSearch, h.n() >= 3 ? h.n() - 2 : 0);
  for (size_t i = 0; i < last; ++i)
    if (h.b[i] == 0xFF && h.b[i + 1] == 0xD8 && h.b[i + 2] == 0xFF) return true;
  return false;
}

// A format of the list recognised by its own try function (the objects
// file, the layers streams): asked with the stream at the start position.
bool ListTry(qx::TQXStream& s, int64_t at, int code) {
  // Formats missing from the list, or present without a try function, are never reported.
  const TQXFileFormatInfo* f = QXFindFileFormat(code);
  if (!f || !f->TryFunction) return false;
  s.Seek(at);
  return f->TryFunction(s);
}

int Detect(qx::TQXStream& s, int64_t at) {
  Head h;
  // A start position at or past the end gives size 0, and detection returns 0 instead of working
  // with a negative length.
  h.size = std::max<int64_t>(s.Size() - at, 0);
  h.b.resize(static_cast<size_t>(std::min<int64_t>(h.size, kHeadBytes)));
  if (h.b.empty()) return 0;
  if (!s.Seek(at) || !s.ReadExact(h.b.data(), h.b.size())) return 0;

  // Text signatures come first, each with its own minimum stream size; the PCX test on byte values
  // alone comes after the "BM" test.
  if (h.size > 12 && h.At(0, "JFIF") && h.b[4] == 0) return 3;
  if (h.size > 13 && h.At(0, "GIF")) return 2;
  if (h.size > 12 && h.At(0, "PCX2") && h.b[4] == 0) return 4;
  if (h.size > 4 && h.At(0, "PCX") && h.b[3] == 0) return 4;
  if (h.size > 14 && h.At(0, "BM")) return 5;
  if (h.size > 128 && h.b[0] == 10 && h.b[1] <= 5) return 4;
  if (h.size > 12 && h.At(0, "TIFF") && h.b[4] == 0) return 1;
  // This runs before the TIFF test, so a header with these five tags is reported as 29 and never
  // reaches it.
  if (HDPhoto(s, at, h)) return 29;
  if (const int tiff = TIFFTest(s, at, h)) return tiff;

  if (h.size > 8 && h.n() >= 4 && h.b[0] == 0x89 && h.At(1, "PNG")) return 8;
  // At checks that bytes 128 to 131 were buffered, so streams of 132 bytes or fewer never match.
  if (h.At(128, "DICM")) return 28;
  if (IconOrCursor(s, at, h, 1)) return 6;
  if (IconOrCursor(s, at, h, 2)) return 7;
  if (TGA(h)) return 11;
  if (PXM(s, at)) return 12;
  if (h.BE32(0) == 12 && h.BE32(4) == 0x6A502020u && h.BE32(8) == 0x0D0A870Au) return 13;
  if (h.BE16(0) == 0xFF4F && h.BE16(2) == 0xFF51) return 14;
  if (h.At(0, "RIFF") && h.At(8, "AVI ")) return 15;
  if (DCX(s, at, h)) return 19;
  if (WMF(h)) return 9;
  if (h.LE32(0) == 1 && h.At(40, " EMF")) return 10;
  if (PSD(h)) return 24;
  // The registered objects file and layers formats are asked in the order 25, 26, 27.
  for (int code : {25, 26, 27})
    if (ListTry(s, at, code)) return code;

  // The JPEG search is skipped for maker raw headers; it runs only after every signature above has
  // failed.
  if (!CameraRawHeader(h) && JPEGWithin150(h)) return 3;

  // Every built-in entry is internal, so only entries registered with InternalFormat false reach
  // their try functions here, in list order.
  for (const auto& f : QXFileFormats()) {
    if (f.InternalFormat || !f.TryFunction) continue;
    s.Seek(at);
    if (f.TryFunction(s)) return f.FileType;
  }

  // No camera-raw engine in this build: straight to the system's decoders.
  const TQXSystemImageTest system = QXGetSystemImageTest();
  // Codes 32, 33, 34 and 99 are asked in that order, with the stream moved back to the start
  // before each one; this is skipped with no test installed or when the setting is "-".
  if (system && QXWICFileTypes() != "-") {
    for (int code : {32, 33, 34, 99}) {
      s.Seek(at);
      if (system(s, code)) return code;
    }
  }
  return 0;
}

std::string UpperExtension(const std::string& fileName) {
  const size_t dot = fileName.find_last_of('.');
  const size_t slash = fileName.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string e = fileName.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return e;
}

}  // namespace

std::string& QXWICFileTypes() {
  // This starts empty, which leaves the system decoders enabled.
  static std::string value;
  return value;
}

int FindStreamFormat(qx::TQXStream& stream) {
  const int64_t at = stream.Position();
  int code = 0;
  // Any exception from a test, for example on truncated or malformed data, makes the result 0; the
  // position is restored in every case.
  try {
    code = Detect(stream, at);
  } catch (...) {
    code = 0;  // a test that failed on bad data leaves the format unknown
  }
  stream.Seek(at);
  return code;
}

int FormatFromExtension(const std::string& fileName) {
  // The list is tried first; the MPE/MPG/MPEG and WMV codes apply only when no entry claims the
  // extension.
  if (const int code = QXFileTypeFromExtension(fileName)) return code;
  const std::string e = UpperExtension(fileName);
  if (e == "MPE" || e == "MPG" || e == "MPEG") return 23;
  if (e == "WMV") return 22;
  return 0;
}

int FindFileFormat(const std::string& fileName, int mode) {
  if (fileName.empty()) return 0;
  struct stat st;
  // A missing path or a directory gives 0 before any file is opened.
  if (stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  int content = 0;
  {
    // The stream lives in its own block so the file is closed before the extension lookups; a file
    // that cannot be opened leaves content at 0.
    qx::TQXFileStream f;
    if (f.Open(fileName, qx::TQXFileMode::Read)) content = FindStreamFormat(f);
  }
  const int extCode = QXFileTypeFromExtension(fileName);
  const TQXFileFormatInfo* ext = extCode ? QXFindFileFormat(extCode) : nullptr;
  // For a camera-raw extension, TIFF content (1) becomes 20, and system-decoder content (99)
  // becomes 20 unless the mode is content-only; any other content is returned as it is.
  if (ext && ext->FileType == 20) {
    if (content == 1) return 20;
    if (content == 99 && mode != qxffContent) return 20;
    return content;
  }
  // Built-in entries are all internal, so only an entry registered with InternalFormat false makes
  // the extension win outright.
  if (ext && !ext->InternalFormat) return ext->FileType;
  if (mode == qxffContentAgrees && content != 0) {
    // With no list entry for the extension, only AVI content (15) in a file named .AVI is
    // accepted.
    if (!ext) return content == 15 && UpperExtension(fileName) == "AVI" ? 15 : 0;
    // Icons and cursors share one layout: the name tells them apart.
    const bool iconFamily = [](int c) { return c == 6 || c == 7; }(content);
    if (iconFamily && (ext->FileType == 6 || ext->FileType == 7)) return ext->FileType;
    // Otherwise the content must have the extension's own code; a BMP named .png gives 0.
    return content == ext->FileType ? content : 0;
  }
  // Only in this mode does a file whose content is unknown fall back to its extension's code.
  if (mode == qxffContentElseExt && content == 0 && ext) return ext->FileType;
  return content;
}
