// Small geometry values shared by the engine and its callers.
#pragma once

namespace noctivar::engine {

// A size in points or pixels, in double precision.
struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

} // namespace noctivar::engine
