/*
 * Tests the coder pair: XPCEncoder turns an object graph into a PlistValue and moves its
 * descriptors into a shared FdList, and XPCDecoder::decodeRoot rebuilds objects from that value
 * and list, checking each class against an allowed ClassSet. The fixture registers the TestBox
 * classes before each test and builds allowed sets from class names. Hand-written coded
 * dictionaries with the "$class", "$value" and "$fd" keys probe how unknown classes, deep nesting,
 * out-of-range descriptors and a descriptor named twice are refused, each by raising Exception.
 */
#include "platform/ipc/XPCCoder.h"
#include "platform/objc/Values.h"

#include "TestClasses.h"

#include <gtest/gtest.h>

using namespace noctivar::platform;
using namespace noctivar::platform::ipc;
using namespace testclasses;

namespace {

struct XPCCoderTest : ::testing::Test {
  void SetUp() override { registerTestClasses(); }
  // Builds the allowed set a decode is checked against by looking up each class name in the
  // registry.
  ClassSet only(std::initializer_list<const char*> names) {
    ClassSet set;
    for (auto n : names) set.insert(lookUpClass(n));
    return set;
  }
};

} // namespace

TEST_F(XPCCoderTest, ObjectsValuesAndDescriptorsRoundTrip) {
  auto fds = std::make_shared<FdList>();
  XPCEncoder encoder(fds);
  EXPECT_EQ(encoder.getClass().name(), "NSXPCEncoder");
  EXPECT_TRUE(encoder.isKindOf("NSXPCCoder"));
  int fd = memfdWith("pixels");
  Id original = makeArray({makeBox(42, fd), makeString("idle"), makeNumber(2.5), nullptr,
                           makeError("com.noctivar.extension", 3, "Failed to create WallpaperRemoteContextXPC")});
  PlistValue coded = encoder.encodeRoot(original);
  // The box's memfd went into fds; the string, number, null and error carry no descriptor.
  EXPECT_EQ(fds->size(), 1u);

  Id decoded = XPCDecoder::decodeRoot(coded, fds, only({"NSArray", "NSString", "NSNumber", "NSError", "TestBox"}));
  const auto* items = arrayValue(decoded.get());
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size(), 5u);
  auto box = payload((*items)[0]);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->number, 42);
  ASSERT_GE(box->fd, 0);
  // The decoded box holds a different descriptor number from the sender's, yet it reads the same
  // bytes.
  EXPECT_NE(box->fd, fd);
  EXPECT_EQ(readAll(box->fd), "pixels");
  EXPECT_EQ(*stringValue((*items)[1].get()), "idle");
  EXPECT_EQ(*numberValue((*items)[2].get()), PlistValue(2.5));
  EXPECT_EQ((*items)[3], nullptr);
  EXPECT_EQ(errorValue((*items)[4].get())->localizedDescription(), "Failed to create WallpaperRemoteContextXPC");
}

TEST_F(XPCCoderTest, OnlyAllowedClassesAndTheirSubclassesDecode) {
  auto fds = std::make_shared<FdList>();
  XPCEncoder encoder(fds);
  PlistValue sub = encoder.encodeRoot(makeBox(1, -1, "TestBoxSub"));
  // TestBoxSub decodes where only TestBox is allowed, because subclasses of an allowed class pass.
  EXPECT_EQ(payload(XPCDecoder::decodeRoot(sub, fds, only({"TestBox"})))->number, 1);
  try {
    XPCDecoder::decodeRoot(sub, fds, only({"NSString", "NSNumber"}));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidUnarchiveOperationException");
    EXPECT_NE(e.reason()->find("value of class 'TestBoxSub' is not allowed"), std::string::npos);
  }
  // Nested objects are checked too.
  PlistValue nested = encoder.encodeRoot(makeArray({makeBox(2)}));
  // The outer NSArray is allowed but its TestBox item is not, so the whole decode throws.
  EXPECT_THROW(XPCDecoder::decodeRoot(nested, fds, only({"NSArray"})), Exception);

  PlistValue unknown = PlistDictionary{{"$class", "NoSuchClass"}};
  EXPECT_THROW(XPCDecoder::decodeRoot(unknown, fds, only({"TestBox"})), Exception);
  PlistValue incomplete = PlistDictionary{{"$class", "TestBox"}}; // its decoder records a failure
  EXPECT_THROW(XPCDecoder::decodeRoot(incomplete, fds, only({"TestBox"})), Exception);
  // A bare number, not a dictionary with "$class", is refused at the root.
  EXPECT_THROW(XPCDecoder::decodeRoot(PlistValue(3), fds, only({"TestBox"})), Exception);
}

