/*
 * Tests for the keyed archiver and unarchiver and for remapToRealXPC. They check the archive's
 * layout, round trips through binary property list bytes, value objects, and archives that are
 * malformed or expand too far, which must record an error or raise instead of crashing. The remap
 * tests register FakeFrameworkClass to decode the shim's archive, and they read the logged host
 * errors. The helpers build view models with no groups or with one group, resolve a UID into
 * "$objects", and keep only host error lines.
 */
#include "extension/schema/KeyedArchiver.h"
#include "extension/schema/KeyedUnarchiver.h"
#include "extension/schema/RemapToRealXPC.h"
#include "extension/schema/ShimViewModelsXPC.h"

#include "platform/log/Log.h"
#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Values.h"
#include "platform/plist/PlistCodec.h"

#include "CodedTree.h"
#include "FakeFrameworkClass.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace noctivar;
using namespace noctivar::schema;
using namespace noctivar::schema::testing;
using platform::LogCapture;
using platform::PlistUid;
using platform::PlistValue;

namespace {

// Both surfaces are present with no groups, the default refresh policy, and modification not
// disabled.
SettingsViewModels emptyModels() {
  const SettingsViewModel empty{{}, RefreshPolicy::default_, false};
  return SettingsViewModels{empty, empty};
}

// One group holding one item, on the desktop only; screenSaver is nullopt, so the optional
// surface, data, URLs and several enum cases all go through coding.
SettingsViewModels sampleModels() {
  const ChoiceID id{"c", ChoiceIDDescriptor{{"p"}, "i", {URL::fromFilePath("/f", false)}, Bytes{1, 2}}};
  const ChoiceDescriptor choice{id, {"p"}, "i", "Name", "d", Thumbnail::image(URL::fromFilePath("/t.png", false)), true, {}};
  const SettingsItem item{id, "Item", Thumbnail::customButton(CustomButton::shuffleColorsButton), choice,
                          ContentBadge::dynamic, false, 3, Disposability::purgeable};
  const SettingsGroup group{{"g"}, {item}, "G", Disposability::none, 1, {"s"}, id, false, ContextMenu{}, Bytes{9}};
  return SettingsViewModels{SettingsViewModel{{group}, RefreshPolicy::default_, true}, std::nullopt};
}

// Precondition: archive is a keyed archive dictionary, and ref is a UID whose value indexes
// "$objects".
const PlistValue& at(const PlistValue& archive, const PlistValue& ref) {
  return (*archive.get<PlistDictionary>()->get<PlistArray>("$objects"))[ref.get<PlistUid>()->value];
}

// Keeps only host lines at error level, in logged order, so debug lines such as the shim's own are
// left out.
std::vector<std::string> hostErrors(const LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines())
    if (line.category == "host" && line.level == platform::LogLevel::error) out.push_back(line.message);
  return out;
}

} // namespace

