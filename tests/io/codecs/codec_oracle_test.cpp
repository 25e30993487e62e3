// Our codecs against libtiff in both directions: strips that tiffcp encodes
// decode with our codecs to the bytes libtiff decodes, and strips we encode
// decode with libtiff to the rows we started from.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/io/codecs/codec_test_util.h"
#include "core/stream.h"
#include "io/codecs/codec.h"
#include "io/codecs/predictor.h"

using namespace qxtest;

namespace {

// Kind picks the pixel generator and the sample layout that Make gives the image.
enum class Kind { RGB, Gray, Bilevel };

// A synthetic picture together with the layout numbers that Layout passes to the oracle; px holds
// h rows of rowBytes bytes each, back to back, with no padding between rows.
struct Image {
  int w, h, spp, bps, photometric;
  size_t rowBytes;
  Bytes px;
};

// Starts every kind as one 8-bit sample per pixel with photometric 1, then overrides by kind; a
// fixed seed regenerates the same pixels, so each run of a case sees identical data.
Image Make(Kind k, int w, int h, uint32_t seed) {
  Image im{w, h, 1, 8, 1, 0, {}};
  switch (k) {
    case Kind::RGB:
      im.spp = 3;
      im.photometric = 2;
      im.px = PhotoLike(w, h, 3, seed);
      break;
    case Kind::Gray:
      im.px = PhotoLike(w, h, 1, seed);
      break;
    case Kind::Bilevel:
      im.bps = 1;
      im.photometric = 0;  // white is zero: set bits are black, as the fax coders expect
      im.px = Bilevel(w, h, seed);
      break;
  }
  // Bilevel rows pack eight pixels per byte, rounded up: width 1001 gives (1001+7)/8 = 126 bytes,
  // while RGB width 301 gives 301*3 = 903.
  im.rowBytes = k == Kind::Bilevel ? static_cast<size_t>((w + 7) / 8) : static_cast<size_t>(w) * im.spp;
  return im;
}

// Compression codes 2 to 4 are the ones whose rows are pad-masked, and in the decode test also
// inverted, before comparing.
bool IsFax(int comp) { return comp >= 2 && comp <= 4; }

// Pad bits past the width of a bilevel row carry no pixels.
void MaskPad(uint8_t* row, int w) {
  // Keeps only the w%8 leading bits of the last byte: for w = 1001, byte 125 is ANDed with 0x80; a
  // width that is a multiple of 8 has no pad bits and is left alone.
  if (w % 8) row[w / 8] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
}

// The oracle reads these ten values in this order: width, height, bits, samples, photometric,
// compression, rows per strip, T4 options, fill order, predictor.
std::string Layout(const Image& im, int comp, int rps, uint32_t t4, int fill, int pred) {
  return std::to_string(im.w) + " " + std::to_string(im.h) + " " + std::to_string(im.bps) + " " +
         std::to_string(im.spp) + " " + std::to_string(im.photometric) + " " + std::to_string(comp) + " " +
         std::to_string(rps) + " " + std::to_string(t4) + " " + std::to_string(fill) + " " +
         std::to_string(pred);
}

// tiffcpArgs carries tiffcp's compression and fill options, and rps is the strip height requested
// with -r.
struct DecodeCase {
  const char* name;
  const char* tiffcpArgs;
  Kind kind;
  int w, h, rps;
};
// Lets gtest print the case name, not the struct's raw bytes, in failure messages.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class LibtiffEncodedStrips : public ::testing::TestWithParam<DecodeCase> {};

// The oracle writes the pixels as one uncompressed strip, tiffcp recompresses them, and the oracle
// dumps each strip's coded bytes (s.raw), libtiff's decoded bytes (s.dec) and a layout line
// (s.meta); our codec then decodes s.raw row by row against s.dec.
TEST_P(LibtiffEncodedStrips, DecodeToLibtiffBytes) {
  const DecodeCase& c = GetParam();
  const auto dir = ScratchDir(std::string("dec_") + c.name);
  const Image im = Make(c.kind, c.w, c.h, 7);
  WriteFile(dir / "px.raw", im.px);
  // Compression 1, one strip holding all rows, no T4 options, fill order 1, predictor 1: tiffcp
  // does all the coding afterwards.
  ASSERT_EQ(Shell(Oracle() + " write " + Q(dir / "px.raw") + " " + Q(dir / "in.tif") + " " +
                Layout(im, 1, im.h, 0, 1, 1)), 0);
  ASSERT_EQ(Shell(Tiffcp() + " " + c.tiffcpArgs + " -r " + std::to_string(c.rps) + " " + Q(dir / "in.tif") +
                " " + Q(dir / "out.tif")), 0);
  ASSERT_EQ(Shell(Oracle() + " dump " + Q(dir / "out.tif") + " " + Q(dir / "s")), 0);

  std::ifstream meta(dir / "s.meta");
  unsigned w, h, bps, spp, comp, fill, t4, rps, strips, pred;
  // This order differs from Layout's: fill comes before t4, and strips and pred follow; all values
  // describe the file tiffcp wrote, so pred is 2 after a ':2' option.
  meta >> w >> h >> bps >> spp >> comp >> fill >> t4 >> rps >> strips >> pred;
  // Checked after all ten reads, so a missing or short meta file stops the test before any unread
  // field is used.
  ASSERT_TRUE(meta) << "no layout from the oracle";
  const auto raw = ReadBlocks(dir / "s.raw");
  const auto dec = ReadBlocks(dir / "s.dec");
  ASSERT_EQ(raw.size(), strips);
  ASSERT_EQ(dec.size(), strips);

  const TQXCodecInfo* info = QXFindCodec(static_cast<uint16_t>(comp));
  ASSERT_NE(info, nullptr) << "compression " << comp;
  TQXCodecSetup setup;
  setup.Width = static_cast<int32_t>(w);
  setup.RowBytes = static_cast<int32_t>(im.rowBytes);
  setup.FillOrder = static_cast<int32_t>(fill);
  setup.T4Options = t4;
  // One decoder serves every strip; Begin is called again for each strip, so it has to reset the
  // decoder's state.
  auto decoder = info->NewDecoder(setup);
  Bytes row(im.rowBytes);
  for (unsigned s = 0; s < strips; ++s) {
    SCOPED_TRACE("strip " + std::to_string(s));
    // The last strip may be short: h = 67 and rps = 16 give five strips, the last holding 67 -
    // 4*16 = 3 rows.
    const unsigned rows = std::min(rps, h - s * rps);
    ASSERT_EQ(dec[s].size(), rows * im.rowBytes);
    // An exact-size copy, so the sanitizer sees any read past the strip.
    std::unique_ptr<uint8_t[]> strip(new uint8_t[raw[s].size() ? raw[s].size() : 1]);
    std::copy(raw[s].begin(), raw[s].end(), strip.get());
    // Begin gets the true size, so an empty strip reads as empty even though its buffer has one
    // byte.
    ASSERT_TRUE(decoder->Begin(strip.get(), raw[s].size()));
    for (unsigned r = 0; r < rows; ++r) {
      ASSERT_TRUE(decoder->DecodeRow(row.data())) << "row " << r;
      // Our decoder yields the differenced samples; undoing the horizontal predictor makes the row
      // comparable with libtiff's bytes.
      if (pred == 2) QXUndoHorizontalPredictor(row.data(), im.w, im.spp, im.bps, false);
      Bytes want(dec[s].begin() + static_cast<long>(r * im.rowBytes),
                 dec[s].begin() + static_cast<long>((r + 1) * im.rowBytes));
      // For fax codes our rows have the opposite polarity to libtiff's photometric 0 output, so
      // the row is inverted and both sides lose their pad bits.
      if (IsFax(static_cast<int>(comp))) {
        for (auto& b : row) b = static_cast<uint8_t>(~b);  // our rows: set bits are white
        MaskPad(row.data(), im.w);
        MaskPad(want.data(), im.w);
      }
      ASSERT_EQ(row, want) << "row " << r;
    }
  }
}

// Widths such as 301 and 1001 leave partial bytes and short last strips, and width 6007 turns the
// long-run rows into 3999-pixel black runs (x from 2003 to 6001).
const DecodeCase kDecodeCases[] = {
    {"lzw_rgb", "-c lzw", Kind::RGB, 301, 67, 16},
    {"lzw_rgb_predictor", "-c lzw:2", Kind::RGB, 257, 40, 40},
    {"lzw_gray_one_strip", "-c lzw", Kind::Gray, 640, 480, 480},
    {"zip_rgb", "-c zip", Kind::RGB, 199, 50, 16},
    {"zip_gray_predictor", "-c zip:2", Kind::Gray, 333, 41, 8},
    {"packbits_rgb", "-c packbits", Kind::RGB, 211, 30, 7},
    {"packbits_bilevel", "-c packbits", Kind::Bilevel, 1001, 60, 20},
    {"g3_1d", "-c g3", Kind::Bilevel, 1001, 90, 30},
    {"g3_1d_fill", "-c g3:1d:fill", Kind::Bilevel, 517, 60, 60},
    {"g3_2d", "-c g3:2d", Kind::Bilevel, 1001, 90, 30},
    {"g3_2d_wide_runs", "-c g3:2d", Kind::Bilevel, 6007, 45, 45},
    {"g4", "-c g4", Kind::Bilevel, 1001, 90, 30},
    {"g4_wide_runs", "-c g4", Kind::Bilevel, 6007, 45, 15},
    {"g4_lsb_first", "-c g4 -f lsb2msb", Kind::Bilevel, 803, 50, 50},
    {"g3_2d_lsb_first", "-c g3:2d -f lsb2msb", Kind::Bilevel, 803, 50, 25},
};

// Each instance is named after its case, so case names must be unique and valid test-name
// characters.
INSTANTIATE_TEST_SUITE_P(Codecs, LibtiffEncodedStrips, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// comp selects the codec; t4 and fill go to both our setup and the oracle's decode layout, and
// pred 2 means rows are predicted before encoding.
struct EncodeCase {
  const char* name;
  int comp;
  uint32_t t4;
  int fill;
  int pred;
  Kind kind;
  int w, h, rps;
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class OurEncodedStrips : public ::testing::TestWithParam<EncodeCase> {};

// Our codec encodes each strip, the strips are stored as length-prefixed blocks, libtiff decodes
// them through the oracle with the same layout, and each decoded row must equal the original
// pixels.
TEST_P(OurEncodedStrips, DecodeWithLibtiff) {
  const EncodeCase& c = GetParam();
  const auto dir = ScratchDir(std::string("enc_") + c.name);
  const Image im = Make(c.kind, c.w, c.h, 11);
  const TQXCodecInfo* info = QXFindCodec(static_cast<uint16_t>(c.comp));
  ASSERT_NE(info, nullptr);
  TQXCodecSetup setup;
  setup.Width = im.w;
  setup.RowBytes = static_cast<int32_t>(im.rowBytes);
  setup.FillOrder = c.fill;
  setup.T4Options = c.t4;
  // Codecs that also encode whole strips at once are checked both ways.
  for (const bool whole : {false, true}) {
    // The whole-strip pass runs only for codecs that provide NewBlockEncoder.
    if (whole && !info->NewBlockEncoder) continue;
    SCOPED_TRACE(whole ? "whole-strip encoder" : "row encoder");
    auto enc = info->NewEncoder(setup);
    auto blockEnc = whole ? info->NewBlockEncoder(setup) : nullptr;
    std::vector<Bytes> strips;
    Bytes row(im.rowBytes);
    for (int y0 = 0; y0 < im.h; y0 += c.rps) {
      qx::TQXMemoryStream ms;
      Bytes stripRows;
      if (!whole) {
        // Each strip gets a fresh stream; Begin precedes the rows and Finish follows the last one,
        // so every strip is coded on its own.
        ASSERT_TRUE(enc->Begin(ms));
      }
      for (int y = y0; y < std::min(im.h, y0 + c.rps); ++y) {
        // Copying into row lets the predictor modify it in place while im.px stays the reference
        // for the comparison.
        std::copy_n(im.px.begin() + static_cast<long>(y * im.rowBytes), im.rowBytes, row.begin());
        if (c.pred == 2) QXApplyHorizontalPredictor(row.data(), im.w, im.spp, im.bps, false);
        if (whole) {
          // Whole-strip mode gathers the strip's rows, already predicted, into one buffer coded by
          // a single Encode call.
          stripRows.insert(stripRows.end(), row.begin(), row.end());
        } else {
          ASSERT_TRUE(enc->EncodeRow(row.data()));
        }
      }
      if (whole) {
        Bytes coded;
        ASSERT_TRUE(blockEnc->Encode(stripRows.data(), stripRows.size(), coded));
        strips.push_back(coded);
      } else {
        ASSERT_TRUE(enc->Finish());
        // Read after Finish, so the stream holds the complete coded strip.
        strips.push_back(ms.Bytes());
      }
    }
    WriteBlocks(dir / "ours.raw", strips);
    // The raw blocks carry no layout, so the oracle gets the same compression, strip height, T4
    // options, fill order and predictor our encoder used.
    ASSERT_EQ(Shell(Oracle() + " decode " + Q(dir / "ours.raw") + " " + Q(dir / "ours.dec") + " " +
                  Layout(im, c.comp, c.rps, c.t4, c.fill, c.pred)), 0);
    const auto dec = ReadBlocks(dir / "ours.dec");
    ASSERT_EQ(dec.size(), strips.size());
    for (size_t s = 0; s < dec.size(); ++s) {
      // Same short-last-strip arithmetic: h = 50 and rps = 16 give strips of 16, 16, 16 and 2
      // rows.
      const int rows = std::min(c.rps, im.h - static_cast<int>(s) * c.rps);
      ASSERT_EQ(dec[s].size(), rows * im.rowBytes) << "strip " << s;
      for (int r = 0; r < rows; ++r) {
        // The image row is the strip index times the strip height plus the row within the strip.
        const size_t y = s * c.rps + r;
        Bytes got(dec[s].begin() + static_cast<long>(r * im.rowBytes),
                  dec[s].begin() + static_cast<long>((r + 1) * im.rowBytes));
        Bytes want(im.px.begin() + static_cast<long>(y * im.rowBytes),
                   im.px.begin() + static_cast<long>((y + 1) * im.rowBytes));
        // libtiff's output and im.px share polarity here, so only the undefined pad bits are
        // masked, without inversion.
        if (IsFax(c.comp)) {
          MaskPad(got.data(), im.w);
          MaskPad(want.data(), im.w);
        }
        ASSERT_EQ(got, want) << "strip " << s << " row " << r;
      }
    }
  }
}

// Columns are name, compression, T4 options, fill order, predictor, kind, width, height, rows per
// strip; t4 = 1 appears only in the 2d cases and fill 2 only in the lsb_first cases.
const EncodeCase kEncodeCases[] = {
    {"lzw_rgb", 5, 0, 1, 1, Kind::RGB, 301, 67, 16},
    {"lzw_rgb_predictor", 5, 0, 1, 2, Kind::RGB, 640, 120, 120},
    {"lzw_gray", 5, 0, 1, 1, Kind::Gray, 1000, 300, 300},
    {"deflate", 8, 0, 1, 1, Kind::RGB, 199, 50, 16},
    {"adobe_deflate_predictor", 32946, 0, 1, 2, Kind::Gray, 333, 41, 41},
    {"packbits", 32773, 0, 1, 1, Kind::RGB, 211, 30, 7},
    {"packbits_bilevel", 32773, 0, 1, 1, Kind::Bilevel, 1001, 60, 20},
    {"mh", 2, 0, 1, 1, Kind::Bilevel, 1001, 60, 20},
    {"g3_1d", 3, 0, 1, 1, Kind::Bilevel, 1001, 60, 20},
    {"g3_2d", 3, 1, 1, 1, Kind::Bilevel, 1001, 60, 20},
    {"g3_2d_wide_runs", 3, 1, 1, 1, Kind::Bilevel, 6007, 45, 45},
    {"g4", 4, 0, 1, 1, Kind::Bilevel, 1001, 90, 30},
    {"g4_wide_runs", 4, 0, 1, 1, Kind::Bilevel, 6007, 45, 15},
    {"g4_lsb_first", 4, 0, 2, 1, Kind::Bilevel, 803, 50, 50},
    {"mh_lsb_first", 2, 0, 2, 1, Kind::Bilevel, 803, 50, 50},
};

INSTANTIATE_TEST_SUITE_P(Codecs, OurEncodedStrips, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
