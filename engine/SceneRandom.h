// The seeded SplitMix64 generator of every scene and of the host.
#pragma once

#include <cstdint>

namespace noctivar::engine {

class SceneRandom {
public:
  // The seed is the initial state, unmixed; seed 0 is valid.
  explicit SceneRandom(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // One draw modulo n (bias accepted); for n below 1 gives 0 without drawing.
  int64_t integer(int64_t n) {
    if (n < 1) return 0;
    return static_cast<int64_t>(next() % static_cast<uint64_t>(n));
  }

  // The top 53 bits times 2^-53: a double in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }

  // lo + (hi - lo) * unit(), formed in single precision.
  float range(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(unit()); }

  uint64_t state() const { return state_; }
  friend bool operator==(const SceneRandom&, const SceneRandom&) = default;

private:
  uint64_t state_;
};

} // namespace noctivar::engine
