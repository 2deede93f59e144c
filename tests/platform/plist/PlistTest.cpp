#include "platform/fs/AtomicFile.h"
#include "platform/plist/PlistCodec.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace noctivar::platform;

namespace {

PlistValue fixture(const std::string& name) {
  auto bytes = readFile(std::string(NOCTIVAR_FIXTURES) + "/plist/" + name);
  if (!bytes) throw std::runtime_error("missing fixture " + name);
  return parsePlist(*bytes);
}

double secondsSince2001(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<double>(timegm(&tm)) - PlistDate::unixEpochOffset;
}

const std::vector<std::string> fixtureKeys = {
    "zeroInt", "zeroReal", "yes", "no", "one", "oneReal", "negative", "int64Min", "int64Max", "pi",
    "text", "empty", "blob", "when", "distantFuture", "distantPast", "list", "nested", "Zed", "ref"};

// What the independent writer put into types.bplist / types.xml.
void expectTypedFixture(const PlistValue& root, bool xml) {
  const auto* d = root.get<PlistDictionary>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->keys(), fixtureKeys);

  EXPECT_EQ(d->find("zeroInt")->type(), PlistValue::Type::integer);
  EXPECT_EQ(*d->get<std::int64_t>("zeroInt"), 0);
  EXPECT_EQ(d->find("zeroReal")->type(), PlistValue::Type::real);
  EXPECT_EQ(*d->get<double>("zeroReal"), 0.0);
  EXPECT_EQ(d->get<std::int64_t>("zeroReal"), nullptr); // 0.0 is not 0
  EXPECT_EQ(*d->get<bool>("yes"), true);
  EXPECT_EQ(*d->get<bool>("no"), false);
  EXPECT_EQ(d->get<std::int64_t>("yes"), nullptr); // a bool is not a number
  EXPECT_EQ(d->get<bool>("one"), nullptr);         // and 1 is not true
  EXPECT_EQ(*d->get<std::int64_t>("one"), 1);
  EXPECT_EQ(*d->get<double>("oneReal"), 1.0);
  EXPECT_EQ(*d->get<std::int64_t>("negative"), -42);
  EXPECT_EQ(*d->get<std::int64_t>("int64Min"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*d->get<std::int64_t>("int64Max"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(*d->get<double>("pi"), 3.141592653589793);
  EXPECT_EQ(*d->get<std::string>("text"), "Grüße, 世界");
  EXPECT_EQ(*d->get<std::string>("empty"), "");
  EXPECT_EQ(*d->get<Bytes>("blob"), (Bytes{0x00, 0x01, 0xfe, 0xff}));

  // XML dates carry whole seconds only.
  double when = secondsSince2001(2024, 5, 6, 7, 8, 9) + (xml ? 0.0 : 0.5);
  EXPECT_DOUBLE_EQ(d->get<PlistDate>("when")->secondsSince2001, when);
  EXPECT_EQ(d->get<PlistDate>("distantFuture")->secondsSince2001, secondsSince2001(4001, 1, 1, 0, 0, 0));
  EXPECT_EQ(d->get<PlistDate>("distantPast")->secondsSince2001, secondsSince2001(1900, 1, 1, 0, 0, 0));

  const auto* list = d->get<PlistArray>("list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*list, (PlistArray{1, "two", 3.0, false, PlistArray{}, PlistDictionary{}}));
  EXPECT_EQ((*list)[2].type(), PlistValue::Type::real);

  const auto* nested = d->get<PlistDictionary>("nested");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(*nested->get<PlistDictionary>("b")->get<PlistArray>("c"), PlistArray{true});
  EXPECT_EQ(*d->get<PlistUid>("ref"), PlistUid{7});
}

TEST(Plist, ReadsEveryTypeOfAnIndependentBinaryWriter) { expectTypedFixture(fixture("types.bplist"), false); }

TEST(Plist, ReadsEveryTypeOfAnIndependentXmlWriter) { expectTypedFixture(fixture("types.xml"), true); }

TEST(Plist, BinaryRoundTripKeepsTypesValuesAndOrder) {
  for (const char* name : {"types.bplist", "types.xml"}) {
    PlistValue original = fixture(name);
    Bytes written = toBinaryPlist(original);
    ASSERT_GE(written.size(), 8u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 8), "bplist00");
    PlistValue back = parsePlist(written);
    EXPECT_EQ(back, original) << name;
    expectTypedFixture(back, std::string(name) == "types.xml");
  }
}

TEST(Plist, ReadModifyWriteKeepsUnknownKeysAndTheirOrder) {
  PlistValue root = fixture("types.bplist");
  auto& d = *root.get<PlistDictionary>();
  d.set("one", 2);          // replaced in place
  d.set("added", "new");    // appended
  d["nested"].get<PlistDictionary>()->set("a", Bytes{9});
  PlistValue back = parsePlist(toBinaryPlist(root));
  auto keys = fixtureKeys;
  keys.push_back("added");
  EXPECT_EQ(back.get<PlistDictionary>()->keys(), keys);
  EXPECT_EQ(*back.get<PlistDictionary>()->get<std::int64_t>("one"), 2);
  EXPECT_EQ(back.get<PlistDictionary>()->get<PlistDictionary>("nested")->keys(),
            (std::vector<std::string>{"b", "a"}));
}

TEST(Plist, KeyedArchiveKeepsUidsAndStructure) {
  PlistValue root = fixture("archive.bplist");
  const auto& d = *root.get<PlistDictionary>();
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"$version", "$archiver", "$top", "$objects"}));
  EXPECT_EQ(*d.get<PlistDictionary>("$top")->get<PlistUid>("root"), PlistUid{1});
  const auto& objects = *d.get<PlistArray>("$objects");
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(*objects[0].get<std::string>(), "$null");
  const auto& obj = *objects[1].get<PlistDictionary>();
  EXPECT_EQ(*obj.get<PlistUid>("$class"), PlistUid{3});
  EXPECT_EQ(*obj.get<PlistUid>("title"), PlistUid{2});
  EXPECT_EQ(obj.get<PlistUid>("count"), nullptr); // an integer is not a reference
  EXPECT_EQ(parsePlist(toBinaryPlist(root)), root);
}

