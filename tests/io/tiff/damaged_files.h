// Damaged and hostile TIFF files as users (or attackers) send them: maps and
// strips cut by the end of the file, and a few hundred bytes that claim a
// page of gigabytes. Shared by the reader's tests and the command-line
// program's peak-memory test, which run the very same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/codecs/codec.h"
#include "tests/io/tiff/tiff_decode_test_util.h"

namespace qxtest {

// The side of the largest square page the reader accepts (23170^2 is just
// under its 2^29-pixel cap): a claim that only the data can refuse.
constexpr int kHugeSide = 23170;

inline std::vector<uint8_t> EncodeWith(uint16_t scheme, const std::vector<uint8_t>& rows, int width, int rowBytes) {
  TQXCodecSetup s;
  s.Width = width;
  s.RowBytes = rowBytes;
  auto enc = QXFindCodec(scheme)->NewEncoder(s);
  qx::TQXMemoryStream out;
  enc->Begin(out);
  for (size_t at = 0; at + size_t(rowBytes) <= rows.size(); at += size_t(rowBytes)) enc->EncodeRow(rows.data() + at);
  enc->Finish();
  return out.Bytes();
}

inline std::vector<uint8_t> Ramp8(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(1 + i * 7 % 250);
  return v;
}

// Sets the value field of the first entry of `code` in the first directory
// of a little-endian classic TIFF.
inline void PatchEntry(std::vector<uint8_t>& f, uint16_t code, uint32_t value) {
  const uint32_t ifd = qx::LoadLE32(f.data() + 4);
  const uint16_t n = qx::LoadLE16(f.data() + ifd);
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t* e = f.data() + ifd + 2 + 12 * i;
    if (qx::LoadLE16(e) == code) {
      qx::StoreLE32(e + 8, value);
      return;
    }
  }
  ADD_FAILURE() << "no tag " << code;
}

// An 8-bit palette page whose ColorMap (3 x 256 SHORTs) ends `past` bytes
// beyond the end of the file.
inline std::vector<uint8_t> PaletteWithMapPastTheEnd(uint32_t past) {
  TPage p;
  p.Width = p.Height = 4;
  p.Photometric = 3;
  p.Blocks = {Ramp8(16)};
  p.Add(320, 3, std::vector<uint32_t>(768, 0));
  std::vector<uint8_t> f = BuildTiff(p);
  // The map goes last, so that the end of the file cuts it.
  std::vector<uint8_t> map;
  for (uint32_t i = 0; i < 768; ++i) {
    map.push_back(uint8_t(i * 85));
    map.push_back(uint8_t((i * 85) >> 8));
  }
  const uint32_t at = uint32_t(f.size());
  if (past <= map.size()) f.insert(f.end(), map.begin(), map.end() - past);
  PatchEntry(f, 320, at + (past > map.size() ? past - uint32_t(map.size()) : 0));
  return f;
}

struct TDamagedFile {
  std::string Name;
  std::vector<uint8_t> Bytes;
  std::string Reason;  // part of the reason the load must give
};