TEST(KeyedArchive, RootObjectRecordsItsClassAndOneEntry) {
  KeyedArchiver archiver;
  archiver.encodeObject(ShimViewModelsXPC::make(emptyModels()), KeyedArchiver::rootKey);
  const PlistValue archive = archiver.archive();
  const auto& dict = *archive.get<PlistDictionary>();
  // The vector comparison also checks that the top-level keys come in this order.
  EXPECT_EQ(dict.keys(), (std::vector<std::string>{"$version", "$archiver", "$top", "$objects"}));
  EXPECT_EQ(*dict.get<std::int64_t>("$version"), 100000);
  EXPECT_EQ(*dict.get<std::string>("$archiver"), "NSKeyedArchiver");
  // Slot 0 holds "$null", so UID 0 stands for nil; an archive with nothing encoded still has one
  // object.
  EXPECT_EQ(*dict.get<PlistArray>("$objects")->front().get<std::string>(), "$null");

  // "$top" maps the root key to a UID, which at() resolves into the root object's record.
  const PlistValue& rootRef = *dict.get<PlistDictionary>("$top")->find("root");
  const auto& root = *at(archive, rootRef).get<PlistDictionary>();
  EXPECT_EQ(root.keys(), (std::vector<std::string>{"$class", "WallpaperSettingsViewModels"}));
  // exactTree also checks that "$classname" precedes "$classes", and that the class chain ends at
  // NSObject.
  EXPECT_TRUE(exactTree(at(archive, *root.find("$class")),
                        D({{"$classname", S("ShimViewModelsXPC")}, {"$classes", A({S("ShimViewModelsXPC"), S("NSObject")})}})));
  // The entry is an archived dictionary: keys and objects by reference, in the coded order.
  const auto& entry = *at(archive, *root.find("WallpaperSettingsViewModels")).get<PlistDictionary>();
  EXPECT_EQ(*at(archive, *entry.find("$class")).get<PlistDictionary>()->get<std::string>("$classname"), "NSDictionary");
  const auto& keys = *entry.get<PlistArray>("NS.keys");
  // Both surfaces of emptyModels are present, so there are exactly two keys.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(*at(archive, keys[0]).get<std::string>(), "desktop");
  EXPECT_EQ(*at(archive, keys[1]).get<std::string>(), "screenSaver");

  // What goes through binary bytes comes back the same.
  EXPECT_EQ(platform::parsePlist(archiver.encodedData()), archive);
}

TEST(KeyedArchive, PropertyListsComeBackExactlyThroughBinaryBytes) {
  const CodedNode coded = encode(sampleModels());
  KeyedArchiver archiver;
  archiver.encodePropertyList(coded, "value");
  archiver.encodeInt64(-7, "int");
  archiver.encodeBool(true, "flag");
  archiver.encodeString("text", "string");
  auto unarchiver = KeyedUnarchiver::open(archiver.encodedData());
  ASSERT_TRUE(unarchiver);
  auto back = unarchiver->decodePropertyList("value");
  ASSERT_TRUE(back);
  EXPECT_TRUE(exactTree(*back, coded)); // integers, bools, data and empty containers kept apart
  EXPECT_EQ(decode<SettingsViewModels>(*back), sampleModels());
  EXPECT_EQ(unarchiver->decodeInt64("int"), -7);
  EXPECT_EQ(unarchiver->decodeBool("flag"), true);
  EXPECT_EQ(unarchiver->decodeString("string"), "text");
  // A key holding an integer does not read as a bool: -7 gives nullopt instead of being converted.
  EXPECT_EQ(unarchiver->decodeBool("int"), std::nullopt);
  EXPECT_FALSE(unarchiver->containsValue("missing"));
  EXPECT_FALSE(unarchiver->error());

  // A value no property list can hold is refused before anything is written.
  KeyedArchiver refusing;
  // Built with an explicit length, the string keeps all three bytes, including the NUL in the
  // middle.
  EXPECT_THROW(refusing.encodePropertyList(D({{"k", S(std::string("a\0b", 3))}}), "value"), ArchiveError);
  // Only the "$null" slot is there, so the refused call left no partial objects behind.
  EXPECT_EQ(refusing.archive().get<PlistDictionary>()->get<PlistArray>("$objects")->size(), 1u);
}

TEST(KeyedArchive, ValueObjectsRoundTrip) {
  namespace objc = platform::objc;
  objc::Id url = objc::makeURL("file:///tmp/x.png");
  objc::Id list = objc::makeArray({objc::makeString("a"), objc::makeNumber(PlistValue(3)), url,
                                   objc::makeDictionary({{"k", objc::makeData(Bytes{1, 2})}})});
  KeyedArchiver archiver;
  archiver.encodeObject(list, "list");
  archiver.encodeObject(nullptr, "none");
  auto unarchiver = KeyedUnarchiver::open(archiver.encodedData());
  // The array holds a string, a number, a URL and a dictionary of data, so each value class is
  // coded and decoded once.
  objc::Id back = unarchiver->decodeObject("list");
  const auto* items = objc::arrayValue(back.get());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ(*objc::stringValue((*items)[0].get()), "a");
  EXPECT_EQ(*objc::numberValue((*items)[1].get()), PlistValue(3));
  EXPECT_EQ(*objc::urlValue((*items)[2].get()), "file:///tmp/x.png");
  EXPECT_EQ(*objc::dataValue(objc::dictionaryValue((*items)[3].get())->at("k").get()), (Bytes{1, 2}));
  EXPECT_EQ(unarchiver->decodeObject("none"), nullptr);
  // The nil key is present even though it decodes to nullptr, which keeps it apart from a missing
  // key.
  EXPECT_TRUE(unarchiver->containsValue("none"));
  EXPECT_FALSE(unarchiver->error());
}