TEST(Plist, DatesRoundTripAcrossTheirWholeRange) {
  PlistArray dates;
  for (double s : {0.0, 0.25, -0.75, -9.5, 736672089.123456, secondsSince2001(4001, 1, 1, 0, 0, 0),
                   secondsSince2001(1600, 2, 29, 12, 0, 1)})
    dates.emplace_back(PlistDate{s});
  auto back = parsePlist(toBinaryPlist(PlistValue(dates)));
  const auto& got = *back.get<PlistArray>();
  ASSERT_EQ(got.size(), dates.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i].get<PlistDate>()->secondsSince2001, dates[i].get<PlistDate>()->secondsSince2001, 1e-6)
        << i;
}

TEST(Plist, TopLevelOtherThanDictionaryIsKept) {
  EXPECT_EQ(fixture("toplevel-array.bplist"), (PlistValue(PlistArray{"a", 1})));
  EXPECT_EQ(parsePlist(toBinaryPlist(PlistValue("just text"))), PlistValue("just text"));
}

TEST(Plist, RejectsWhatIsNotAPropertyList) {
  for (std::string bad : {std::string(), std::string("noctivar"), std::string("bplist00\x01\x02", 10),
                          std::string("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
                          std::string("{\"json\": true}")})
    EXPECT_THROW(parsePlist(bad), PlistError) << bad;
}

TEST(Plist, RefusesWhatTheFormatCannotHold) {
  EXPECT_THROW(toBinaryPlist(PlistValue(std::string("a\0b", 3))), PlistError);
  EXPECT_THROW(toBinaryPlist(PlistValue(PlistDate{std::numeric_limits<double>::infinity()})), PlistError);
  EXPECT_THROW(toBinaryPlist(PlistValue(PlistDate{1e18})), PlistError);
}

TEST(Plist, ValueConstructionIsTypeExact) {
  EXPECT_EQ(PlistValue(0).type(), PlistValue::Type::integer);
  EXPECT_EQ(PlistValue(0u).type(), PlistValue::Type::integer);
  EXPECT_EQ(PlistValue(0.0).type(), PlistValue::Type::real);
  EXPECT_EQ(PlistValue(false).type(), PlistValue::Type::boolean);
  EXPECT_EQ(PlistValue("x").type(), PlistValue::Type::string);
  EXPECT_EQ(PlistValue().type(), PlistValue::Type::dictionary);
  EXPECT_NE(PlistValue(1), PlistValue(1.0));
  EXPECT_NE(PlistValue(1), PlistValue(true));
  EXPECT_NE(PlistValue(PlistUid{1}), PlistValue(1));
  // Equality of dictionaries does not depend on key order; order is still kept.
  PlistDictionary ab{{"a", 1}, {"b", 2}}, ba{{"b", 2}, {"a", 1}};
  EXPECT_EQ(ab, ba);
  EXPECT_EQ(ab.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ab.erase("a"));
  EXPECT_FALSE(ab.erase("a"));
  EXPECT_EQ(ab.keys(), (std::vector<std::string>{"b"}));
}

} // namespace