// Every file here must fail to load, with its reason, and without taking
// memory in proportion to what it claims.
inline std::vector<TDamagedFile> DamagedFiles() {
  std::vector<TDamagedFile> out;
  out.push_back({"colour map cut by one byte", PaletteWithMapPastTheEnd(1),
                 "the ColorMap value lies past the end of the file"});
  out.push_back({"colour map past the end", PaletteWithMapPastTheEnd(4000),
                 "the ColorMap value lies past the end of the file"});
  {
    TPage p;  // 8 x 8 gray, its strip after the end of the file
    p.Width = p.Height = 8;
    p.Blocks = {Ramp8(64)};
    std::vector<uint8_t> f = BuildTiff(p);
    PatchEntry(f, 273, uint32_t(f.size()) + 100);
    out.push_back({"strip past the end", f, "strip 0 lies past the end of the file"});
  }
  {
    TPage p;  // 16-bit RGB, uncompressed: 3.2 GB of samples claimed
    p.Width = p.Height = kHugeSide;
    p.Bits = 16;
    p.Samples = 3;
    p.Photometric = 2;
    p.Blocks = {Ramp8(24)};
    out.push_back({"huge 16-bit RGB claim, uncompressed", BuildTiff(p), "strip 0 is cut short by the end of the file"});
    p.Compression = 5;  // the same claim in a few bytes of LZW
    p.Blocks = {EncodeWith(5, Ramp8(48), 8, 48)};
    out.push_back({"huge 16-bit RGB claim, LZW", BuildTiff(p), "strip 0 holds"});
  }
  {
    // LZW data enough to pass for a huge page at LZW's best ratio, but
    // nothing but zero bits: its code table overflows after a few
    // thousand bytes of output.
    TPage p;
    p.Width = p.Height = kHugeSide;
    p.Compression = 5;
    p.Blocks = {std::vector<uint8_t>(200000, 0)};
    out.push_back({"LZW zeros claiming a huge page", BuildTiff(p), "LZW"});
  }
  {
    TPage p;  // a huge 16-bit RGB page in a compression nothing here reads
    p.Width = p.Height = kHugeSide;
    p.Bits = 16;
    p.Samples = 3;
    p.Photometric = 2;
    p.Compression = 196;
    p.Blocks = {Ramp8(24)};
    out.push_back({"huge claim in an unknown compression", BuildTiff(p), "compression 196 is not supported"});
  }
  {
    TPage p;  // a huge 16-bit RGB page with no strips at all
    p.Width = p.Height = kHugeSide;
    p.Bits = 16;
    p.Samples = 3;
    p.Photometric = 2;
    p.Blocks = {};
    p.Add(273, 4, {}).Add(279, 4, {});
    out.push_back({"huge claim with no strips", BuildTiff(p), "the page has no strips"});
  }
  {
    TPage p;  // old-style JPEG: a few bytes claiming 23170^2 RGB
    p.Width = p.Height = kHugeSide;
    p.Samples = 3;
    p.Photometric = 6;
    p.Compression = 6;
    p.Blocks = {{0xFF, 0xD8, 0xFF, 0xD9}};
    out.push_back({"huge old-style JPEG claim", BuildTiff(p), "too few for an old-style JPEG page"});
  }
  {
    TPage p;  // 8 x 8 gray in strips of 4 rows, the second strip not listed
    p.Width = p.Height = 8;
    p.RowsPerStrip = 4;
    p.Blocks = {Ramp8(32)};
    out.push_back({"missing strip", BuildTiff(p), "strip 1 is missing"});
  }
  {
    TPage p;  // LZW data of 3 of the 8 rows of the strip
    p.Width = p.Height = 8;
    p.Compression = 5;
    p.Blocks = {EncodeWith(5, Ramp8(24), 8, 8)};
    out.push_back({"LZW strip that ends early", BuildTiff(p), "the LZW data of strip 0 ends after 3 of its 8 rows"});
  }
  {
    TPage p;  // RGB whose three BitsPerSample values lie past the end
    p.Width = p.Height = 4;
    p.Samples = 3;
    p.Photometric = 2;
    p.Blocks = {Ramp8(48)};
    std::vector<uint8_t> f = BuildTiff(p);
    PatchEntry(f, 258, uint32_t(f.size()) + 2);
    out.push_back({"bits per sample past the end", f, "the BitsPerSample value lies past the end of the file"});
  }
  {
    TPage p;  // an 8-bit palette page with a map of 16 entries
    p.Width = p.Height = 4;
    p.Photometric = 3;
    p.Blocks = {Ramp8(16)};
    p.Add(320, 3, std::vector<uint32_t>(48, 0x8000));
    out.push_back({"colour map too short", BuildTiff(p), "the ColorMap holds 48 values"});
  }
  return out;
}

}  // namespace qxtest
