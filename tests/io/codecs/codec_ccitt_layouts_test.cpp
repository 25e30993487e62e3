// Fax streams as other producers lay them out, each built by our encoder
// with one construct, decoded by us and by libtiff; and random bilevel
// pages of widths from 1 to 5000 through our encoders into libtiff's
// decoder, and through libtiff's encoders into ours.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tests/io/codecs/codec_test_util.h"
#include "core/stream.h"
#include "io/codecs/ccitt.h"

using namespace qxtest;

namespace {

size_t RowBytes(int w) { return (static_cast<size_t>(w) + 7) / 8; }

void MaskPad(Bytes& r, int w) {
  if (w % 8) r.back() &= static_cast<uint8_t>(0xFF << (8 - w % 8));
}

// A random page (set bits black) whose rows mostly follow the row above
// with edges moved a little, as scanned text does (so that vertical and
// pass modes occur), with fresh random rows, all-white and all-black rows
// and runs well past 2560 where the width allows.
std::vector<Bytes> RandomPage(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> edges;  // where the colour changes, from white
  auto fresh = [&] {
    edges.clear();
    int x = 0;
    const int scale = 1 + static_cast<int>(rng() % 4 == 0 ? w : 1 + rng() % 40);
    for (;;) {
      x += 1 + static_cast<int>(rng() % static_cast<uint32_t>(scale)) - (rng() % 9 == 0 ? 1 : 0);
      if (x >= w) break;
      edges.push_back(x);
    }
  };
  fresh();
  std::vector<Bytes> rows;
  for (int y = 0; y < h; ++y) {
    const uint32_t kind = rng() % 16;
    if (kind == 0) fresh();
    else if (kind == 1) edges.clear();                    // white row
    else if (kind == 2) edges.assign(1, 0);               // black row
    else {
      for (int& e : edges) e += static_cast<int>(rng() % 7) - 3;
      if (rng() % 3 == 0 && w > 2) {
        const int a = static_cast<int>(rng() % static_cast<uint32_t>(w));
        edges.push_back(a);
        edges.push_back(std::min(w - 1, a + 1 + static_cast<int>(rng() % 5)));
      }
      std::sort(edges.begin(), edges.end());
      std::vector<int> keep;
      for (int e : edges)
        if (e >= 0 && e < w && (keep.empty() || keep.back() != e)) keep.push_back(e);
      edges = keep;
    }
    Bytes r(RowBytes(w), 0);
    bool black = false;
    size_t k = 0;
    for (int x = 0; x < w; ++x) {
      while (k < edges.size() && edges[k] == x) {
        black = !black;
        ++k;
      }
      if (black) r[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    rows.push_back(r);
  }
  return rows;
}

struct TStream {
  int compression;
  uint32_t t4;
};
TStream StreamOf(TQXFaxMode mode, bool fillBits) {
  switch (mode) {
    case TQXFaxMode::ModifiedHuffman: return {2, 0};
    case TQXFaxMode::Group3_1D: return {3, fillBits ? 4u : 0u};
    case TQXFaxMode::Group3_2D: return {3, fillBits ? 5u : 1u};
    default: return {4, 0};
  }
}

std::vector<Bytes> EncodeStrips(const std::vector<Bytes>& rows, int w, int rps, TQXFaxMode mode, int fill,
                                const TQXFaxLayout& layout) {
  TQXFaxEncoder enc(w, mode, fill);
  enc.SetLayout(layout);
  std::vector<Bytes> strips;
  for (size_t y0 = 0; y0 < rows.size(); y0 += static_cast<size_t>(rps)) {
    qx::TQXMemoryStream ms;
    enc.Begin(ms);
    for (size_t y = y0; y < std::min(rows.size(), y0 + rps); ++y) EXPECT_TRUE(enc.EncodeRow(rows[y].data()));
    EXPECT_TRUE(enc.Finish());
    strips.push_back(ms.Bytes());
  }
  return strips;
}

// Our decode of the strips, rows with set bits black (as the encoder takes
// them). Exact-size copies, so the sanitizer sees a read past a strip.
std::vector<Bytes> OurDecode(const std::vector<Bytes>& strips, int w, int h, int rps, TQXFaxMode mode, int fill) {
  TQXFaxDecoder dec(w, mode, fill);
  std::vector<Bytes> rows;
  for (size_t s = 0; s < strips.size(); ++s) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[strips[s].size() ? strips[s].size() : 1]);
    std::copy(strips[s].begin(), strips[s].end(), buf.get());
    dec.Begin(buf.get(), strips[s].size());
    for (int r = 0; r < rps && static_cast<int>(rows.size()) < h; ++r) {
      Bytes row(RowBytes(w));
      EXPECT_TRUE(dec.DecodeRow(row.data()));
      for (auto& b : row) b = static_cast<uint8_t>(~b);
      MaskPad(row, w);
      rows.push_back(row);
    }
  }
  return rows;
}

// libtiff's decode of the same strips, stored white-is-zero (set = black).
std::vector<Bytes> LibtiffDecode(const std::vector<Bytes>& strips, int w, int h, int rps, TStream st, int fill,
                                 const std::string& name, std::string* complaint) {
  const auto dir = ScratchDir("fax_" + name);
  WriteBlocks(dir / "s.raw", strips);
  const std::string cmd = Oracle() + " decode " + Q(dir / "s.raw") + " " + Q(dir / "s.dec") + " " +
                          std::to_string(w) + " " + std::to_string(h) + " 1 1 0 " +
                          std::to_string(st.compression) + " " + std::to_string(rps) + " " + std::to_string(st.t4) +
                          " " + std::to_string(fill) + " 1";
  // libtiff's warnings say where it disagrees; keep them for the message.
  const int rc = std::system((cmd + " >/dev/null 2>" + Q(dir / "err")).c_str());
  if (complaint) {
    std::ifstream e(dir / "err");
    std::getline(e, *complaint);
  }
  std::vector<Bytes> rows;
  if (rc != 0) return rows;
  for (const Bytes& b : ReadBlocks(dir / "s.dec"))
    for (size_t at = 0; at + RowBytes(w) <= b.size(); at += RowBytes(w)) {
      Bytes r(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + RowBytes(w)));
      MaskPad(r, w);
      rows.push_back(r);
    }
  return rows;
}

