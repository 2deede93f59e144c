/*
 * Checks that value objects built by the make functions report their class, description and
 * contents, and that each typed accessor returns null when given an object of another kind or a
 * null pointer.
 */
#include "platform/objc/Values.h"

#include <gtest/gtest.h>

using namespace noctivar::platform;
using namespace noctivar::platform::objc;

TEST(ValuesTest, ValueObjectsKeepTheirValueAndClass) {
  Id text = makeString("idle");
  EXPECT_EQ(text->getClass().name(), "NSString");
  EXPECT_EQ(*stringValue(text.get()), "idle");
  EXPECT_EQ(text->description(), "idle");
  // A string object yields null from numberValue: the accessor checks the kind and does not
  // convert.
  EXPECT_EQ(numberValue(text.get()), nullptr);

  Id flag = makeNumber(true);
  EXPECT_EQ(*numberValue(flag.get()), PlistValue(true));
  Id list = makeArray({text, flag});
  EXPECT_EQ(arrayValue(list.get())->size(), 2u);
  EXPECT_EQ(*urlValue(makeURL("file:///tmp").get()), "file:///tmp");
  EXPECT_EQ(urlValue(text.get()), nullptr);
  EXPECT_EQ(stringValue(nullptr), nullptr);
}

TEST(ValuesTest, ErrorsDescribeThemselves) {
  Id error = makeError("com.noctivar.extension", 2, "Failed to create CAContext");
  const ErrorValue* value = errorValue(error.get());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->localizedDescription(), "Failed to create CAContext");
  // makeError keeps its message as the only userInfo entry.
  EXPECT_EQ(value->userInfo.size(), 1u);
  EXPECT_EQ(error->description(), "Error Domain=com.noctivar.extension Code=2 \"Failed to create CAContext\"");
  // With empty userInfo, the description falls back to a generic sentence built from the domain
  // and code.
  ErrorValue bare{"d", 7, {}};
  EXPECT_EQ(bare.localizedDescription(), "The operation couldn\u2019t be completed. (d error 7.)");
}
