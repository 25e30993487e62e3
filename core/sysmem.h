// What memory the machine has for us: physical, available, and the cgroup limit.
#pragma once

#include <cstdint>

namespace qx {

// Total physical memory in bytes, or 0 when it cannot be queried.
uint64_t PhysicalMemory();
// Memory a new allocation can really get: min(MemAvailable, cgroup memory.max
// minus what the cgroup already uses); 0 when it cannot be queried.
uint64_t AvailableMemory();

}  // namespace qx
