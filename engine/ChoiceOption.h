// One option of a choice setting: the stored id and the title shown.
#pragma once

#include <string>

namespace noctivar::engine {

struct ChoiceOption {
  std::string id;
  std::string title;
  friend bool operator==(const ChoiceOption&, const ChoiceOption&) = default;
};

} // namespace noctivar::engine
