// Text equality as the picker's types compare texts: Unicode canonical equivalence.
#pragma once

#include <string_view>

namespace noctivar::schema {

// True when both UTF-8 texts have the same canonical decomposition ("é" as one code point equals
// "e" with a combining acute). Texts that are not valid UTF-8 are equal only byte for byte.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

} // namespace noctivar::schema
