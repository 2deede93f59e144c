// Counts the test program's heap allocations, for tests that a drawing path allocates nothing.
#include "CountingNew.h"

#include <cstdlib>
#include <new>

namespace noctivar::scenes::scenetest {
std::atomic<uint64_t> heapAllocations{0};
}

void* operator new(std::size_t n) {
  noctivar::scenes::scenetest::heapAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
