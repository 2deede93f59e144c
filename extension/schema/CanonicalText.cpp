/*
 * Decides canonical equivalence of UTF-8 texts with ICU. Each text is strictly decoded to UTF-16,
 * both are put into NFD, and the results are compared. A byte-equal check runs first, and any
 * decoding or normalizer failure answers false.
 */
#include "extension/schema/CanonicalText.h"

#include <optional>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <vector>

namespace noctivar::schema {

namespace {

// Strict UTF-8 decoding: nothing for ill-formed input, so two different broken texts never meet
// in the same replacement characters.
std::optional<icu::UnicodeString> decodeStrict(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // This preflight call has no buffer and only measures the UTF-16 length. An overflow status is
  // the expected result here; any other failure means the input is ill-formed.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  // The extra unit leaves room for a terminator, so the second call can fill the buffer
  // completely.
  std::vector<UChar> units(static_cast<size_t>(length) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8(units.data(), length + 1, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return icu::UnicodeString(units.data(), length);
}

} // namespace

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  // Byte-equal texts match before any decoding, which is the only way an invalid UTF-8 text equals
  // anything.
  if (a == b) return true;
  auto ua = decodeStrict(a);
  auto ub = decodeStrict(b);
  if (!ua || !ub) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return false;
  icu::UnicodeString na = nfd->normalize(*ua, status);
  // Both calls share one status, and ICU skips work when the status already shows a failure, so a
  // single check after both calls covers both.
  icu::UnicodeString nb = nfd->normalize(*ub, status);
  if (U_FAILURE(status)) return false;
  return na == nb;
}

} // namespace noctivar::schema
