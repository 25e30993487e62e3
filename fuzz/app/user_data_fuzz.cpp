// Reads arbitrary bytes as the demo's user-data record, with the block's own
// length and with lengths that lie about it, as a damaged file may give
// them. What a record reads as must write back and read again the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/user_data.h"

using qxapp::ReadUserDataRecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t whole = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
  const qxapp::UserDataTexts t = ReadUserDataRecord(size ? data : nullptr, whole);
  // A shorter length than the block: the strings must stay inside it.
  if (size > 1) ReadUserDataRecord(data, static_cast<int32_t>(data[size - 1] % size));
  ReadUserDataRecord(size ? data : nullptr, -1);
  if (t.Text1.size() > qxapp::kUserDataMaxText || t.Text2.size() > qxapp::kUserDataMaxText) std::abort();
  void* again = qxapp::MakeUserDataRecord(t.Text1, t.Text2);
  const qxapp::UserDataTexts u = ReadUserDataRecord(again, qxapp::kUserDataSize);
  std::free(again);
  if (u.Text1 != t.Text1 || u.Text2 != t.Text2) std::abort();
  return 0;
}
