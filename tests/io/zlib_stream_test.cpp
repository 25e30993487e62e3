// The zlib stream adapters and the raw bitmap block they carry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "io/zlib_stream.h"

namespace {

// Returns n bytes from a Mersenne Twister seeded with seed, each reduced modulo levels, so values
// lie in 0..levels-1. A levels of 0 would divide by zero. Fixing the seed makes every run see the
// same data.
std::vector<uint8_t> Noise(size_t n, uint32_t seed, int levels = 256) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng() % unsigned(levels));
  return v;
}

// Feeds the input in writes of at most chunk bytes, for example 300000 bytes in chunks of 1000
// take 300 writes, and the last write may be shorter. After Finish, the byte count the compressor
// reports must equal what reached the memory stream. A chunk of 0 would never advance.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& in, size_t chunk) {
  qx::TQXMemoryStream out;
  TQXZCompressionStream z(out);
  for (size_t i = 0; i < in.size(); i += chunk) z.Write(in.data() + i, std::min(chunk, in.size() - i));
  EXPECT_TRUE(z.Finish());
  EXPECT_EQ(z.CompressedSize(), out.Size());
  return out.TakeBytes();
}

// A bitmap of every pixel format the raw block may carry, with an alpha
// channel on some.
std::unique_ptr<TQXBitmap> Sample(TQXPixelFormat pf, int w, int h, bool alpha, int alignment, uint32_t seed) {
  // The alignment is set before Allocate, so the row length it yields is the one filled and
  // compared below.
  auto b = std::make_unique<TQXBitmap>();
  b->SetLocation(qxMemory);
  b->SetBitAlignment(alignment);
  EXPECT_TRUE(b->Allocate(w, h, pf));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    // Fills all GetRowLen bytes of the row, not just the pixels, so any bytes past the last pixel
    // are random as well and must come back unchanged.
    for (int64_t i = 0; i < b->GetRowLen(); ++i) row[i] = uint8_t(rng());
  }
  if (pf == qx8p)
    for (int i = 0; i < 256; ++i) b->SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  if (alpha) {
    // Alpha rows are one byte per pixel, w bytes each, which matches the width-sized compare in
    // ExpectSameImage.
    TQXBitmap* a = b->GetAlphaChannel();
    for (int y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int x = 0; x < w; ++x) row[x] = uint8_t(rng());
    }
    a->SetFull(false);
  }
  // Setting these two values lets ExpectSameImage check that they travel with the block.
  b->SetBlackValue(0.25);
  b->SetWhiteValue(0.75);
  return b;
}

// The ASSERTs here return only from this helper, not from the calling test, so a caller keeps
// running after a mismatch.
void ExpectSameImage(TQXBitmap& a, TQXBitmap& b) {
  ASSERT_EQ(a.GetWidth(), b.GetWidth());
  ASSERT_EQ(a.GetHeight(), b.GetHeight());
  ASSERT_EQ(a.GetPixelFormat(), b.GetPixelFormat());
  ASSERT_EQ(a.GetRowLen(), b.GetRowLen());
  for (int y = 0; y < a.GetHeight(); ++y)
    ASSERT_EQ(0, std::memcmp(a.GetScanLine(y), b.GetScanLine(y), size_t(a.GetRowLen()))) << "row " << y;
  ASSERT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel());
  if (a.HasAlphaChannel()) {
    TQXBitmap* x = a.GetAlphaChannel();
    TQXBitmap* z = b.GetAlphaChannel();
    for (int y = 0; y < a.GetHeight(); ++y)
      ASSERT_EQ(0, std::memcmp(x->GetScanLine(y), z->GetScanLine(y), size_t(a.GetWidth()))) << "alpha row " << y;
  }
  if (a.GetPixelFormat() == qx8p) {
    for (int i = 0; i < 256; ++i) EXPECT_TRUE(a.GetPalette(i) == b.GetPalette(i)) << i;
  }
  EXPECT_EQ(a.GetBlackValue(), b.GetBlackValue());
  EXPECT_EQ(a.GetWhiteValue(), b.GetWhiteValue());
}

}  // namespace

