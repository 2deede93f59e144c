// Fixed-time-step accumulator that every scene's update starts with.
#pragma once

#include <algorithm>

namespace noctivar::engine {

class FixedStep {
public:
  explicit FixedStep(double step) : step_(step) {}

  // Adds dt limited to [0, 0.25] s and calls tick(step) once per whole step held; the rest stays.
  template <class Tick> void advance(double dt, Tick&& tick) {
    double d = dt > 0 ? std::min(dt, 0.25) : 0.0; // NaN counts as 0
    accumulator_ += d;
    if (!(step_ > 0)) return;
    while (accumulator_ >= step_) {
      tick(step_);
      accumulator_ -= step_;
    }
  }

  double step() const { return step_; }
  double accumulator() const { return accumulator_; }

private:
  double step_;
  double accumulator_ = 0;
};

} // namespace noctivar::engine
