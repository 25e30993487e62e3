/*
 * Estimates machine and cgroup memory from sysconf, /proc/meminfo and the cgroup v2 files
 * memory.max and memory.current; AvailableMemory combines the two sources.
 */
#include "sysmem.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace qx {
namespace {

uint64_t ReadUInt(const char* path, bool& ok) {
  std::ifstream f(path);
  std::string s;
  ok = false;
  // An unreadable file or the literal "max" (no cgroup limit) both leave ok false, so the caller
  // ignores the limit.
  if (!(f >> s) || s == "max") return 0;
  try {
    ok = true;
    return std::stoull(s);
  } catch (...) {
    ok = false;
    return 0;
  }
}

uint64_t MemAvailableKiB() {
  std::ifstream f("/proc/meminfo");
  std::string key;
  uint64_t value;
  std::string unit;
  while (f >> key >> value >> unit)
    if (key == "MemAvailable:") return value;
  return 0;
}

}  // namespace

uint64_t PhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t AvailableMemory() {
  uint64_t avail = MemAvailableKiB() * 1024;
  bool okMax = false, okCur = false;
  uint64_t limit = ReadUInt("/sys/fs/cgroup/memory.max", okMax);
  uint64_t used = ReadUInt("/sys/fs/cgroup/memory.current", okCur);
  if (okMax) {
    uint64_t room = limit > used ? limit - used : 0;
    // Usage above the limit gives a room of 0; a zero from meminfo counts as unknown, so the
    // cgroup room alone is answered.
    avail = avail ? std::min(avail, room) : room;
  }
  return avail;
}

}  // namespace qx
