/*
 * Runs isValidUtf8 over a table of byte strings. The valid ones include empty text, an embedded
 * NUL and the highest code point. The invalid ones are cut short, overlong, a surrogate, above
 * U+10FFFF, a five-byte lead or a lone continuation byte.
 */
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

#include <string_view>

using noctivar::platform::isValidUtf8;

TEST(Utf8, AcceptsWellFormedTextAndRejectsBrokenSequences) {
  using namespace std::string_view_literals;
  struct Row {
    std::string_view bytes;
    bool valid;
  };
  // The sv literal keeps the embedded NUL; a plain C string would end at it.
  for (Row r : {Row{"plain", true}, Row{"", true}, Row{"a\0b"sv, true}, Row{"\xC2\xB7 middle dot", true},
                Row{"\xF0\x9F\x8C\x99", true}, Row{"\xF4\x8F\xBF\xBF", true} /* U+10FFFF */,
                Row{"\xC3\x28", false}, Row{"\xE2\x82", false}, Row{"\xF0\x9F\x8C", false} /* cut short */,
                Row{"\x80", false} /* lone continuation */, Row{"\xF8\x88\x80\x80\x80", false},
                Row{"\xC0\xAF", false} /* overlong */, Row{"\xE0\x80\xAF", false} /* overlong */,
                Row{"\xED\xA0\x80", false} /* surrogate */, Row{"\xF4\x90\x80\x80", false} /* > U+10FFFF */})
    EXPECT_EQ(isValidUtf8(r.bytes), r.valid) << testing::PrintToString(std::string(r.bytes));
}