// Every pairing of three write sizes with three read sizes must give the data back. A read size of
// 1 ends on a read of 0 bytes. A read size of 4099 takes 73 full reads and then 773 bytes. A read
// size of 1 << 20 gets everything at once, a short read, and stops.
TEST(ZlibStream, RoundTripsWhateverTheReadAndWriteSizes) {
  const auto data = Noise(300000, 7, 16);
  for (size_t writeChunk : {size_t(1), size_t(1000), size_t(300000)}) {
    const auto z = Compress(data, writeChunk);
    for (size_t readChunk : {size_t(1), size_t(4099), size_t(1) << 20}) {
      SCOPED_TRACE(std::to_string(writeChunk) + " / " + std::to_string(readChunk));
      qx::TQXMemoryStream src(z.data(), z.size());
      // The second argument is the length of compressed input the stream may consume.
      TQXZDecompressionStream in(src, int64_t(z.size()));
      std::vector<uint8_t> back;
      std::vector<uint8_t> buf(readChunk);
      for (;;) {
        const size_t got = in.Read(buf.data(), buf.size());
        // The count is cast to a signed type for iterator arithmetic.
        back.insert(back.end(), buf.begin(), buf.begin() + long(got));
        if (got < buf.size()) break;
      }
      EXPECT_TRUE(in.AtEnd());
      EXPECT_TRUE(in.Error().empty());
      EXPECT_EQ(back, data);
    }
  }
}

// out has room for all of data, so a complete decode would return data.size(). Each EXPECT_LT
// therefore shows that the stream stopped early.
TEST(ZlibStream, ShortAndCorruptInputStopWithAReason) {
  const auto data = Noise(50000, 3, 8);
  auto z = Compress(data, 50000);
  std::vector<uint8_t> out(data.size() + 10);
  {
    // Cut short: fewer bytes, what they hold is what was written.
    qx::TQXMemoryStream src(z.data(), z.size() / 2);
    TQXZDecompressionStream in(src, int64_t(z.size() / 2));
    const size_t got = in.Read(out.data(), out.size());
    EXPECT_LT(got, data.size());
    EXPECT_EQ(0, std::memcmp(out.data(), data.data(), got));
    EXPECT_EQ(in.Error(), "the compressed data ends early");
  }
  {
    // The length given bounds the input even when the source holds more.
    qx::TQXMemoryStream src(z.data(), z.size());
    TQXZDecompressionStream in(src, 10);
    EXPECT_LT(in.Read(out.data(), out.size()), data.size());
    EXPECT_FALSE(in.Error().empty());
    // Position 10 shows that the stream read no further than the length it was given.
    EXPECT_EQ(src.Position(), 10);
  }
  {
    // Flips bytes near the start and at one third of the stream. z is not used again after this
    // block.
    z[z.size() / 3] ^= 0x55;
    z[z.size() / 3 + 1] ^= 0xAA;
    z[2] ^= 0xFF;
    qx::TQXMemoryStream src(z.data(), z.size());
    TQXZDecompressionStream in(src, int64_t(z.size()));
    EXPECT_LT(in.Read(out.data(), out.size()), data.size());
    EXPECT_FALSE(in.Error().empty());
  }
}

