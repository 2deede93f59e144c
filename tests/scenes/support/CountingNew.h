// Heap allocations made by the test program so far (link CountingNew.cpp into the test).
#pragma once

#include <atomic>
#include <cstdint>

namespace noctivar::scenes::scenetest {
extern std::atomic<uint64_t> heapAllocations;
}
