/*
 * Loads the wallpaper framework once for the suite and checks that its classes register, decode
 * from property-list dictionaries through the XPC decoder and report their fields through a
 * reflection selector. The fixture's allowed class set is the value classes plus every name in
 * kClassNames; decode wraps decodeRoot with that set, and reflected sends kReflectableSelector and
 * describes the first child of the result. Encoding and decoding share one FdList, which is how
 * the snapshot's surface comes back. The snapshot test replaces encodeWithCoder: for a single
 * encode so that the coder reports NSXPCCoder as its class, then puts the kept implementation
 * back.
 */
#include "extension/framework/FrameworkContract.h"
#include "platform/ipc/XPCCoder.h"
#include "platform/objc/ClassRegistry.h"
#include "platform/surface/Surface.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace noctivar::platform;
using namespace noctivar::extension::framework;
namespace objc = noctivar::platform::objc;

namespace {

struct WallpaperExtensionKitTest : ::testing::Test {
  static void SetUpTestSuite() { ASSERT_NE(dlopen(WALLPAPER_FRAMEWORK_PATH, RTLD_LAZY), nullptr) << dlerror(); }

  ipc::ClassSet all() {
    ipc::ClassSet set = ipc::valueClasses();
    // decodeRoot accepts only classes in this set, so every framework class must be registered
    // before any decode.
    for (const char* name : kClassNames) set.insert(objc::lookUpClass(name));
    return set;
  }
  objc::Id decode(PlistDictionary coded, std::shared_ptr<const ipc::FdList> fds = nullptr) {
    return ipc::XPCDecoder::decodeRoot(PlistValue(std::move(coded)), fds, all());
  }
  std::string reflected(const objc::Id& object) {
    auto r = objc::send<ReflectableMethod>(*object, kReflectableSelector);
    // at(0) throws if the reflected object has no children.
    return r->isObject() ? describe(r->children().at(0).value) : "not an object";
  }
};

} // namespace

TEST_F(WallpaperExtensionKitTest, LoadingRegistersEveryClassOnce) {
  for (const char* name : kClassNames) EXPECT_NE(objc::lookUpClass(name), nullptr) << name;
  ASSERT_NE(dlopen(WALLPAPER_FRAMEWORK_PATH, RTLD_LAZY), nullptr); // a second open changes nothing
  const objc::Class* remote = objc::lookUpClass("WallpaperRemoteContextXPC");
  ASSERT_NE(remote->ivar("box"), nullptr);
  // The box ivar sits at byte offset 8 and is read and written by name in the round-trip test.
  EXPECT_EQ(remote->ivar("box")->offset, 8u);
  EXPECT_TRUE(objc::lookUpClass("WallpaperSnapshotXPC")->respondsTo("encodeWithCoder:"));
}

TEST_F(WallpaperExtensionKitTest, RequestsShowTheirFieldsThroughReflection) {
  objc::Id id = decode({{"$class", "WallpaperIDXPC"}, {"identifier", "0A1B2C3D-0000-4000-8000-00000000ABCD"}});
  EXPECT_EQ(reflected(id), "WallpaperID(uuid: \"0A1B2C3D-0000-4000-8000-00000000ABCD\")");
  objc::Id request = decode({{"$class", "WallpaperCreationRequestXPC"},
                             {"isPreview", true},
                             {"width", 1280.0},
                             {"height", 720.0},
                             {"scaleFactor", 1.0},
                             {"directDisplayID", 3},
                             {"presentationMode", "idle"},
                             {"activityState", "active"}});
  // Width, height, scale factor and display ID are grouped under a destination, and the unset
  // systemAppearance appears as light.
  EXPECT_EQ(reflected(request),
            "WallpaperCreationRequest(isPreview: true, destination: WallpaperDestination(size: (width: 1280.0, height: "
            "720.0), scaleFactor: 1.0, directDisplayID: 3), presentationMode: idle, activityState: active, "
            "systemAppearance: light)");
  objc::Id bare = decode({{"$class", "WallpaperUpdateRequestXPC"}});
  EXPECT_EQ(reflected(bare), "WallpaperUpdateRequest(isPreview: false, presentationMode: default, activityState: "
                             "active, systemAppearance: light)");
  // Decoding without the required identifier throws instead of producing an object with an empty
  // value.
  EXPECT_THROW(decode({{"$class", "WallpaperIDXPC"}}), objc::Exception); // no identifier
}