// The odd widths leave partial bytes and padding at the row ends, and the alignments range from 8
// to 64. Each case is saved raw and saved through compression, then loaded back.
TEST(RawBlock, RoundTripsEveryFormatAlignmentAndAlpha) {
  struct Case {
    TQXPixelFormat pf;
    int w, h;
    bool alpha;
    int alignment;
  };
  const Case cases[] = {
      {qx1g, 13, 5, false, 8},     {qx8p, 7, 3, false, 32},   {qx8g, 9, 4, true, 16},
      {qx16g, 5, 5, false, 64},    {qx24RGB, 11, 7, true, 32}, {qx32f, 3, 2, false, 32},
      {qxCMYK, 6, 2, true, 8},     {qx48RGB, 4, 4, false, 32}, {qxCIELab, 5, 3, false, 16},
      {qx32RGB, 8, 8, true, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.pf)) + " align " + std::to_string(c.alignment));
    auto src = Sample(c.pf, c.w, c.h, c.alpha, c.alignment, uint32_t(c.pf) + 1);
    for (bool compressed : {false, true}) {
      qx::TQXMemoryStream block;
      std::unique_ptr<TQXZCompressionStream> z;
      if (compressed) z = std::make_unique<TQXZCompressionStream>(block);
      // Both branches of the ternary must have one type, so the compressor is cast to its stream
      // base. The block goes through the compressor when there is one.
      ASSERT_TRUE(src->SaveRAWToBufferOrStream(z ? static_cast<qx::TQXStream&>(*z) : block));
      if (z) {
        ASSERT_TRUE(z->Finish());
      }
      // Rewinds the block so it can be read from its first byte.
      block.Seek(0);
      TQXBitmap back;
      back.SetLocation(qxMemory);
      std::string why;
      if (compressed) {
        TQXZDecompressionStream in(block, block.Size());
        ASSERT_TRUE(back.LoadRAWFromBufferOrStream(in, TQXZDecompressionStream::MaxInflatedSize(block.Size()), &why))
            << why;
      } else {
        ASSERT_TRUE(back.LoadRAWFromBufferOrStream(block, -1, &why)) << why;
        // The raw reader must stop exactly at the end of the block.
        EXPECT_EQ(block.Position(), block.Size());
      }
      ExpectSameImage(*src, back);
      EXPECT_EQ(back.GetBitAlignment(), c.alignment);
      EXPECT_FALSE(back.GetModified());
    }
  }
}

// Python's zlib reads what our compressor writes, byte for byte.
TEST(RawBlock, PythonZlibInflatesOurBlocks) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  auto src = Sample(qx24RGB, 123, 45, true, 32, 9);
  qx::TQXMemoryStream raw, packed;
  ASSERT_TRUE(src->SaveRAWToBufferOrStream(raw));
  {
    TQXZCompressionStream z(packed);
    ASSERT_TRUE(src->SaveRAWToBufferOrStream(z));
    ASSERT_TRUE(z.Finish());
  }
  // mkdtemp rewrites the XXXXXX in place, so the template is a writable array, not a pointer to a
  // literal.
  char dir[] = "/tmp/qx_zlibXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/block.z", out = std::string(dir) + "/block.raw";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(packed.Data()), packed.Size());
  // decompressobj(15) expects the zlib wrapper with a 32 KiB window. d.eof is true only when the
  // stream's end marker was reached, so a stream cut short fails the assert.
  const std::string cmd = "/usr/bin/python3 -c \"import sys,zlib; d=zlib.decompressobj(15); "
                          "o=d.decompress(open(sys.argv[1],'rb').read()); assert d.eof; "
                          "open(sys.argv[2],'wb').write(o)\" " +
                          in + " " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint8_t> inflated;
  ASSERT_TRUE(qx::ReadWholeFile(out, inflated, 1 << 24));
  EXPECT_EQ(inflated, raw.Bytes());
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
}