struct LayoutCase {
  const char* name;
  TQXFaxMode mode;
  TQXFaxLayout layout;
  int rps;
  int fill;
  // libtiff 4.5 misreads this construct: our decode is checked against the
  // rows we coded only, and libtiff's difference is shown, not failed.
  bool libtiffMisreads;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

TQXFaxLayout L(bool rowEOL, bool fillBits, int endEOLs, int k = 0, bool eofb = true) {
  TQXFaxLayout l;
  l.RowEOL = rowEOL;
  l.FillBits = fillBits;
  l.EndEOLs = endEOLs;
  l.K = k;
  l.EndOfBlock = eofb;
  return l;
}

const LayoutCase kLayouts[] = {
    {"g3_1d_eol_per_row", TQXFaxMode::Group3_1D, L(true, false, 1), 16, 1, false},
    {"g3_1d_no_eol", TQXFaxMode::Group3_1D, L(false, false, 0), 16, 1, true},
    {"g3_1d_no_eol_lsb_first", TQXFaxMode::Group3_1D, L(false, false, 0), 9, 2, true},
    {"g3_1d_fill_bits", TQXFaxMode::Group3_1D, L(true, true, 1), 16, 1, false},
    {"g3_1d_rtc", TQXFaxMode::Group3_1D, L(true, false, 6), 16, 1, false},
    {"g3_1d_fill_bits_rtc", TQXFaxMode::Group3_1D, L(true, true, 6), 16, 1, false},
    {"g3_1d_no_trailing_eol", TQXFaxMode::Group3_1D, L(true, false, 0), 16, 1, false},
    {"g3_1d_one_row_strips", TQXFaxMode::Group3_1D, L(true, false, 1), 1, 1, false},
    {"g3_2d", TQXFaxMode::Group3_2D, L(true, false, 1), 16, 1, false},
    {"g3_2d_fill_bits_rtc", TQXFaxMode::Group3_2D, L(true, true, 6), 16, 1, false},
    {"g3_2d_1d_every_4th_row", TQXFaxMode::Group3_2D, L(true, false, 1, 4), 23, 1, false},
    {"g3_2d_no_trailing_eol", TQXFaxMode::Group3_2D, L(true, false, 0), 7, 1, false},
    {"g3_2d_one_row_strips_lsb_first", TQXFaxMode::Group3_2D, L(true, true, 6), 1, 2, false},
    {"g4_eofb", TQXFaxMode::Group4, L(true, false, 1), 16, 1, false},
    {"g4_no_eofb", TQXFaxMode::Group4, L(true, false, 1, 0, false), 16, 1, false},
    {"g4_one_row_strips", TQXFaxMode::Group4, L(true, false, 1), 1, 1, false},
    {"g4_odd_strips_lsb_first", TQXFaxMode::Group4, L(true, false, 1, 0, false), 7, 2, false},
    {"mh", TQXFaxMode::ModifiedHuffman, L(true, false, 1), 16, 1, false},
    {"mh_one_row_strips", TQXFaxMode::ModifiedHuffman, L(true, false, 1), 1, 2, false},
};

class FaxLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FaxLayouts, DecodeAsCodedAndAsLibtiffDoes) {
  const LayoutCase& c = GetParam();
  for (int w : {1, 45, 1728, 2561}) {
    SCOPED_TRACE("width " + std::to_string(w));
    const int h = 40;
    const auto rows = RandomPage(w, h, static_cast<uint32_t>(w) * 7 + 3);
    const auto strips = EncodeStrips(rows, w, c.rps, c.mode, c.fill, c.layout);
    ASSERT_EQ(OurDecode(strips, w, h, c.rps, c.mode, c.fill), rows);
    std::string complaint;
    const auto theirs = LibtiffDecode(strips, w, h, c.rps, StreamOf(c.mode, c.layout.FillBits), c.fill,
                                      std::string(c.name) + "_" + std::to_string(w), &complaint);
    if (c.libtiffMisreads) {
      if (theirs != rows) std::cout << "  libtiff differs (" << c.name << ", width " << w << "): " << complaint << "\n";
    } else {
      EXPECT_EQ(theirs, rows) << complaint;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fax, FaxLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& i) { return std::string(i.param.name); });

// Widths from 1 to 5000 (every byte phase, the make-up code limits, random
// ones) in each mode, both ways through libtiff.
TEST(FaxRandomPages, RoundTripThroughLibtiffAtWidthsUpTo5000) {
  std::mt19937 rng(2024);
  std::vector<int> widths = {1, 2, 7, 8, 9, 63, 64, 65, 1727, 1728, 1729, 2559, 2560, 2561, 4999, 5000};
  for (int i = 0; i < 6; ++i) widths.push_back(1 + static_cast<int>(rng() % 5000));
  const TQXFaxMode modes[] = {TQXFaxMode::ModifiedHuffman, TQXFaxMode::Group3_1D, TQXFaxMode::Group3_2D,
                              TQXFaxMode::Group4};
  for (int w : widths)
    for (TQXFaxMode mode : modes) {
      const TStream st = StreamOf(mode, false);
      const std::string name = std::to_string(st.compression) + "_" + std::to_string(st.t4) + "_" + std::to_string(w);
      SCOPED_TRACE("compression " + std::to_string(st.compression) + " t4 " + std::to_string(st.t4) + " width " +
                   std::to_string(w));
      const int h = 24, rps = 10;
      const auto rows = RandomPage(w, h, static_cast<uint32_t>(w + st.compression * 7919 + st.t4));
      // libtiff's into ours.
      const auto dir = ScratchDir("faxrt_" + name);
      Bytes px;
      for (const Bytes& r : rows) px.insert(px.end(), r.begin(), r.end());
      WriteFile(dir / "px.raw", px);
      ASSERT_EQ(Shell(Oracle() + " write " + Q(dir / "px.raw") + " " + Q(dir / "t.tif") + " " + std::to_string(w) +
                      " " + std::to_string(h) + " 1 1 0 " + std::to_string(st.compression) + " " +
                      std::to_string(rps) + " " + std::to_string(st.t4)),
                0);
      ASSERT_EQ(Shell(Oracle() + " dump " + Q(dir / "t.tif") + " " + Q(dir / "t")), 0);
      ASSERT_EQ(OurDecode(ReadBlocks(dir / "t.raw"), w, h, rps, mode, 1), rows);
      // Ours into libtiff. libtiff 4.5 misreads a Modified Huffman strip
      // whose last row ends in a black run in its last byte ("line length
      // mismatch"), its own as well as ours: there the test asks only that
      // libtiff reads ours as it reads its own.
      const auto strips = EncodeStrips(rows, w, rps, mode, 1, TQXFaxLayout{});
      std::string complaint;
      const auto theirs = LibtiffDecode(strips, w, h, rps, st, 1, name, &complaint);
      std::vector<Bytes> ownRows;
      for (const Bytes& b : ReadBlocks(dir / "t.dec"))
        for (size_t at = 0; at + RowBytes(w) <= b.size(); at += RowBytes(w)) {
          ownRows.emplace_back(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + RowBytes(w)));
          MaskPad(ownRows.back(), w);
        }
      if (ownRows != rows) {
        std::cout << "  libtiff misreads its own stream (compression " << st.compression << ", width " << w
                  << "): " << complaint << "\n";
        EXPECT_EQ(theirs, ownRows);
      } else {
        EXPECT_EQ(theirs, rows) << complaint;
      }
    }
}

