/*
 * Tests instances of runtime classes. The fixture gives each test a fresh registry holding Holder,
 * which has one variable, and Empty, which has none. Instances are zero-filled blocks sized by
 * their class plus any extra bytes. Typed loads and stores check bounds and refuse offset 0, where
 * the class pointer sits. Reference slots hold shared pointers, and a scalar write over a slot
 * releases its reference. Methods are added with a selector and a signature, found through the
 * superclass chain and sent by name. setClass changes dispatch for a single object.
 */
#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Coder.h"
#include "platform/objc/Object.h"

#include <gtest/gtest.h>

using namespace noctivar::platform::objc;

namespace {

struct ObjectTest : ::testing::Test {
  ClassRegistry registry;
  // Holder's box sits at offset 8, and an instance is 16 bytes.
  Class& holder = registry.registerClass({.name = "Holder", .ivars = {{"box", 4, 4}}});
  Class& empty = registry.registerClass({.name = "Empty"});
};

} // namespace

TEST_F(ObjectTest, BareInstanceIsZeroFilledAndSizedByItsClass) {
  Id object = holder.createInstance();
  EXPECT_EQ(object->size(), 16u);
  EXPECT_EQ(object->load<uint64_t>(8), 0u);
  EXPECT_EQ(&object->getClass(), &holder);
  // The argument adds extra bytes to the class size: 16 + 8 = 24.
  EXPECT_EQ(holder.createInstance(8)->size(), 24u);
}

TEST_F(ObjectTest, StoresAreBoundsCheckedAndNeverTouchTheClassPointer) {
  Id object = holder.createInstance();
  EXPECT_TRUE(object->store<uint32_t>(8, 0xABCDu));
  EXPECT_EQ(object->load<uint32_t>(8), 0xABCDu);
  EXPECT_TRUE(object->storeIvar<uint32_t>("box", 7u));
  EXPECT_EQ(object->loadIvar<uint32_t>("box"), 7u);
  // A write wider than the variable fails instead of running into whatever lies after it.
  EXPECT_FALSE(object->storeIvar<uint64_t>("box", 1u)); // wider than the variable
  EXPECT_FALSE(object->storeIvar<uint32_t>("nothing", 1u));

  EXPECT_FALSE(object->store<uint32_t>(0, 1u));   // the class pointer
  // 12 + 8 = 20 bytes, past the 16-byte instance.
  EXPECT_FALSE(object->store<uint64_t>(12, 1u));  // runs past the end
  // Offset 16 is the end of the instance, so the load gives an empty optional.
  EXPECT_FALSE(object->load<uint64_t>(16).has_value());

  Id tiny = empty.createInstance(); // only the class pointer
  EXPECT_FALSE(tiny->store<uint32_t>(8, 1u));
  // Empty's instance is only the 8-byte pointer, so no slot fits at 8.
  EXPECT_FALSE(tiny->storeReference(8, std::make_shared<int>(3)));
}

TEST_F(ObjectTest, ReferencesAreRetainedTypedAndReplacedByScalarWrites) {
  Id object = holder.createInstance();
  auto value = std::make_shared<std::string>("surface");
  std::weak_ptr<std::string> watch = value;
  // The object keeps the pointer alive while it stays in the slot.
  ASSERT_TRUE(object->storeReference(8, std::move(value)));
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(*object->reference<std::string>(8), "surface");
  EXPECT_EQ(object->reference<int>(8), nullptr); // another type
  // A 4-byte write at 12 overlaps the slot at 8 and drops its reference.
  object->store<uint32_t>(12, 0u);                // overlaps the slot
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(object->reference<std::string>(8), nullptr);

  auto again = std::make_shared<std::string>("x");
  watch = again;
  object->storeReference(8, std::move(again));
  object.reset();
  EXPECT_TRUE(watch.expired()); // released with the object
}

TEST_F(ObjectTest, MethodsAreInheritedReplacedAndSentByName) {
  Class& sub = registry.registerClass({.name = "SubHolder", .superclass = "Holder"});
  // The template argument is the signature; the implementation gets the object and the selector
  // before its own arguments.
  holder.addMethod<int(int)>("twice:", [](Object&, std::string_view, int x) { return 2 * x; });
  Id object = sub.createInstance();
  EXPECT_TRUE(object->respondsTo("twice:"));
  EXPECT_EQ(send<int(int)>(*object, "twice:", 4), 8);

  // Replacing on the subclass keeps the inherited one as the previous implementation.
  auto kept = sub.replaceMethod<int(int)>("twice:", {});
  ASSERT_TRUE(kept);
  // The wrapper calls the inherited implementation, so 4 * 2 + 1 = 9 for SubHolder, while Holder
  // instances keep 8.
  sub.replaceMethod<int(int)>("twice:", [kept](Object& self, std::string_view sel, int x) { return kept(self, sel, x) + 1; });
  EXPECT_EQ(send<int(int)>(*object, "twice:", 4), 9);
  EXPECT_EQ(send<int(int)>(*holder.createInstance(), "twice:", 4), 8);

  // Returns empty when no implementation exists anywhere in the chain.
  EXPECT_FALSE(sub.replaceMethod<void()>("fresh", [](Object&, std::string_view) {}));
  // The selector is found, but a send with another signature throws.
  EXPECT_THROW(send<long(int)>(*object, "twice:", 4), Exception); // registered with another signature
  try {
    send<void()>(*object, "missing");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    EXPECT_EQ(*e.reason(), "-[SubHolder missing]: unrecognized selector sent to instance");
  }
}

TEST_F(ObjectTest, ClassSwitchChangesDispatchOfOneObjectOnly) {
  Class& other = registry.registerClass({.name = "Other"});
  holder.addMethod<std::string()>("description", [](Object&, std::string_view) { return std::string("holder"); });
  Id a = holder.createInstance();
  Id b = holder.createInstance();
  // setClass returns the class the object had before.
  const Class& previous = a->setClass(other);
  EXPECT_EQ(&previous, &holder);
  // Other defines no description, so a falls back to the default form while b still uses Holder's.
  EXPECT_TRUE(a->description().starts_with("<Other: 0x"));
  EXPECT_EQ(b->description(), "holder");
  a->setClass(previous);
  EXPECT_EQ(a->description(), "holder");
  // After the switch back, a is no longer a kind of Other.
  EXPECT_FALSE(a->isKindOf("Other"));
}