TEST(KeyedArchive, UnarchiverRefusesWhatIsNoArchive) {
  std::string reason;
  // Bytes that don't parse are refused, and the reason out-parameter is filled in.
  EXPECT_FALSE(KeyedUnarchiver::open(platform::toBytes("not a plist"), &reason));
  EXPECT_FALSE(reason.empty());
  // A dictionary that is not a keyed archive and a top-level array are both refused when opening.
  EXPECT_FALSE(KeyedUnarchiver::open(D({{"$archiver", S("other")}})));
  EXPECT_FALSE(KeyedUnarchiver::open(PlistValue(PlistArray{})));
}

TEST(KeyedArchive, BrokenArchivesRecordErrorsInsteadOfCrashing) {
  // A class record whose chain holds only the named class.
  auto classRecord = [](const char* name) { return D({{"$classname", S(name)}, {"$classes", A({S(name)})}}); };
  // Wraps objects in a full archive header whose root is UID 1, so index 1 must hold the root
  // record.
  auto archiveWith = [](PlistArray objects) {
    return PlistValue(PlistDictionary{{"$version", PlistValue(100000)},
                                      {"$archiver", PlistValue("NSKeyedArchiver")},
                                      {"$top", D({{"root", PlistValue(PlistUid{1})}})},
                                      {"$objects", PlistValue(std::move(objects))}});
  };
  // 60 arrays, each holding the next one twice: a small archive for 2^60 values.
  PlistArray laughs{S("$null")};
  // Layout: slot 0 is "$null", slots 1 to 60 are arrays, slot 61 (levels + 1) is "leaf", and slot
  // 62 (levels + 2) is the NSArray class record; array 60 points twice at slot 61.
  const std::uint64_t levels = 60, arrayClass = levels + 2;
  for (std::uint64_t i = 1; i <= levels; ++i)
    laughs.push_back(D({{"$class", PlistValue(PlistUid{arrayClass})},
                        {"NS.objects", A({PlistValue(PlistUid{i + 1}), PlistValue(PlistUid{i + 1})})}}));
  laughs.push_back(S("leaf"));
  laughs.push_back(classRecord("NSArray"));
  struct Case {
    const char* name;
    PlistValue archive;
  };
  {
    // As objects the arrays are shared, 60 of them; as a property list the tree would never end.
    auto unarchiver = KeyedUnarchiver::open(archiveWith(laughs));
    // With this policy a failure sets error() and returns; a freshly opened unarchiver raises
    // instead, as the loop below shows.
    unarchiver->setDecodingFailurePolicy(KeyedUnarchiver::DecodingFailurePolicy::setErrorAndReturn);
    // Decoding objects shares each UID, so the 60 arrays are built once each and no error is
    // recorded.
    EXPECT_TRUE(unarchiver->decodeObject("root"));
    EXPECT_FALSE(unarchiver->error());
    // A property list copies every reference, so doubling at each of 60 levels would give 2^60
    // leaves; the count limit refuses it.
    EXPECT_EQ(unarchiver->decodePropertyList("root"), std::nullopt);
    EXPECT_EQ(unarchiver->error(), "The archive's property list is too large.");
  }
  // The bad cases: a class UID 9 past a two-slot table, an array listing its own UID, an NS.keys
  // entry that resolves to the integer 4, a class name no registry holds, and a record with no
  // "$class".
  const Case cases[] = {
      {"reference out of range", archiveWith({S("$null"), D({{"$class", PlistValue(PlistUid{9})}})})},
      {"array holding itself",
       archiveWith({S("$null"), D({{"$class", PlistValue(PlistUid{2})}, {"NS.objects", A({PlistValue(PlistUid{1})})}}),
                    classRecord("NSArray")})},
      {"dictionary with a number key",
       archiveWith({S("$null"),
                    D({{"$class", PlistValue(PlistUid{2})},
                       {"NS.keys", A({PlistValue(PlistUid{3})})},
                       {"NS.objects", A({PlistValue(PlistUid{3})})}}),
                    classRecord("NSDictionary"), I(4)})},
      {"unknown class", archiveWith({S("$null"), D({{"$class", PlistValue(PlistUid{2})}}), classRecord("NoSuchClass")})},
      {"record without class", archiveWith({S("$null"), D({{"x", I(1)}})})},
  };
  for (const auto& c : cases) {
    auto unarchiver = KeyedUnarchiver::open(c.archive);
    ASSERT_TRUE(unarchiver) << c.name;
    unarchiver->setDecodingFailurePolicy(KeyedUnarchiver::DecodingFailurePolicy::setErrorAndReturn);
    EXPECT_EQ(unarchiver->decodeObject("root"), nullptr) << c.name;
    EXPECT_TRUE(unarchiver->error()) << c.name;

    // A second, fresh unarchiver with the default policy must throw on the same archive.
    auto raising = KeyedUnarchiver::open(c.archive);
    EXPECT_THROW(raising->decodeObject("root"), objc::Exception) << c.name;
  }
}