// The uncompressed-mode extension is refused where it starts, not guessed
// at: the row stops, and so does the strip.
TEST(FaxUncompressedMode, IsRefusedCleanly) {
  const int w = 64;
  // Group 4: V0 for the first row, then the extension code 0000001111 and
  // some bits of the uncompressed mode: 1 0000001 111 00001 ...
  const Bytes strip = {0x81, 0xE1, 0x23, 0x40};
  TQXFaxDecoder dec(w, TQXFaxMode::Group4, 1);
  dec.Begin(strip.data(), strip.size());
  Bytes row(RowBytes(w));
  EXPECT_TRUE(dec.DecodeRow(row.data()));
  EXPECT_EQ(row, Bytes(RowBytes(w), 0xFF));  // V0 against white: a white row
  EXPECT_FALSE(dec.DecodeRow(row.data()));
  EXPECT_FALSE(dec.DecodeRow(row.data()));
  TQXCodecSetup setup;
  setup.Width = w;
  setup.RowBytes = static_cast<int32_t>(RowBytes(w));
  auto rd = QXNewFaxDecoder(setup, TQXFaxMode::Group4);
  ASSERT_TRUE(rd->Begin(strip.data(), strip.size()));
  EXPECT_TRUE(rd->DecodeRow(row.data()));
  EXPECT_FALSE(rd->DecodeRow(row.data()));
  EXPECT_STREQ(rd->Why(), "uncompressed mode is not supported");
}