// Hostile blocks: every field that would make the reader write past a
// buffer, allocate without bound or loop forever is refused, and the bitmap
// keeps what it had.
TEST(RawBlock, RefusesHostileFieldsAndKeepsTheBitmap) {
  // The base block is a valid 4 x 3 qx24RGB image with alpha. Each case damages one field of a
  // copy.
  auto src = Sample(qx24RGB, 4, 3, true, 32, 5);
  qx::TQXMemoryStream good;
  ASSERT_TRUE(src->SaveRAWToBufferOrStream(good));
  const std::vector<uint8_t> base = good.Bytes();
  // Offsets of the fields of a block without palette.
  constexpr size_t kVersion = 12, kPalette = 16, kWidth = 20, kHeight = 24, kFormat = 28, kAlign = 71;
  // Stores v little-endian, so uint32_t(-1) writes a field that reads back as -1 when signed.
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { qx::StoreLE32(b.data() + at, v); };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
  };
  const Case cases[] = {
      {"magic", [](auto& b) { b[0] = 'X'; }},
      {"negative version", [&](auto& b) { put32(b, kVersion, uint32_t(-1)); }},
      {"palette of 257", [&](auto& b) { put32(b, kPalette, 257); }},
      {"negative palette", [&](auto& b) { put32(b, kPalette, uint32_t(-5)); }},
      {"format 11", [&](auto& b) { b[kFormat] = 11; }},
      {"format 255", [&](auto& b) { b[kFormat] = 255; }},
      {"alignment 0", [&](auto& b) { put32(b, kAlign, 0); }},
      {"alignment 24", [&](auto& b) { put32(b, kAlign, 24); }},
      {"negative width", [&](auto& b) { put32(b, kWidth, uint32_t(-4)); }},
      {"huge size", [&](auto& b) { put32(b, kWidth, 0x7FFFFFFF); put32(b, kHeight, 0x7FFFFFFF); }},
      {"more rows than data", [&](auto& b) { put32(b, kHeight, 1000); }},
      {"cut in the rows", [](auto& b) { b.resize(kAlign + 4 + 10); }},
      {"cut in the alpha", [](auto& b) { b.resize(b.size() - 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = base;
    c.edit(bytes);
    // target and before are built from the same seed and are therefore identical. A refused load
    // must leave target equal to before and must give a reason.
    auto target = Sample(qx8g, 2, 2, false, 32, 1);
    auto before = Sample(qx8g, 2, 2, false, 32, 1);
    qx::TQXMemoryStream s(bytes.data(), bytes.size());
    std::string why;
    EXPECT_FALSE(target->LoadRAWFromBufferOrStream(s, -1, &why));
    EXPECT_FALSE(why.empty());
    ExpectSameImage(*before, *target);
  }
  // A palette claimed by a format without one is read past, not applied.
  auto bytes = base;
  // Splices in a palette count of 2 little-endian and 6 bytes of entries, 3 bytes each, in place
  // of the original count. Every later field moves 6 bytes on.
  std::vector<uint8_t> withPalette(bytes.begin(), bytes.begin() + kPalette);
  const uint8_t entries[] = {2, 0, 0, 0, 1, 2, 3, 4, 5, 6};
  withPalette.insert(withPalette.end(), entries, entries + sizeof entries);
  withPalette.insert(withPalette.end(), bytes.begin() + kPalette + 4, bytes.end());
  qx::TQXMemoryStream s(withPalette.data(), withPalette.size());
  TQXBitmap back;
  // The load must succeed and give the original qx24RGB image, so the entries are skipped.
  ASSERT_TRUE(back.LoadRAWFromBufferOrStream(s));
  ExpectSameImage(*src, back);
}

// A palette image of no pixels that lists palette entries loads as an empty
// image: there is no palette to fill (a fuzz finding).
TEST(RawBlock, EmptyPaletteImageWithEntries) {
  qx::TQXMemoryStream s;
  qx::TQXBinWriter w(s);
  w.Bytes("TQXBITMAPRAW", 12);
  // These two fields land at the version and palette-count offsets of the block above. The six
  // zero bytes that follow are the two palette entries, so width falls at offset 26 and alignment
  // at 77, which is 71 + 6.
  w.I32(0);
  w.I32(2);
  w.Zeros(6);
  w.I32(0);   // width
  w.I32(5);   // height
  w.U8(qx8p);
  w.Zeros(1 + 4 + 16 + 16 + 1 + 4);
  w.I32(32);
  w.U8(0);
  s.Seek(0);
  // The bitmap starts as a 3 x 3 image, so IsEmpty afterwards shows that the load replaced it.
  TQXBitmap b(3, 3, qx24RGB);
  std::string why;
  ASSERT_TRUE(b.LoadRAWFromBufferOrStream(s, -1, &why)) << why;
  EXPECT_TRUE(b.IsEmpty());
}