// Without the substitution the archive object itself would have to decode: it cannot, and says so.
TEST(KeyedArchive, ArchiveObjectWithoutSubstitutionGivesNothingWithAnError) {
  // archivedData encodes the shim under the root key, so its record names ShimViewModelsXPC.
  const auto bytes = KeyedArchiver::archivedData(ShimViewModelsXPC::make(emptyModels()));
  auto unarchiver = KeyedUnarchiver::open(bytes);
  unarchiver->setDecodingFailurePolicy(KeyedUnarchiver::DecodingFailurePolicy::setErrorAndReturn);
  EXPECT_EQ(unarchiver->decodeObject("root"), nullptr);
  EXPECT_EQ(unarchiver->error(), "decode not needed");

  auto raising = KeyedUnarchiver::open(bytes);
  // FAIL only runs if decodeObject returns without raising.
  try {
    raising->decodeObject("root");
    FAIL();
  } catch (const objc::Exception& e) {
    // The exception's name and reason match the error that the setErrorAndReturn policy records.
    EXPECT_EQ(e.name(), KeyedUnarchiver::invalidUnarchiveOperation);
    EXPECT_EQ(e.reason(), "decode not needed");
  }
}

TEST(KeyedArchive, ArchiveObjectWritesNothingIntoOtherCoders) {
  LogCapture capture;
  auto shim = ShimViewModelsXPC::make(emptyModels());
  // Encoding into this coder must not write; since every write raises, EXPECT_NO_THROW shows the
  // shim wrote nothing.
  objc::Coder xpcCoder(*objc::ClassRegistry::shared().lookUp("NSXPCCoder")); // raises on any write
  EXPECT_NO_THROW(shim->encode(xpcCoder));
  // The shim checks the coder's class and only logs, at debug level, with its two-space
  // "[ShimXPC]" prefix.
  EXPECT_EQ(capture.messages("host"), std::vector<std::string>{"  [ShimXPC] encode error: coder is not NSKeyedArchiver"});
  EXPECT_EQ(capture.lines().at(0).level, platform::LogLevel::debug);

  // A subclass of the keyed archiver's class is a keyed archiver.
  auto& registry = objc::ClassRegistry::shared();
  // The subclass gets no members of its own; it only names NSKeyedArchiver as its superclass, so
  // the shim's class check has to follow the superclass.
  const auto& subclass = registry.registerClass({.name = "TestKeyedArchiverSubclass", .superclass = "NSKeyedArchiver"});
  KeyedArchiver archiver(subclass);
  shim->encode(archiver);
  EXPECT_FALSE(shim->encodeError());
  // Unregistered at the end, so later tests see a registry without it.
  registry.unregisterClass("TestKeyedArchiverSubclass");
}