TEST_F(XPCCoderTest, DeepNestingIsRefused) {
  PlistValue coded = PlistDictionary{{"$class", "NSString"}, {"$value", "leaf"}};
  // Wraps the string in 200 levels of NSArray, and the decoder must refuse that depth, while the
  // single-level array below decodes.
  for (int i = 0; i < 200; ++i) coded = PlistDictionary{{"$class", "NSArray"}, {"$value", PlistArray{coded}}};
  EXPECT_THROW(XPCDecoder::decodeRoot(coded, nullptr, only({"NSArray", "NSString"})), Exception);
  PlistValue shallow = PlistDictionary{{"$class", "NSArray"}, {"$value", PlistArray{}}};
  EXPECT_NE(XPCDecoder::decodeRoot(shallow, nullptr, only({"NSArray"})), nullptr);
}

TEST_F(XPCCoderTest, DescriptorsOutOfRangeDecodeAsNone) {
  // Index 5 is out of range in an empty FdList, and the empty ClassSet allows no class, which
  // these primitive reads do not need.
  XPCDecoder decoder(PlistDictionary{{"fd", PlistDictionary{{"$fd", 5}}}, {"n", 1}}, std::make_shared<FdList>(), {});
  EXPECT_EQ(decoder.decodeFileDescriptor("fd"), -1);
  // "n" holds a plain number, not a "$fd" dictionary, so it also gives -1; decodeDouble reads it
  // as 1.0, and decodeString finds no string there.
  EXPECT_EQ(decoder.decodeFileDescriptor("n"), -1);
  EXPECT_EQ(decoder.decodeDouble("n"), 1.0);
  EXPECT_FALSE(decoder.decodeString("n"));
}

// Each descriptor of a message goes to one object: a message whose objects all name descriptor 0
// would otherwise duplicate (and map) it once per object.
TEST_F(XPCCoderTest, ADescriptorNamedTwiceInAMessageIsRefused) {
  auto fds = std::make_shared<FdList>();
  fds->adopt(memfdWith("a"));
  fds->adopt(memfdWith("b"));
  auto box = [](int64_t fd) { return PlistValue(PlistDictionary{{"$class", "TestBox"}, {"number", 1}, {"fd", PlistDictionary{{"$fd", fd}}}}); };
  auto array = [](PlistArray items) { return PlistValue(PlistDictionary{{"$class", "NSArray"}, {"$value", std::move(items)}}); };
  const ClassSet allowed = only({"NSArray", "TestBox"});

  // Boxes naming indexes 0 and 1 each take their own descriptor, so the second reads "b".
  Id two = XPCDecoder::decodeRoot(array({box(0), box(1)}), fds, allowed);
  ASSERT_EQ(arrayValue(two.get())->size(), 2u);
  EXPECT_EQ(readAll(payload((*arrayValue(two.get()))[1])->fd), "b");

  auto again = std::make_shared<FdList>();
  again->adopt(memfdWith("a"));
  try {
    XPCDecoder::decodeRoot(array({box(0), box(0), box(0)}), again, allowed);
    FAIL() << "a descriptor named three times was decoded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidUnarchiveOperationException");
    EXPECT_EQ(*e.reason(), "file descriptor 0 is named more than once");
  }
  // The same holds across the arguments of one message, each decoded on its own.
  auto split = std::make_shared<FdList>();
  split->adopt(memfdWith("a"));
  EXPECT_NE(XPCDecoder::decodeRoot(box(0), split, allowed), nullptr);
  // split is shared by both decodes, so index 0, taken by the first decode, is refused in the
  // second.
  EXPECT_THROW(XPCDecoder::decodeRoot(box(0), split, allowed), Exception);
}
