// Walks the directory chain of arbitrary bytes, classic or BigTIFF, and reads
// every tag of the first directories through every value reader. The
// readers by tag number look a tag up among all the entries, so they run
// once per distinct number (the first entry of a number is the one they
// read); a directory of thousands of entries with one number then costs
// thousands of reads, not millions of comparisons.
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/stream.h"
#include "io/tiff/tiff_ifd.h"

using namespace qx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  TQXMemoryStream s(data, size);
  TQXTIFFIFDReader r;
  r.Stream = &s;
  r.LittleEndian = data[0] == 'I';
  const uint16_t version = TQXTIFFIFDReader::Load16(data + 2, r.LittleEndian);
  int64_t first;
  if (version == 43) {
    if (size < 16) return 0;
    r.SetBigTIFF(true);
    first = static_cast<int64_t>(TQXTIFFIFDReader::Load64(data + 8, r.LittleEndian) & 0x7FFFFFFFFFFFFFFFull);
  } else {
    first = TQXTIFFIFDReader::Load32(data + 4, r.LittleEndian);
  }
  int count = 0;
  for (int page = 0; page < 3; ++page) {
    if (!r.ReadIFD(page, first, count)) break;
    // Tag numbers already read by number in this directory.
    auto seen = std::make_unique<std::bitset<65536>>();
    for (int t = 0; t < r.NumTags(); ++t) {
      const uint16_t code = r.GetEntry(t).Code;
      const uint64_t n = r.GetDataNum(t);
      r.GetItem(t, 0);
      r.GetItem(t, n ? n - 1 : 0);
      r.GetItem(t, n);
      r.ValueInStream(t);
      r.GetDataLengthInBytes(t);
      if (seen->test(code)) continue;
      seen->set(code);
      r.ReadInteger(code, 1, -1);
      r.ReadRational(code, 0, -1.0);
      std::vector<int64_t> ar;
      r.ReadArrayIntegers(ar, code);
      std::vector<uint8_t> raw;
      r.ReadRawData(code, raw);
      r.ReadString(code, true);
      r.ReadWideString(code);
    }
    TQXTIFFIFDReader copy;
    copy.Assign(r);
    if (copy.NumTags() > 0) copy.ReadSingleIFD(static_cast<int64_t>(copy.GetDataPos(0)));
  }
  return 0;
}