TEST(RemapToRealXPC, WithoutTheFrameworkClassGivesNothing) {
  LogCapture capture;
  // No FakeFrameworkClass is alive, so the framework class is missing and exactly one host error
  // is logged.
  EXPECT_EQ(remapToRealXPC(sampleModels()), nullptr);
  EXPECT_EQ(hostErrors(capture), std::vector<std::string>{"settings: WallpaperSettingsViewModelsXPC unavailable"});
}

TEST(RemapToRealXPC, FrameworkClassDecodesTheSameViewModels) {
  FakeFrameworkClass framework;
  LogCapture capture;
  // Both model sets are checked against the same registered class, the one with groups and the
  // empty one.
  for (const auto& models : {sampleModels(), emptyModels()}) {
    objc::Id object = remapToRealXPC(models);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->getClass().name(), "WallpaperSettingsViewModelsXPC");
    auto coded = FakeFrameworkClass::viewModels(object);
    ASSERT_TRUE(coded);
    // The decoded tree matches the direct encoding down to key order, and it decodes back to equal
    // models.
    EXPECT_TRUE(exactTree(*coded, encode(models)));
    EXPECT_EQ(decode<SettingsViewModels>(*coded), models);
  }
  // Both surfaces present even without groups.
  auto coded = FakeFrameworkClass::viewModels(remapToRealXPC(emptyModels()));
  EXPECT_EQ(coded->get<PlistDictionary>()->keys(), (std::vector<std::string>{"desktop", "screenSaver"}));
  // Neither run logged a host error.
  EXPECT_TRUE(hostErrors(capture).empty());
}

TEST(RemapToRealXPC, DecodingErrorsAreLogged) {
  struct Case {
    FakeFrameworkClass::Behaviour behaviour;
    bool object;
    std::string line;
  };
  // recordErrorKeepObject still yields an object, but the error is logged; a raise is logged as
  // the exception name, a colon, then its reason.
  const Case cases[] = {
      {FakeFrameworkClass::Behaviour::recordErrorKeepObject, true, "settings: unarchive error: fake framework error"},
      {FakeFrameworkClass::Behaviour::recordErrorNoObject, false, "settings: unarchive error: fake framework error"},
      {FakeFrameworkClass::Behaviour::raise, false,
       "settings: unarchive error: NSInvalidArgumentException: fake framework refuses"},
  };
  for (const auto& c : cases) {
    // Each iteration registers its own class and unregisters it at the end of the iteration, so no
    // case sees another's behaviour.
    FakeFrameworkClass framework(c.behaviour);
    LogCapture capture;
    EXPECT_EQ(remapToRealXPC(emptyModels()) != nullptr, c.object) << c.line;
    EXPECT_EQ(hostErrors(capture), std::vector<std::string>{c.line});
  }
}

TEST(RemapToRealXPC, UnwritableViewModelsGiveNothingInsteadOfAnEmptyObject) {
  FakeFrameworkClass framework;
  LogCapture capture;
  SettingsViewModels models = sampleModels();
  // The length 8 keeps the embedded NUL, which no property list string can hold.
  models.desktop->groups[0].localizedName = std::string("bad\0name", 8);
  EXPECT_EQ(remapToRealXPC(models), nullptr);
  const std::string reason = "A property list cannot hold a string with a NUL character.";
  // The remap gives nullptr and logs the archiver's reason, not an object built from an empty
  // archive.
  EXPECT_EQ(hostErrors(capture), std::vector<std::string>{"settings: archive failed: " + reason});
  // The shim's own line carries the same reason; contains checks category and text but not level.
  EXPECT_TRUE(capture.contains("host", "  [ShimXPC] encode error: " + reason));
}

