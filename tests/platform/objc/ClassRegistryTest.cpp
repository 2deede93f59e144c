/*
 * Tests a table of runtime classes. A fresh registry starts with a fixed set of root, coder and
 * value classes. registerClass builds a class from a name, a superclass name, instance variables
 * and an optional decoder, and lays the variables out after an 8-byte class pointer. Lookup and
 * removal go by name. MapCoder is a coder over a string map, which lets a decoder run without an
 * archive. A decode runs through the class it is asked for, inherits the superclass's decoder, and
 * leaves the first failure on the coder.
 */
#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Coder.h"

#include <gtest/gtest.h>

using namespace noctivar::platform::objc;

namespace {

// A coder over a fixed map of strings, enough to drive a decoder.
class MapCoder : public Coder {
public:
  // The coder is itself an instance of the class passed in, here one of the predefined coder
  // classes.
  MapCoder(const Class& cls, std::map<std::string, std::string> values) : Coder(cls), values_(std::move(values)) {}
  bool containsValue(std::string_view key) const override { return values_.count(std::string(key)) > 0; }
  // A missing key gives nullopt, which the decoder below treats as a failure.
  std::optional<std::string> decodeString(std::string_view key) override {
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

private:
  std::map<std::string, std::string> values_;
};

} // namespace

TEST(ClassRegistryTest, StartsWithRootCoderAndValueClasses) {
  ClassRegistry registry;
  for (const char* name : {"NSObject", "NSCoder", "NSKeyedArchiver", "NSKeyedUnarchiver", "NSXPCCoder", "NSString",
                           "NSNumber", "NSData", "NSArray", "NSDictionary", "NSURL", "NSError"})
    EXPECT_NE(registry.lookUp(name), nullptr) << name;
  EXPECT_EQ(registry.lookUp("NSObject")->superclass(), nullptr);
  EXPECT_TRUE(registry.lookUp("NSKeyedArchiver")->isSubclassOf("NSCoder"));
  EXPECT_FALSE(registry.lookUp("NSCoder")->isSubclassOf("NSKeyedArchiver"));
  // A class nobody registered is absent from a fresh table.
  EXPECT_EQ(registry.lookUp("WallpaperIDXPC"), nullptr);
}

TEST(ClassRegistryTest, RegistersLooksUpAndForgetsByName) {
  ClassRegistry registry;
  Class& base = registry.registerClass({.name = "Base", .ivars = {{"a", 4, 4}}});
  // The superclass is named and resolved at registration, so Base must already be in the table.
  Class& derived = registry.registerClass({.name = "Derived", .superclass = "Base", .ivars = {{"box", 4, 4}, {"ptr"}}});
  EXPECT_EQ(registry.lookUp("Derived"), &derived);
  EXPECT_EQ(derived.superclass(), &base);
  EXPECT_TRUE(derived.isSubclassOf(base));
  EXPECT_TRUE(derived.isSubclassOf("NSObject"));

  // Layout: class pointer, then the superclass's variables, then aligned own ones.
  EXPECT_EQ(base.ivar("a")->offset, 8u);
  EXPECT_EQ(base.instanceSize(), 16u);
  // Base puts its variable at 8, after the class pointer, and rounds its size to 16; Derived's own
  // variables start at 16, where Base ends, and ptr lands at 24, so the instance ends at 32.
  EXPECT_EQ(derived.ivar("box")->offset, 16u);
  EXPECT_EQ(derived.ivar("ptr")->offset, 24u);
  EXPECT_EQ(derived.ivar("a")->offset, 8u); // inherited
  EXPECT_EQ(derived.instanceSize(), 32u);
  EXPECT_EQ(derived.ivar("missing"), nullptr);

  // Removing a name succeeds once and then returns false; the Class reference stays usable after
  // it.
  EXPECT_TRUE(registry.unregisterClass("Derived"));
  EXPECT_EQ(registry.lookUp("Derived"), nullptr);
  EXPECT_FALSE(registry.unregisterClass("Derived"));
  EXPECT_EQ(derived.name(), "Derived"); // still usable by instances that exist
}

TEST(ClassRegistryTest, RefusesTakenNamesAndUnknownSuperclasses) {
  ClassRegistry registry;
  // A taken name, an unknown superclass and an empty name all throw, and none of them leaves an
  // entry behind.
  EXPECT_THROW(registry.registerClass({.name = "NSObject"}), Exception);
  EXPECT_THROW(registry.registerClass({.name = "Orphan", .superclass = "Nowhere"}), Exception);
  EXPECT_THROW(registry.registerClass({.name = ""}), Exception);
  EXPECT_EQ(registry.lookUp("Orphan"), nullptr);
}

TEST(ClassRegistryTest, DecodesThroughTheClassAskedForAndInheritsTheDecoder) {
  ClassRegistry registry;
  registry.registerClass({.name = "Named",
                          .ivars = {{"name"}},
                          .decoder = [](const Class& cls, Coder& coder) -> Id {
                            auto text = coder.decodeString("name");
                            if (!text) {
                              // Records the failure on the coder and returns null; the caller
                              // reads it from error().
                              coder.failWithError("name missing");
                              return nullptr;
                            }
                            Id object = cls.createInstance();
                            object->storeReference(cls.ivar("name")->offset, std::make_shared<std::string>(*text));
                            return object;
                          }});
  // SubNamed has no decoder of its own, so decoding it uses Named's.
  registry.registerClass({.name = "SubNamed", .superclass = "Named"});
  const Class& unarchiver = *registry.lookUp("NSKeyedUnarchiver");

  MapCoder good(unarchiver, {{"name", "pipes"}});
  Id object = registry.lookUp("SubNamed")->decode(good);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->getClass().name(), "SubNamed");
  // Offset 8 is "name", the only variable after the class pointer.
  ASSERT_NE(object->reference<std::string>(8), nullptr);
  EXPECT_EQ(*object->reference<std::string>(8), "pipes");
  EXPECT_FALSE(good.error());

  MapCoder bad(unarchiver, {});
  EXPECT_EQ(registry.lookUp("Named")->decode(bad), nullptr);
  EXPECT_EQ(bad.error(), "name missing");

  // NSObject has no decoder: decoding through it throws instead of returning null.
  EXPECT_FALSE(registry.lookUp("NSObject")->supportsDecoding());
  EXPECT_THROW(registry.lookUp("NSObject")->decode(bad), Exception);
}

TEST(ClassRegistryTest, CoderIsAnObjectWhoseUnsupportedOperationsRaise) {
  ClassRegistry registry;
  MapCoder coder(*registry.lookUp("NSKeyedArchiver"), {});
  EXPECT_TRUE(coder.isKindOf("NSCoder"));
  try {
    // MapCoder does not support this call, so it raises NSInvalidArgumentException whose reason
    // names the coder's class and the selector.
    coder.encodeInt64(1, "k");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    EXPECT_EQ(*e.reason(), "-[NSKeyedArchiver encodeInt64:forKey:]: not supported by this coder");
  }
  // Only the first error is kept; later failures leave it unchanged.
  coder.failWithError("first");
  coder.failWithError("second");
  EXPECT_EQ(coder.error(), "first");
}

TEST(ClassRegistryTest, SharedRegistryIsOneProcessWideTable) {
  // shared() returns the same instance every time, and lookUpClass resolves names through that
  // table.
  EXPECT_EQ(&ClassRegistry::shared(), &ClassRegistry::shared());
  EXPECT_EQ(lookUpClass("NSObject"), ClassRegistry::shared().lookUp("NSObject"));
}