// Rows cut short: by an end-of-line inside a one-dimensional row, or by the
// end of the data, the rest is white; by an end-of-line inside a
// two-dimensional row, the current colour runs on (as libtiff reads them).
TEST(FaxCutRows, RestOfTheRowAsLibtiffFillsIt) {
  const int w = 40;
  struct Case {
    const char* what;
    TQXFaxMode mode;
    Bytes strip;
    Bytes want;  // the row, set bits black
  };
  // Every row: white 3, black 2 (pixels 3 and 4), then the cut.
  // 1D: EOL | 1000 11 | EOL                       -> 00 18 C0 04
  // 1D: 1000 11 | 1000 (white 3) | 000000 and the data ends inside a black
  //     run                                     -> 8E 00
  // G4: 001 1000 11 (horizontal) | 001 0111 (horizontal, white 2) and the
  //     data ends before its black run          -> 31 97
  const Case cases[] = {
      {"1D end-of-line inside the row", TQXFaxMode::Group3_1D, {0x00, 0x18, 0xC0, 0x04}, {0x18, 0, 0, 0, 0}},
      {"1D end of data inside a black run", TQXFaxMode::Group3_1D, {0x8E, 0x00}, {0x18, 0, 0, 0, 0}},
      {"2D end of data before a black run", TQXFaxMode::Group4, {0x31, 0x97}, {0x18, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto rows = OurDecode({c.strip}, w, 1, 1, c.mode, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.want);
    const TStream st = StreamOf(c.mode, false);
    const auto theirs = LibtiffDecode({c.strip}, w, 1, 1, st, 1, "cut", nullptr);
    if (!theirs.empty()) {
      EXPECT_EQ(theirs[0], c.want) << "libtiff";
    }
  }
}

}  // namespace