TEST(RemapToRealXPC, CallsMayRunAtTheSameTime) {
  // The class is registered before the threads start and unregistered only after all have joined.
  FakeFrameworkClass framework;
  const CodedNode expected = encode(sampleModels());
  // Atomic, because the four threads increment it concurrently.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto coded = FakeFrameworkClass::viewModels(remapToRealXPC(sampleModels()));
        if (coded && *coded == expected) ++good;
      }
    });
  for (auto& t : threads) t.join();
  // 4 threads times 25 calls gives 100, and every call must yield the expected tree.
  EXPECT_EQ(good.load(), 100);
}

// One string or data object listed many times: as objects it is shared, as a rebuilt property list
// every reference is a copy, so the bytes are bounded as well as the count.
TEST(KeyedArchive, PropertyListsThatExpandSharedLeavesBeyondTheirBytesAreRefused) {
  struct Case {
    const char* name;
    PlistValue leaf;
    std::uint64_t references;
    bool refused;
  };
  // mega is 1,048,576 bytes.
  const std::string mega(1u << 20, 'x');
  // 32 copies of 1,048,576 bytes make 33,554,432 and are kept; 32 copies of 1,048,577 make
  // 33,554,464 and are refused, so the byte limit lies between them. A string decoded from an
  // NSString record counts the same way.
  const Case cases[] = {
      {"1 MB string 20 times", PlistValue(mega), 20, false},
      {"1 MB string 32 times: 32 MB exactly", PlistValue(mega), 32, false},
      {"1 MB and 1 byte string 32 times", PlistValue(mega + "x"), 32, true},
      {"1 MB string 40 times", PlistValue(mega), 40, true},
      {"1 MB data 3,000 times", PlistValue(platform::toBytes(mega)), 3000, true},
      {"1 MB NSString record 40 times",
       D({{"$class", PlistValue(PlistUid{4})}, {"NS.string", PlistValue(mega)}}), 40, true},
  };
  for (const Case& c : cases) {
    // Every reference points at slot 3, the leaf, so the list expands one leaf into c.references
    // copies.
    PlistArray refs(c.references, PlistValue(PlistUid{3}));
    // Slots: 0 "$null", 1 the root array with class 5 (NSArray), 2 a string no reference uses, 3
    // the leaf, 4 the NSString class, 5 the NSArray class.
    PlistArray objects{S("$null"), D({{"$class", PlistValue(PlistUid{5})}, {"NS.objects", PlistValue(std::move(refs))}}),
                       S("unused"), c.leaf,
                       D({{"$classname", S("NSString")}, {"$classes", A({S("NSString")})}}),
                       D({{"$classname", S("NSArray")}, {"$classes", A({S("NSArray")})}})};
    auto unarchiver = KeyedUnarchiver::open(PlistValue(PlistDictionary{{"$version", PlistValue(100000)},
                                                                       {"$archiver", PlistValue("NSKeyedArchiver")},
                                                                       {"$top", D({{"root", PlistValue(PlistUid{1})}})},
                                                                       {"$objects", PlistValue(std::move(objects))}}));
    ASSERT_TRUE(unarchiver) << c.name;
    unarchiver->setDecodingFailurePolicy(KeyedUnarchiver::DecodingFailurePolicy::setErrorAndReturn);
    auto list = unarchiver->decodePropertyList("root");
    // A refused case gives no list at all, never a shortened one.
    EXPECT_EQ(!list, c.refused) << c.name;
    // The byte limit has its own message, apart from the count limit's "too large".
    if (c.refused) EXPECT_EQ(unarchiver->error(), "The archive's property list holds too many bytes.") << c.name;
    else EXPECT_EQ(list->get<PlistArray>()->size(), c.references) << c.name;
  }
}