TEST_F(WallpaperExtensionKitTest, SnapshotEncodesOnlyThroughTheConnectionCoderClass) {
  auto surface = Surface::create(8, 8);
  {
    SurfaceLock lock(*surface);
    surface->baseAddress()[0] = 0x42;
  }
  objc::Id snapshot = objc::lookUpClass("WallpaperSnapshotXPC")->createInstance();
  // The surface is stored as a reference at byte offset 8 of the instance and read back at the
  // same offset after decoding.
  snapshot->storeReference(8, surface);

  auto fds = std::make_shared<ipc::FdList>();
  ipc::XPCEncoder encoder(fds);
  // Encoding through a coder whose class is not NSXPCCoder throws.
  EXPECT_THROW(encoder.encodeRoot(snapshot), objc::Exception); // an NSXPCEncoder is not enough

  // With the class of the nested coder switched for the call, as the extension's patch does.
  auto& cls = *objc::lookUpClass("WallpaperSnapshotXPC");
  auto kept = cls.method<void(objc::Coder&)>("encodeWithCoder:");
  // The wrapper switches the coder's class, calls the captured original and restores the previous
  // class; the original method is put back right after the encode so later tests see the
  // unmodified class.
  cls.replaceMethod<void(objc::Coder&)>("encodeWithCoder:", [kept](objc::Object& self, std::string_view sel, objc::Coder& coder) {
    const objc::Class& previous = coder.setClass(*objc::lookUpClass("NSXPCCoder"));
    kept(self, sel, coder);
    coder.setClass(previous);
  });
  PlistValue coded = encoder.encodeRoot(snapshot);
  cls.replaceMethod<void(objc::Coder&)>("encodeWithCoder:", kept);

  // Decoding uses the same FdList the encoder filled, so the received surface keeps the byte
  // written under the lock.
  objc::Id decoded = ipc::XPCDecoder::decodeRoot(coded, fds, all());
  auto received = decoded->reference<Surface>(8);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->width(), 8);
  EXPECT_EQ(received->baseAddress()[0], 0x42);
}

TEST_F(WallpaperExtensionKitTest, RemoteContextAndViewModelsRoundTrip) {
  objc::Id remote = objc::lookUpClass("WallpaperRemoteContextXPC")->createInstance();
  // The ivar is written by name, and the same value must come back after encoding and decoding.
  remote->storeIvar<uint32_t>("box", 77u);
  auto fds = std::make_shared<ipc::FdList>();
  ipc::XPCEncoder encoder(fds);
  objc::Id back = ipc::XPCDecoder::decodeRoot(encoder.encodeRoot(remote), fds, all());
  EXPECT_EQ(back->loadIvar<uint32_t>("box"), 77u);

  PlistDictionary models{{"desktop", PlistDictionary{{"groups", PlistArray{}}}}};
  objc::Id vm = decode({{"$class", "WallpaperSettingsViewModelsXPC"}, {"WallpaperSettingsViewModels", models}});
  PlistValue coded = encoder.encodeRoot(vm);
  // The view-models dictionary must re-encode unchanged under its own key; decoding without that
  // key throws.
  EXPECT_EQ(*coded.get<PlistDictionary>()->find("WallpaperSettingsViewModels"), PlistValue(models));
  EXPECT_THROW(decode({{"$class", "WallpaperSettingsViewModelsXPC"}}), objc::Exception);
}
