/*
 * Tests the binary streams: endian-aware fields, sticky failure on short input, read-only memory
 * views, a buffered file stream that must match a memory stream under random access, and an atomic
 * writer that replaces the target only on commit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "core/stream.h"

using namespace qx;

TEST(Stream, LittleAndBigEndianFieldsRoundTrip) {
  // Each pass writes the same fields in one byte order and reads them back; byte 1, the first byte
  // of the 16-bit field after the U8, shows which order was used.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    TQXMemoryStream m;
    TQXBinWriter w(m, big);
    w.U8(0xAB); w.U16(0x1234); w.U32(0xDEADBEEF); w.U64(0x0102030405060708ULL);
    w.I32(-5); w.F64(-1.25); w.F32(3.5f); w.Bool(true);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(m.Size(), 1 + 2 + 4 + 8 + 4 + 8 + 4 + 1);
    const uint8_t* d = m.Data();
    if (big) { EXPECT_EQ(d[1], 0x12); } else { EXPECT_EQ(d[1], 0x34); }
    m.Seek(0);
    TQXBinReader r(m, big);
    EXPECT_EQ(r.U8(), 0xAB);
    EXPECT_EQ(r.U16(), 0x1234);
    EXPECT_EQ(r.U32(), 0xDEADBEEFu);
    EXPECT_EQ(r.U64(), 0x0102030405060708ULL);
    EXPECT_EQ(r.I32(), -5);
    EXPECT_EQ(r.F64(), -1.25);
    EXPECT_EQ(r.F32(), 3.5f);
    EXPECT_TRUE(r.Bool());
    EXPECT_TRUE(r.ok());
  }
}

TEST(Stream, ShortReadsFailCleanlyAndStick) {
  const uint8_t bytes[] = {1, 2, 3};
  TQXMemoryStream m(bytes, sizeof bytes);
  TQXBinReader r(m);
  // Reads default to little-endian, so the bytes 01 02 give 0x0201.
  EXPECT_EQ(r.U16(), 0x0201);
  EXPECT_EQ(r.U32(), 0u);  // only one byte left
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.U8(), 0);  // sticky: nothing more is read
  // A huge length never allocates more than is there.
  TQXMemoryStream m2(bytes, sizeof bytes);
  TQXBinReader r2(m2);
  EXPECT_TRUE(r2.Bytes(uint64_t{1} << 40).empty());
  EXPECT_FALSE(r2.ok());
}

TEST(Stream, ViewIsReadOnly) {
  const uint8_t bytes[] = {1, 2};
  TQXMemoryStream m(bytes, 2);
  // A stream built over caller-owned bytes refuses writes, reporting 0 bytes written, and refuses
  // to resize.
  EXPECT_EQ(m.Write(bytes, 1), 0u);
  EXPECT_FALSE(m.SetSize(10));
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps concurrent test processes from sharing it.
    dir = std::filesystem::temp_directory_path() / ("qxstream-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(FileStreamTest, BufferedRandomAccessMatchesMemory) {
  std::mt19937 rng(7);
  TQXFileStream f;
  TQXMemoryStream m;
  ASSERT_TRUE(f.Open((dir / "a.bin").string(), TQXFileMode::Create));
  // Interleave writes and reads at random positions, small and larger than the buffer.
  for (int i = 0; i < 300; ++i) {
    // Positions up to 200000 let seeks land past the current end, so writes there grow the file
    // and must grow it as the memory stream does; every tenth step moves 70000 to 70999 bytes.
    int64_t pos = rng() % 200000;
    size_t n = (i % 10 == 0) ? 70000 + rng() % 1000 : rng() % 300;
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    if (rng() % 2) {
      f.Seek(pos); m.Seek(pos);
      ASSERT_EQ(f.Write(data.data(), n), n);
      ASSERT_EQ(m.Write(data.data(), n), n);
    } else {
      std::vector<uint8_t> a(n), b(n);
      f.Seek(pos); m.Seek(pos);
      // Reads near or past the end come back short, so the counts are compared first and both
      // buffers are trimmed to them before the contents are compared.
      size_t ra = f.Read(a.data(), n), rb = m.Read(b.data(), n);
      ASSERT_EQ(ra, rb);
      a.resize(ra); b.resize(rb);
      ASSERT_EQ(a, b);
    }
    ASSERT_EQ(f.Size(), m.Size());
  }
  ASSERT_TRUE(f.Close());
  std::vector<uint8_t> whole;
  // After Close, the file on disk must equal the memory stream's bytes, so no buffered data may be
  // lost.
  ASSERT_TRUE(ReadWholeFile((dir / "a.bin").string(), whole, 1 << 30));
  EXPECT_EQ(whole, m.Bytes());
}

TEST_F(FileStreamTest, AtomicWriterReplacesOnlyOnCommit) {
  const std::string target = (dir / "doc.tif").string();
  {
    TQXAtomicFileWriter w(target);
    ASSERT_TRUE(w.IsOpen());
    w.Stream().Write("old", 3);
    ASSERT_TRUE(w.Commit());
  }
  ::chmod(target.c_str(), 0640);
  {
    TQXAtomicFileWriter w(target);
    w.Stream().Write("partial", 7);
    // Abandoned: the original stays, and no temporary file is left behind.
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(target, bytes, 100));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 1);
  {
    TQXAtomicFileWriter w(target);
    w.Stream().Write("new!", 4);
    ASSERT_TRUE(w.Commit());
  }
  ASSERT_TRUE(ReadWholeFile(target, bytes, 100));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new!");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // permissions of the replaced file are kept
}

TEST_F(FileStreamTest, OpeningMissingFileOrFolderFails) {
  TQXFileStream f;
  EXPECT_FALSE(f.Open((dir / "missing").string(), TQXFileMode::Read));
  // A folder must fail to open for reading, just as a missing name does.
  EXPECT_FALSE(f.Open(dir.string(), TQXFileMode::Read));
}
