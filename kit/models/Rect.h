// A rectangle in double precision: origin and size.
#pragma once

namespace noctivar::kit {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace noctivar::kit
