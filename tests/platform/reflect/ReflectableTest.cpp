/*
 * Checks how a reflected record describes itself by default: "Type(label: value, ...)". Strings
 * are quoted inside a record, symbols are bare, sizes appear as width and height, unlabeled
 * children show only their value, and an empty value shows nil. A record can be marked as an
 * object and given its own description.
 */
#include "platform/reflect/Reflectable.h"

#include <gtest/gtest.h>

using namespace noctivar::platform;

TEST(Reflectable, DefaultDescriptionsOfRecordsAndValues) {
  auto destination = std::make_shared<ReflectRecord>(
      "Destination", std::vector<ReflectChild>{{"size", ReflectSize{2560, 1440}},
                                               {"scaleFactor", 2.0},
                                               {"directDisplayID", uint32_t{3}}});
  ReflectRecord request("CreationRequest",
                        {{"presentationMode", ReflectSymbol{"idle"}},
                         {"name", std::string("a, b")},
                         {"destination", std::shared_ptr<const Reflectable>(destination)},
                         {"isPreview", false},
                         {std::nullopt, int64_t{-4}},
                         {"missing", std::monostate{}}});
  // Doubles always show a fraction (2560 → 2560.0, 2.0 → 2.0), while integers print plain (3, -4);
  // the comma inside "a, b" stays within the quotes.
  EXPECT_EQ(request.description(),
            "CreationRequest(presentationMode: idle, name: \"a, b\", destination: Destination(size: (width: 2560.0, "
            "height: 1440.0), scaleFactor: 2.0, directDisplayID: 3), isPreview: false, -4, missing: nil)");
  EXPECT_FALSE(request.isObject());
  // A top-level string prints without quotes.
  EXPECT_EQ(describe(ReflectValue(std::string("plain"))), "plain");
  EXPECT_EQ(describe(ReflectValue(0.1)), "0.1");
  // The third argument marks the record as an object, and the fourth replaces its whole
  // description.
  ReflectRecord described("X", {}, true, std::string("custom"));
  EXPECT_EQ(described.description(), "custom");
  EXPECT_TRUE(described.isObject());
}
