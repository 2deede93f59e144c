#include "platform/fs/AtomicFile.h"
#include "tests/support/DecimalCommaLocale.h"
#include "platform/plist/PlistCodec.h"
#include "tests/support/HostileXml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

std::uint64_t bitsOf(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// Whatever the binary format holds comes back with every bit: the values a store written by
// someone else may carry and a read-modify-write must not change.
TEST(Plist, BinaryRoundTripIsBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const PlistArray values = {
      PlistUnsigned{std::numeric_limits<std::uint64_t>::max()},
      PlistUnsigned{std::uint64_t{1} << 63},
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::int64_t{1} << 32,
      std::string("a\0b", 3),
      std::string("\0", 1),
      std::string("\xC3\xA9\0\xC3\xBC", 5), // é NUL ü: UTF-16 with a NUL
      "\xF0\x9F\x98\x80",                   // a character outside the basic plane
      -0.0,
      std::numeric_limits<double>::denorm_min(),
      nan,
      PlistUid{std::uint64_t{1} << 40},
  };
  const double dates[] = {736672089.123456789, -0.5e-7, 0.25, -9.5, 1e300, secondsSince2001(4001, 1, 1, 0, 0, 0),
                          secondsSince2001(1600, 2, 29, 12, 0, 1), std::numeric_limits<double>::infinity(), nan};
  PlistArray all = values;
  for (double d : dates) all.emplace_back(PlistDate{d});
  const PlistValue back = parsePlist(toBinaryPlist(PlistValue(all)));
  const auto& got = *back.get<PlistArray>();
  ASSERT_EQ(got.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got[i].type(), all[i].type());
    if (const auto* d = all[i].get<double>()) EXPECT_EQ(bitsOf(*got[i].get<double>()), bitsOf(*d));
    else if (const auto* t = all[i].get<PlistDate>()) EXPECT_EQ(bitsOf(got[i].get<PlistDate>()->secondsSince2001), bitsOf(t->secondsSince2001));
    else EXPECT_EQ(got[i], all[i]);
  }
  EXPECT_EQ(got[0].type(), PlistValue::Type::integer);
  EXPECT_EQ(got[0].get<std::int64_t>(), nullptr); // 2^64 - 1 is not -1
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

TEST(Plist, RefusesWhatTheFormatCannotHoldOrTheReaderWouldRefuse) {
  const std::pair<PlistValue, const char*> cases[] = {
      {PlistDictionary{{std::string("a\0b", 3), 1}}, "key holds a NUL character"},
      {"\xFF", "not valid UTF-8"},
      {"\xC0\x80", "not valid UTF-8"},     // an overlong NUL
      {"\xED\xA0\x80", "not valid UTF-8"}, // a surrogate
      {"a\xC3", "not valid UTF-8"},         // cut short
      {PlistArray(1u << 20, PlistValue(1)), "too many objects to be read back (1048577, at most 1048576)"},
  };
  for (const auto& [value, why] : cases) {
    try {
      toBinaryPlist(value);
      ADD_FAILURE() << "written: " << why;
    } catch (const PlistError& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  }
  // One object fewer is written and read back.
  EXPECT_EQ(parsePlist(toBinaryPlist(PlistArray((1u << 20) - 1, PlistValue(1)))).get<PlistArray>()->size(), (1u << 20) - 1);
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

namespace {

// A binary property list written object by object, for shapes no honest writer makes.
struct BinaryPlist {
  std::vector<Bytes> objects;
  std::vector<uint64_t> unreached; // offsets after the objects' own, which no reference needs to name

  static void bigEndian(Bytes& out, uint64_t v, unsigned size) {
    for (unsigned i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // An array of references to other objects (4-byte references).
  static Bytes array(const std::vector<uint32_t>& refs) {
    Bytes o;
    if (refs.size() < 15) {
      o.push_back(static_cast<std::uint8_t>(0xA0 | refs.size()));
    } else {
      o.push_back(0xAF);
      o.push_back(0x12);
      bigEndian(o, refs.size(), 4);
    }
    for (uint32_t r : refs) bigEndian(o, r, 4);
    return o;
  }
  static Bytes integer(std::uint8_t v) { return Bytes{0x10, v}; }
  // A dictionary of key and value references (4-byte references, fewer than 15 entries).
  static Bytes dictionary(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    Bytes o{static_cast<std::uint8_t>(0xD0 | entries.size())};
    for (const auto& e : entries) bigEndian(o, e.first, 4);
    for (const auto& e : entries) bigEndian(o, e.second, 4);
    return o;
  }
  static Bytes ascii(const std::string& s) {
    Bytes o{0x5F, 0x12};
    bigEndian(o, s.size(), 4);
    o.insert(o.end(), s.begin(), s.end());
    return o;
  }
  static Bytes data(uint32_t length) {
    Bytes o{0x4F, 0x12};
    bigEndian(o, length, 4);
    o.resize(o.size() + length, 0xAB);
    return o;
  }
  uint32_t add(Bytes object) {
    objects.push_back(std::move(object));
    return static_cast<uint32_t>(objects.size() - 1);
  }

  std::string bytes(uint32_t root = 0) const {
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (const Bytes& o : objects) {
      offsets.push_back(out.size());
      out.insert(out.end(), o.begin(), o.end());
    }
    const uint64_t tableAt = out.size();
    for (uint64_t at : offsets) bigEndian(out, at, 8);
    for (uint64_t at : unreached) bigEndian(out, at, 8);
    out.insert(out.end(), 6, 0);
    out.push_back(8); // offset size
    out.push_back(4); // reference size
    bigEndian(out, objects.size() + unreached.size(), 8);
    bigEndian(out, root, 8);
    bigEndian(out, tableAt, 8);
    return std::string(out.begin(), out.end());
  }
};

void expectRefused(const std::string& bytes, const std::string& why) {
  try {
    parsePlist(bytes);
    ADD_FAILURE() << "parsed: " << why;
  } catch (const PlistError& e) {
    EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
  }
}

} // namespace

// Each of these once crashed or hung a reader inside the parser library, before our own checks ran.
TEST(Plist, HostileShapesAreRefusedBeforeTheParserSeesThem) {
  BinaryPlist deep; // 100,000 arrays, each holding the next
  for (uint32_t i = 0; i + 1 < 100000; ++i) deep.objects.push_back(BinaryPlist::array({i + 1}));
  deep.objects.push_back(BinaryPlist::array({}));
  expectRefused(deep.bytes(), "nested too deeply");

  BinaryPlist shared; // 64 levels of [x, x]: a few bytes that expand to 2^64 copies
  for (uint32_t i = 0; i < 64; ++i) shared.objects.push_back(BinaryPlist::array({i + 1, i + 1}));
  shared.objects.push_back(BinaryPlist::integer(1));
  expectRefused(shared.bytes(), "too many objects");

  BinaryPlist cycle;
  cycle.objects.push_back(BinaryPlist::array({1}));
  cycle.objects.push_back(BinaryPlist::array({0}));
  expectRefused(cycle.bytes(), "refers to itself");

  // Dictionary keys that are no plain string made the parser library abort the process.
  BinaryPlist numberKey;
  numberKey.objects.push_back(Bytes{0xD1, 0, 0, 0, 1, 0, 0, 0, 1});
  numberKey.objects.push_back(BinaryPlist::integer(3));
  expectRefused(numberKey.bytes(), "key is not a plain string");
  BinaryPlist nulKey;
  nulKey.objects.push_back(Bytes{0xD1, 0, 0, 0, 1, 0, 0, 0, 1});
  nulKey.objects.push_back(Bytes{0x53, 'a', 0, 'b'});
  expectRefused(nulKey.bytes(), "key is not a plain string");
  // The same key, read first as a value: what an object measures is kept for every later reference.
  BinaryPlist nulKeyAfterValue;
  nulKeyAfterValue.objects.push_back(BinaryPlist::array({1, 2}));
  nulKeyAfterValue.objects.push_back(Bytes{0x53, 'a', 0, 'b'});
  nulKeyAfterValue.objects.push_back(BinaryPlist::dictionary({{1, 3}}));
  nulKeyAfterValue.objects.push_back(BinaryPlist::integer(3));
  expectRefused(nulKeyAfterValue.bytes(), "key is not a plain string");

  BinaryPlist badRef;
  badRef.objects.push_back(BinaryPlist::array({7}));
  expectRefused(badRef.bytes(), "not a property list");

  std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < 100000; ++i) xml += "<array>";
  expectRefused(xml, "nested too deeply");
}

// Leaves as another writer lays them out, byte by byte: the values read are the ones meant, and our
// own writer lays out 2^64 - 1 the same way.
TEST(Plist, LeavesReadAsTheFormatLaysThemOut) {
  const Bytes maxUnsigned{0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::pair<Bytes, PlistValue> cases[] = {
      {maxUnsigned, PlistUnsigned{std::numeric_limits<std::uint64_t>::max()}},
      {Bytes{0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 7},
      {Bytes{0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {Bytes{0x12, 0xFF, 0xFF, 0xFF, 0xFF}, 4294967295},
      {Bytes{0x53, 'a', 0, 'b'}, std::string("a\0b", 3)},
      {Bytes{0x63, 0, 'a', 0, 0, 0xD8, 0x3D}, std::string()}, // a lone high surrogate: refused below
      {Bytes{0x64, 0, 0xE9, 0, 0, 0xD8, 0x3D, 0xDE, 0x00}, std::string("\xC3\xA9\0\xF0\x9F\x98\x80", 7)},
      // 736672089.123456789 as a double: 0x41C5F45CAC8FCD6F
      {Bytes{0x33, 0x41, 0xC5, 0xF4, 0x5C, 0xAC, 0x8F, 0xCD, 0x6F}, PlistDate{736672089.123456789}},
      {Bytes{0x22, 0x3F, 0xC0, 0x00, 0x00}, 1.5},
  };
  for (const auto& [leaf, expected] : cases) {
    BinaryPlist p;
    p.add(BinaryPlist::array({1}));
    p.add(leaf);
    if (leaf[0] == 0x63) {
      expectRefused(p.bytes(), "not valid UTF-16");
      continue;
    }
    EXPECT_EQ(parsePlist(p.bytes()), PlistValue(PlistArray{expected})) << int(leaf[0]);
  }
  for (const Bytes& outOfRange : {Bytes{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
                                  Bytes{0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
    BinaryPlist p;
    p.add(BinaryPlist::array({1}));
    p.add(outOfRange);
    EXPECT_THROW(parsePlist(p.bytes()), PlistError);
  }
  const Bytes written = toBinaryPlist(PlistUnsigned{std::numeric_limits<std::uint64_t>::max()});
  EXPECT_NE(std::search(written.begin(), written.end(), maxUnsigned.begin(), maxUnsigned.end()), written.end());
}

TEST(Plist, ShapesAtTheLimitsStillParse) {
  BinaryPlist nested; // 500 levels: deeper than any real file, within the limit
  for (uint32_t i = 0; i + 1 < 500; ++i) nested.objects.push_back(BinaryPlist::array({i + 1}));
  nested.objects.push_back(BinaryPlist::integer(5));
  const PlistValue parsed = parsePlist(nested.bytes());
  const PlistValue* at = &parsed;
  for (int i = 0; i + 1 < 500; ++i) at = &at->get<PlistArray>()->front();
  EXPECT_EQ(*at, PlistValue(5));

  // A long array decodes in linear time (index-based walking took minutes).
  BinaryPlist wide;
  std::vector<uint32_t> refs(300000, 1);
  wide.objects.push_back(BinaryPlist::array(refs));
  wide.objects.push_back(BinaryPlist::integer(9));
  const PlistValue long_ = parsePlist(wide.bytes());
  ASSERT_EQ(long_.get<PlistArray>()->size(), 300000u);
  EXPECT_EQ(long_.get<PlistArray>()->back(), PlistValue(9));

  std::string xml = "<?xml version=\"1.0\"?><!-- <array> --><plist version=\"1.0\"><array><array/>"
                    "<string><![CDATA[<dict>]]></string></array></plist>";
  EXPECT_EQ(parsePlist(xml), PlistValue(PlistArray{PlistArray{}, "<dict>"}));
}

// The XML reader's limits hold at their exact values: 512 open containers, 2^20 objects.
TEST(Plist, XmlAtItsLimitsParsesAndOneBeyondIsRefused) {
  auto nested = [](int levels) {
    std::string xml = "<plist>";
    for (int i = 0; i < levels; ++i) xml += "<array>";
    for (int i = 0; i < levels; ++i) xml += "</array>";
    return xml + "</plist>";
  };
  auto items = [](std::size_t count) { // an array and count - 1 values
    std::string xml = "<plist><array>";
    for (std::size_t i = 1; i < count; ++i) xml += "<true/>";
    return xml + "</array></plist>";
  };
  EXPECT_NO_THROW(parsePlist(nested(512)));
  expectRefused(nested(513), "nested too deeply");
  EXPECT_EQ(parsePlist(items(1u << 20)).get<PlistArray>()->size(), (1u << 20) - 1);
  expectRefused(items((1u << 20) + 1), "too many objects");
  // 32 MB of text, keys included.
  const std::string half(16u << 20, 'x');
  const std::string two = "<plist><array><string>" + half + "</string><string>" + half + "</string></array></plist>";
  EXPECT_EQ(parsePlist(two).get<PlistArray>()->size(), 2u);
  expectRefused("<plist><array><string>" + half + "</string><string>" + half + "x</string></array></plist>",
                "too many bytes");
  expectRefused("<plist><dict><key>" + half + "</key><string>" + half + "x</string></dict></plist>", "too many bytes");
}

TEST(Plist, XmlThatHidesItsNestingIsRefusedWithoutBuildingIt) {
  for (const auto& e : noctivar::testing::xmlEvasions()) {
    SCOPED_TRACE(e.name);
    expectRefused(e.bytes, e.refusal);
  }
}

TEST(Plist, XmlOfPlainPlistGrammarReadsAsItSays) {
  struct Case {
    const char* xml;
    PlistValue expected;
  };
  const Case cases[] = {
      {"<!DOCTYPE plist PUBLIC \"-//X//DTD PLIST 1.0//EN\" \"x.dtd\"><plist><string>a</string></plist>", "a"},
      {"<?xml version=\"1.0\"?><?pi x?><!-- c --><plist version=\"1.0\"><!-- c --><array/></plist><!-- c -->",
       PlistArray{}},
      {"<plist><string>&lt;&amp;&gt;&quot;&apos;&#65;&#x263A;</string></plist>", "<&>\"'A\u263A"},
      {"<plist><string>a<!-- c -->b<![CDATA[<dict>]]>  </string></plist>", "ab<dict>  "},
      {"<plist><dict><key>a</key><integer> -7 </integer><key>b</key><real>2.5</real></dict></plist>",
       PlistDictionary{{"a", -7}, {"b", 2.5}}},
      {"<plist><array><true/><false></false><string/><data>AAH+\n/w==</data></array></plist>",
       PlistArray{true, false, "", Bytes{0x00, 0x01, 0xfe, 0xff}}},
      {"<plist><integer>0x10</integer></plist>", 16},
      {"<plist><integer>18446744073709551615</integer></plist>", PlistUnsigned{18446744073709551615u}},
      {"<plist><dict ><key>CF$UID</key><integer>3</integer></dict ></plist>", PlistUid{3}},
  };
  for (const Case& c : cases) EXPECT_EQ(parsePlist(std::string(c.xml)), c.expected) << c.xml;

  // Each refused by the check its error names.
  const std::pair<std::string, const char*> bad[] = {
      {"<plist><string>a&#0;b</string></plist>", "character reference out of range"},
      {"<plist><string>a&#xD800;b</string></plist>", "character reference out of range"},
      {"<plist><string>a&deep;b</string></plist>", "unknown entity reference"},
      {"<plist><string>a&lt b</string></plist>", "malformed entity reference"},
      {std::string("<plist><string>a\0b</string></plist>", 35), "NUL byte in text"},
      {std::string("<plist><string><![CDATA[a\0b]]></string></plist>", 47), "NUL byte in text"},
      {"<plist><string>a<!-- x -- y -->b</string></plist>", "\"--\" inside a comment"},
      {"<!-- x -- y --><plist><true/></plist>", "\"--\" inside a comment"},
      {"<!-- \x01 --><plist><true/></plist>", "control byte in a comment"},
      {"<?pi \x02?><plist><true/></plist>", "control byte in a processing instruction"},
      {"<!DOCTYPE plist [<!ENTITY x \"y\">]><plist><true/></plist>", "DOCTYPE with an internal subset"},
      {"<!DOCTYPE plist \x03><plist><true/></plist>", "control byte in the DOCTYPE"},
      {"<plist v=\"\x04\"><true/></plist>", "control byte in a tag"},
      {"<plist v=\"&amp;\"><true/></plist>", "malformed attributes"},
      {"<plist><string a=\"b\">x</string></plist>", "attributes on <string>"},
      {std::string("<plist><array\0></array></plist>", 31), "malformed tag name"},
      {"<plist><arr-ay></arr-ay></plist>", "malformed tag name"},
      {"<plist><strin>a</strin></plist>", "unknown element <strin>"},
      {"<plist><array></dict></plist>", "unexpected </dict>"},
      {"<plist><dict><key>a</key></dict></plist>", "<key> without a value"},
      {"<plist><dict><string>a</string></dict></plist>", "<string> where a <key> belongs"},
      {"<plist><string>a<true/></string></plist>", "<string> holds markup"},
      {"<plist><integer>1x</integer></plist>", "malformed <integer>"},
      {"<plist><integer>18446744073709551616</integer></plist>", "<integer> out of range"},
      {"<plist><integer>-9223372036854775809</integer></plist>", "<integer> out of range"},
      {"<plist><data>A*==</data></plist>", "malformed <data>"},
      {"<plist><string>a</string><string>b</string></plist>", "more than one value in <plist>"},
      {"<plist></plist>", "empty <plist>"},
      {"<plist><true/></plist>x", "text after </plist>"},
      {"<plist><date>2024-13-01T00:00:00Z</date></plist>", "malformed <date>"},
  };
  for (const auto& [xml, why] : bad) {
    SCOPED_TRACE(xml);
    expectRefused(xml, why);
  }
}

// Under a decimal-comma locale (the user's, put in force by the GUI toolkit) reals read as they are
// written, "1,5" stays malformed, and the typed fixture of an independent writer reads the same.
TEST(Plist, XmlRealsReadTheSameUnderADecimalCommaLocale) {
  noctivar::testing::DecimalCommaLocale comma;
  EXPECT_EQ(parsePlist(std::string("<plist><array><real>1.5</real><real>-2.5e3</real><real> 0.25 </real></array></plist>")),
            (PlistValue(PlistArray{1.5, -2500.0, 0.25})));
  expectRefused("<plist><real>1,5</real></plist>", "malformed <real>");
  expectTypedFixture(fixture("types.xml"), true);
}

// One data or string object that an array lists many times: a reader copies it for every reference,
// so the bytes once expanded are bounded as well as the number of objects.
// Leaves are counted as the reader builds them: every shared reference copied, strings as UTF-8 (a
// one-byte character above 0x7F takes two bytes, a UTF-16 unit up to three, a surrogate pair four).
TEST(Plist, SharedLeavesAreCountedWithTheirCopies) {
  struct Case {
    const char* name;
    std::uint8_t marker;              // 0x4_ data, 0x5_ one-byte string, 0x6_ UTF-16 string
    uint32_t length;                  // in bytes (data, one-byte string) or UTF-16 units
    std::vector<std::uint16_t> fill;  // the bytes or units, in turn
    uint32_t references;
    bool refused;
  };
  const Case cases[] = {
      {"1 MB data 20 times", 0x4F, 1u << 20, {'a'}, 20, false},
      {"1 MB data 40 times", 0x4F, 1u << 20, {'a'}, 40, true},
      {"3.9 MB data 300 times", 0x4F, 3900000, {'a'}, 300, true},
      {"1 MB string 40 times", 0x5F, 1u << 20, {'a'}, 40, true},
      {"1 MB data 32 times: 32 MB exactly", 0x4F, 1u << 20, {'a'}, 32, false},
      {"1 MB of Latin-1 32 times: 64 MB once built", 0x5F, 1u << 20, {0xE9}, 32, true},
      {"512 KB of Latin-1 and ASCII 43 times: 32.25 MB once built", 0x5F, 1u << 19, {0xE9, 'a'}, 43, true},
      {"512 KB of Latin-1 32 times: 32 MB exactly", 0x5F, 1u << 19, {0xE9}, 32, false},
      {"512 K UTF-16 units of the euro sign 24 times: 36 MB", 0x6F, 1u << 19, {0x20AC}, 24, true},
      {"512 K UTF-16 units of ASCII 24 times: 12 MB", 0x6F, 1u << 19, {'a'}, 24, false},
      {"512 K UTF-16 units of e-acute 32 times: 32 MB exactly", 0x6F, 1u << 19, {0xE9}, 32, false},
      {"256 K surrogate pairs 32 times: 32 MB exactly", 0x6F, 1u << 19, {0xD83D, 0xDE00}, 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryPlist p;
    p.objects.push_back(BinaryPlist::array(std::vector<uint32_t>(c.references, 1)));
    Bytes leaf{c.marker, 0x12};
    BinaryPlist::bigEndian(leaf, c.length, 4);
    for (uint32_t i = 0; i < c.length; ++i) {
      const std::uint16_t v = c.fill[i % c.fill.size()];
      if (c.marker == 0x6F) leaf.push_back(static_cast<std::uint8_t>(v >> 8));
      leaf.push_back(static_cast<std::uint8_t>(v));
    }
    p.objects.push_back(std::move(leaf));
    if (c.refused) {
      expectRefused(p.bytes(), "too many bytes");
      continue;
    }
    const std::string bytes = p.bytes();
    const PlistValue parsed = parsePlist(bytes);
    ASSERT_EQ(parsed.get<PlistArray>()->size(), c.references);
    const PlistValue& copy = parsed.get<PlistArray>()->front();
    const uint64_t each = copy.get<Bytes>() ? copy.get<Bytes>()->size() : copy.get<std::string>()->size();
    const PlistSize size = measurePlist(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(size.bytes, each * c.references);
    EXPECT_EQ(size.objects, objectCount(parsed));
    if (size.bytes == 32u << 20) {
      // At the limit: one byte more is refused, whether data or a dictionary's key.
      std::vector<uint32_t> refs(c.references, 1);
      BinaryPlist more = p;
      refs.push_back(more.add(BinaryPlist::data(1)));
      more.objects[0] = BinaryPlist::array(refs);
      expectRefused(more.bytes(), "too many bytes");
      BinaryPlist keyed = p;
      const uint32_t key = keyed.add(BinaryPlist::ascii("k"));
      refs.back() = keyed.add(BinaryPlist::dictionary({{key, keyed.add(BinaryPlist::integer(1))}}));
      keyed.objects[0] = BinaryPlist::array(refs);
      expectRefused(keyed.bytes(), "too many bytes");
    }
  }
  // Our own writer refuses what the reader would: a string it writes as UTF-16 is read back as the
  // same UTF-8, no more.
  std::string acute;
  for (int i = 0; i < (1 << 20) / 2; ++i) acute += "\xC3\xA9";
  const PlistArray thirtyTwo(32, acute); // 32 MB exactly
  EXPECT_EQ(parsePlist(toBinaryPlist(thirtyTwo)), PlistValue(thirtyTwo));
  PlistArray over = thirtyTwo;
  over.push_back("a");
  EXPECT_THROW(toBinaryPlist(over), PlistError);
}

// Containers that list each other: a few hundred bytes that the parser library would expand into a
// million nodes (seconds and hundreds of MB per message). Real writers share leaves, never containers.
TEST(Plist, SharedContainersAreRefusedBeyondWhatTheirOwnReferencesExpandTo) {
  // `levels` arrays, each listing the next twice, over one integer.
  auto nestedArrays = [](uint32_t levels) {
    BinaryPlist p;
    for (uint32_t i = 0; i < levels; ++i) p.add(BinaryPlist::array({i + 1, i + 1}));
    p.add(BinaryPlist::integer(1));
    return p.bytes();
  };
  // `levels` dictionaries {a: next, b: next}, over one integer.
  auto nestedDictionaries = [](uint32_t levels) {
    BinaryPlist p;
    const uint32_t a = levels + 1, b = levels + 2;
    for (uint32_t i = 0; i < levels; ++i) p.add(BinaryPlist::dictionary({{a, i + 1}, {b, i + 1}}));
    p.add(BinaryPlist::integer(1));
    p.add(BinaryPlist::ascii("a"));
    p.add(BinaryPlist::ascii("b"));
    return p.bytes();
  };
  // A root array listing one array `times` times, which lists one integer `items` times.
  auto listedTimes = [](uint32_t times, uint32_t items) {
    BinaryPlist p;
    p.add(BinaryPlist::array(std::vector<uint32_t>(times, 1)));
    p.add(BinaryPlist::array(std::vector<uint32_t>(items, 2)));
    p.add(BinaryPlist::integer(7));
    return p.bytes();
  };
  auto dataListedTimes = [](uint32_t length, uint32_t times) {
    BinaryPlist p;
    p.add(BinaryPlist::array(std::vector<uint32_t>(times, 1)));
    p.add(BinaryPlist::data(length));
    return p.bytes();
  };
  // A store of 2,000 entries: its keys, a default name, true and small numbers shared by every entry.
  auto store = [] {
    BinaryPlist p;
    p.add({});
    const uint32_t entriesKey = p.add(BinaryPlist::ascii("entries"));
    const uint32_t keys[] = {p.add(BinaryPlist::ascii("identifier")), p.add(BinaryPlist::ascii("name")),
                             p.add(BinaryPlist::ascii("enabled")), p.add(BinaryPlist::ascii("order"))};
    const uint32_t untitled = p.add(BinaryPlist::ascii("Untitled"));
    const uint32_t yes = p.add(Bytes{0x09});
    std::vector<uint32_t> small;
    for (std::uint8_t i = 0; i < 10; ++i) small.push_back(p.add(BinaryPlist::integer(i)));
    std::vector<uint32_t> entries;
    for (uint32_t i = 0; i < 2000; ++i) {
      const uint32_t id = p.add(BinaryPlist::ascii("scene-" + std::to_string(i)));
      entries.push_back(p.add(BinaryPlist::dictionary(
          {{keys[0], id}, {keys[1], untitled}, {keys[2], yes}, {keys[3], small[i % 10]}})));
    }
    p.objects[0] = BinaryPlist::dictionary({{entriesKey, p.add(BinaryPlist::array(entries))}});
    return p.bytes();
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* refused; // what the error says; null when the list parses
  };
  const char* const shared = "expands shared containers too far";
  const Case cases[] = {
      {"19 levels of [x, x]: 2^20 - 1 nodes from 20 objects", nestedArrays(19), shared},
      {"16 levels of {a: x, b: x}", nestedDictionaries(16), shared},
      {"an array of 1,000 items listed 1,000 times", listedTimes(1000, 1000), shared},
      {"a 64 KB data object listed 1,000 times", dataListedTimes(64 << 10, 1000), "too many bytes"},
      // At the margin: 15 x 81 + 1 = 1,216 nodes = 2 x (15 + 80 + 1) + 1,024.
      {"an array of 80 items listed 15 times", listedTimes(15, 80), nullptr},
      {"an array of 81 items listed 15 times", listedTimes(15, 81), shared},
      {"a store of 2,000 entries sharing keys and values", store(), nullptr},
  };
  for (const Case& c : cases) {
    if (c.refused) {
      SCOPED_TRACE(c.name);
      expectRefused(c.bytes, c.refused);
      continue;
    }
    EXPECT_NO_THROW(parsePlist(c.bytes)) << c.name;
  }
  const PlistValue parsed = parsePlist(store());
  const auto* entries = parsed.get<PlistDictionary>()->get<PlistArray>("entries");
  ASSERT_EQ(entries->size(), 2000u);
  EXPECT_EQ((*entries)[1999], (PlistDictionary{{"identifier", "scene-1999"}, {"name", "Untitled"},
                                               {"enabled", true}, {"order", 9}}));
}

// An offset table may name far more objects than any reference reaches (millions of offsets after
// a few objects). The measure keeps its state only for the objects it reaches then, so each shape
// reads the same behind such a table as without it, and an offset no reference leads to is never
// read, while one a reference leads to is.
TEST(Plist, OffsetsNoReferenceLeadsToChangeNothing) {
  // 300 entries sharing their keys, true and small numbers, with their ids.
  auto store = [] {
    BinaryPlist p;
    p.add({});
    const uint32_t id = p.add(BinaryPlist::ascii("id")), on = p.add(BinaryPlist::ascii("on")),
                   order = p.add(BinaryPlist::ascii("order")), yes = p.add(Bytes{0x09});
    std::vector<uint32_t> small, entries;
    for (std::uint8_t i = 0; i < 10; ++i) small.push_back(p.add(BinaryPlist::integer(i)));
    for (uint32_t i = 0; i < 300; ++i)
      entries.push_back(p.add(BinaryPlist::dictionary(
          {{id, p.add(BinaryPlist::ascii("scene-" + std::to_string(i)))}, {on, yes}, {order, small[i % 10]}})));
    p.objects[0] = BinaryPlist::array(entries);
    return p;
  };
  auto latin1Key = [] { // a key of Latin-1 and a value holding a NUL, both one byte a character
    BinaryPlist p;
    p.add(BinaryPlist::dictionary({{1, 2}}));
    p.add(Bytes{0x53, 0xE9, 't', 0xE9});
    p.add(Bytes{0x53, 'a', 0, 'b'});
    return p;
  };
  auto cycle = [] {
    BinaryPlist p;
    p.add(BinaryPlist::array({1}));
    p.add(BinaryPlist::array({2}));
    p.add(BinaryPlist::array({0}));
    return p;
  };
  auto nulKeyAfterValue = [] {
    BinaryPlist p;
    p.add(BinaryPlist::array({1, 2}));
    p.add(Bytes{0x53, 'a', 0, 'b'});
    p.add(BinaryPlist::dictionary({{1, 3}}));
    p.add(BinaryPlist::integer(3));
    return p;
  };
  auto nested = [](uint32_t levels) {
    BinaryPlist p;
    for (uint32_t i = 0; i < levels; ++i) p.add(BinaryPlist::array({i + 1}));
    p.add(BinaryPlist::integer(5));
    return p;
  };
  auto doubled = [](uint32_t levels) { // `levels` arrays, each listing the next twice
    BinaryPlist p;
    for (uint32_t i = 0; i < levels; ++i) p.add(BinaryPlist::array({i + 1, i + 1}));
    p.add(BinaryPlist::integer(1));
    return p;
  };
  auto dataListed = [](uint32_t length, uint32_t times) {
    BinaryPlist p;
    p.add(BinaryPlist::array(std::vector<uint32_t>(times, 1)));
    p.add(BinaryPlist::data(length));
    return p;
  };
  struct Case {
    const char* name;
    BinaryPlist list;
    const char* refused; // what the error says; null when the list parses
  };
  const Case cases[] = {
      {"a store of 300 entries sharing keys and values", store(), nullptr},
      {"a key of Latin-1", latin1Key(), nullptr},
      {"500 levels", nested(500), nullptr},
      {"an array that lists itself through two others", cycle(), "refers to itself"},
      {"a key with a NUL, read first as a value", nulKeyAfterValue(), "key is not a plain string"},
      {"513 levels", nested(513), "nested too deeply"},
      {"19 levels of [x, x]", doubled(19), "expands shared containers too far"},
      {"a 32 KB data object listed 1,025 times", dataListed(32 << 10, 1025), "too many bytes"},
  };
  const auto span = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryPlist padded = c.list;
    // 300,000 offsets over the first object's bytes, and the last beyond the end of the list.
    padded.unreached.assign(300000, 8);
    padded.unreached.back() = ~uint64_t{0};
    const std::string plain = c.list.bytes(), behind = padded.bytes();
    if (c.refused) {
      expectRefused(plain, c.refused);
      expectRefused(behind, c.refused);
      try {
        measurePlist(span(behind));
        ADD_FAILURE() << "measured";
      } catch (const PlistError& e) {
        EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
      }
      continue;
    }
    EXPECT_EQ(parsePlist(behind), parsePlist(plain));
    const PlistSize measured = measurePlist(span(behind)), expected = measurePlist(span(plain));
    EXPECT_EQ(measured.objects, expected.objects);
    EXPECT_EQ(measured.bytes, expected.bytes);
  }
  // The offset out of range, once a reference leads to it.
  BinaryPlist leads;
  leads.add(BinaryPlist::array({300000}));
  leads.unreached.assign(300000, 8);
  leads.unreached.back() = ~uint64_t{0};
  expectRefused(leads.bytes(), "not a property list");
}

// Insertion order kept, every key found, replacing and erasing keep the rest, at every size.
TEST(Plist, DictionariesKeepOrderAndFindEveryKeyAtEverySize) {
  for (int size : {0, 1, 15, 16, 17, 1000, 200000}) {
    PlistDictionary d;
    for (int i = 0; i < size; ++i) d.set("k" + std::to_string(i * 7919 % (size ? size : 1)), i);
    ASSERT_EQ(d.size(), static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
      const std::string key = "k" + std::to_string(i * 7919 % size);
      ASSERT_NE(d.find(key), nullptr) << size << " " << key;
      ASSERT_EQ(*d.get<std::int64_t>(key), i) << size;
    }
    EXPECT_EQ(d.find("absent"), nullptr);
    if (size < 3) continue;
    const std::vector<std::string> before = d.keys();
    d.set(before[1], "replaced");
    EXPECT_EQ(d.keys(), before);
    EXPECT_TRUE(d.erase(before[0]));
    EXPECT_EQ(d.find(before[0]), nullptr);
    EXPECT_EQ(*d.get<std::string>(before[1]), "replaced");
    EXPECT_EQ(*d.get<std::int64_t>(before.back()), size - 1);
    d.set(before[0], 0);
    EXPECT_EQ(d.keys().back(), before[0]);
    EXPECT_EQ(d.size(), static_cast<std::size_t>(size));
    // Keys that subscripting adds are found like the others.
    for (int i = 0; i < 20; ++i) d["added" + std::to_string(i)] = PlistValue(i);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(*d.get<std::int64_t>("added" + std::to_string(i)), i) << size;
    EXPECT_EQ(d.size(), static_cast<std::size_t>(size) + 20);
  }
}
