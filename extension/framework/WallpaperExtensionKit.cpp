// The stand-in wallpaper framework. Loading the library registers its classes in the process's
// class registry; nothing else of it is reached by symbol.
//
// Layouts: every class keeps its decoded content as a reference in its first slot (offset 8), so a
// bare instance made by the extension fits the same layout: "WallpaperRemoteContextXPC" carries the
// 32-bit context id in "box", "WallpaperSnapshotXPC" a retained surface.
#include "extension/framework/FrameworkContract.h"
#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Coder.h"
#include "platform/objc/Object.h"
#include "platform/surface/Surface.h"

#include <optional>
#include <string>
#include <unistd.h>

namespace noctivar::extension::framework {

namespace {

namespace objc = platform::objc;
using platform::ReflectChild;
using platform::ReflectRecord;
using platform::ReflectSize;
using platform::ReflectSymbol;
using platform::Reflectable;

// The first slot follows the object's class pointer. Every class below keeps its decoded content
// there as a shared reference, so encoders and reflection read back what the decoder stored.
constexpr std::size_t kFirstSlot = objc::Class::kClassPointerSize;

// MARK: requests

struct RequestFields {
  // These defaults stand for keys the coder lacks, and also for instances that hold no fields at
  // all.
  bool isPreview = false;
  std::optional<double> width, height, scaleFactor;
  std::optional<int64_t> directDisplayID;
  std::string presentationMode = "default";
  std::string activityState = "active";
  std::string systemAppearance = "light";
};

std::shared_ptr<const Reflectable> reflectRequest(const std::string& className, const RequestFields& f) {
  std::vector<ReflectChild> destination;
  // A size is reflected only when both width and height were decoded; one of them alone is left
  // out here but still re-encoded.
  if (f.width && f.height) destination.push_back({"size", ReflectSize{*f.width, *f.height}});
  if (f.scaleFactor) destination.push_back({"scaleFactor", *f.scaleFactor});
  // Only values in 0...UINT32_MAX are reflected, e.g. -1 or 4294967296 are dropped here, while
  // `encodeWithCoder:` still writes the original 64-bit value.
  if (f.directDisplayID && *f.directDisplayID >= 0 && *f.directDisplayID <= UINT32_MAX)
    destination.push_back({"directDisplayID", static_cast<uint32_t>(*f.directDisplayID)});
  std::vector<ReflectChild> inner{{"isPreview", f.isPreview}};
  if (!destination.empty())
    inner.push_back({"destination", std::make_shared<ReflectRecord>("WallpaperDestination", std::move(destination))});
  inner.push_back({"presentationMode", ReflectSymbol{f.presentationMode}});
  inner.push_back({"activityState", ReflectSymbol{f.activityState}});
  inner.push_back({"systemAppearance", ReflectSymbol{f.systemAppearance}});
  // Drops the last three characters: "WallpaperCreationRequestXPC" gives
  // "WallpaperCreationRequest".
  std::string base = className.substr(0, className.size() - 3); // without "XPC"
  auto value = std::make_shared<ReflectRecord>(base, std::move(inner));
  return std::make_shared<ReflectRecord>(className, std::vector<ReflectChild>{{"request", value}}, true);
}

void registerRequest(objc::ClassRegistry& registry, const char* name) {
  // Both request classes share this decoder, encoder and reflection; the class name passed in is
  // the only difference.
  objc::Class& cls = registry.registerClass(
      {.name = name, .ivars = {{"_request"}}, .decoder = [](const objc::Class& c, objc::Coder& coder) -> objc::Id {
         RequestFields f;
         // Request decoding never fails: a missing flag reads as false, missing numbers stay
         // empty, and missing strings keep the defaults.
         f.isPreview = coder.decodeBool(keys::isPreview).value_or(false);
         f.width = coder.decodeDouble(keys::width);
         f.height = coder.decodeDouble(keys::height);
         f.scaleFactor = coder.decodeDouble(keys::scaleFactor);
         f.directDisplayID = coder.decodeInt64(keys::directDisplayID);
         if (auto v = coder.decodeString(keys::presentationMode)) f.presentationMode = *v;
         if (auto v = coder.decodeString(keys::activityState)) f.activityState = *v;
         if (auto v = coder.decodeString(keys::systemAppearance)) f.systemAppearance = *v;
         objc::Id object = c.createInstance();
         object->storeReference(kFirstSlot, std::make_shared<const RequestFields>(std::move(f)));
         return object;
       }});
  // Optional numbers are written only when present, so a decode followed by an encode keeps which
  // keys existed.
  cls.addMethod<void(objc::Coder&)>("encodeWithCoder:", [](objc::Object& self, std::string_view, objc::Coder& coder) {
    auto f = self.reference<const RequestFields>(kFirstSlot);
    // An instance made without the decoder holds no fields and encodes nothing.
    if (!f) return;
    coder.encodeBool(f->isPreview, keys::isPreview);
    if (f->width) coder.encodeDouble(*f->width, keys::width);
    if (f->height) coder.encodeDouble(*f->height, keys::height);
    if (f->scaleFactor) coder.encodeDouble(*f->scaleFactor, keys::scaleFactor);
    if (f->directDisplayID) coder.encodeInt64(*f->directDisplayID, keys::directDisplayID);
    coder.encodeString(f->presentationMode, keys::presentationMode);
    coder.encodeString(f->activityState, keys::activityState);
    coder.encodeString(f->systemAppearance, keys::systemAppearance);
  });
  cls.addMethod<ReflectableMethod>(kReflectableSelector, [](objc::Object& self, std::string_view) {
    auto f = self.reference<const RequestFields>(kFirstSlot);
    // Uses the object's own class name, so each request class reflects under its own name; a bare
    // instance reflects the default fields.
    return reflectRequest(self.getClass().name(), f ? *f : RequestFields{});
  });
}

// MARK: identifiers

void registerIdentifier(objc::ClassRegistry& registry) {
  objc::Class& cls = registry.registerClass(
      {.name = "WallpaperIDXPC", .ivars = {{"_identifier"}}, .decoder = [](const objc::Class& c, objc::Coder& coder) -> objc::Id {
         auto id = coder.decodeString(keys::identifier);
         // A missing identifier fails the whole decode through the coder's error and yields no
         // object.
         if (!id) {
           coder.failWithError("WallpaperIDXPC without an identifier");
           return nullptr;
         }
         objc::Id object = c.createInstance();
         object->storeReference(kFirstSlot, std::make_shared<const std::string>(*id));
         return object;
       }});
  cls.addMethod<void(objc::Coder&)>("encodeWithCoder:", [](objc::Object& self, std::string_view, objc::Coder& coder) {
    if (auto id = self.reference<const std::string>(kFirstSlot)) coder.encodeString(*id, keys::identifier);
  });
  cls.addMethod<ReflectableMethod>(kReflectableSelector, [](objc::Object& self, std::string_view) {
    auto id = self.reference<const std::string>(kFirstSlot);
    // A bare instance reflects an empty uuid.
    auto inner = std::make_shared<ReflectRecord>("WallpaperID", std::vector<ReflectChild>{{"uuid", id ? *id : ""}});
    return std::shared_ptr<const Reflectable>(
        std::make_shared<ReflectRecord>("WallpaperIDXPC", std::vector<ReflectChild>{{"id", inner}}, true));
  });
}

// MARK: remote context

void registerRemoteContext(objc::ClassRegistry& registry) {
  objc::Class& cls = registry.registerClass(
      {.name = "WallpaperRemoteContextXPC",
       .ivars = {{"box", 4, 4}},
       .decoder = [](const objc::Class& c, objc::Coder& coder) -> objc::Id {
         auto id = coder.decodeInt64(keys::contextId);
         // The id must lie in 1...UINT32_MAX: zero, a negative value or 4294967296 fails the
         // decode, so the 32-bit "box" never holds a truncated value.
         if (!id || *id <= 0 || *id > UINT32_MAX) {
           coder.failWithError("WallpaperRemoteContextXPC without a context id");
           return nullptr;
         }
         objc::Id object = c.createInstance();
         object->storeIvar<uint32_t>("box", static_cast<uint32_t>(*id));
         return object;
       }});
  cls.addMethod<void(objc::Coder&)>("encodeWithCoder:", [](objc::Object& self, std::string_view, objc::Coder& coder) {
    // An instance whose "box" cannot be read encodes 0, a value this class's own decoder refuses.
    coder.encodeInt64(self.loadIvar<uint32_t>("box").value_or(0), keys::contextId);
  });
}

// MARK: snapshot

void registerSnapshot(objc::ClassRegistry& registry) {
  objc::Class& cls = registry.registerClass(
      {.name = "WallpaperSnapshotXPC",
       .ivars = {{"_surface"}},
       .decoder = [](const objc::Class& c, objc::Coder& coder) -> objc::Id {
         // A negative descriptor means none was sent. Each missing numeric key reads as 0 and is
         // handed to `Surface::adopt` unchanged, and a null result from it fails the decode.
         int fd = coder.decodeFileDescriptor(keys::surface);
         auto get = [&](const char* key) { return coder.decodeInt64(key).value_or(0); };
         auto surface = fd < 0 ? nullptr
                               : platform::Surface::adopt(fd, static_cast<uint32_t>(get(keys::surfaceID)), get(keys::width),
                                                          get(keys::height), get(keys::bytesPerRow),
                                                          get(keys::bytesPerElement),
                                                          static_cast<uint32_t>(get(keys::pixelFormat)));
         if (!surface) {
           coder.failWithError("WallpaperSnapshotXPC without a usable surface");
           return nullptr;
         }
         objc::Id object = c.createInstance();
         object->storeReference(kFirstSlot, std::move(surface));
         return object;
       }});
  // The surface travels as a descriptor, which only the connection's own coder class can carry:
  // any other coder (an archiver, or a subclass standing in for the connection) is refused.
  cls.addMethod<void(objc::Coder&)>("encodeWithCoder:", [](objc::Object& self, std::string_view, objc::Coder& coder) {
    if (coder.getClass().name() != "NSXPCCoder")
      objc::Exception::raise(objc::kInvalidArgumentException,
                             "WallpaperSnapshotXPC can only be encoded by an NSXPCCoder, not by " +
                                 coder.getClass().name());
    // Checked after the coder's class, so a wrong coder is reported before an empty instance.
    auto surface = self.reference<platform::Surface>(kFirstSlot);
    if (!surface) objc::Exception::raise(objc::kInternalInconsistencyException, "WallpaperSnapshotXPC holds no surface");
    // Writes the descriptor and then every numeric field, under the same keys the decoder reads.
    coder.encodeFileDescriptor(surface->fileDescriptor(), keys::surface);
    coder.encodeInt64(surface->id(), keys::surfaceID);
    coder.encodeInt64(surface->width(), keys::width);
    coder.encodeInt64(surface->height(), keys::height);
    coder.encodeInt64(surface->bytesPerRow(), keys::bytesPerRow);
    coder.encodeInt64(surface->bytesPerElement(), keys::bytesPerElement);
    coder.encodeInt64(surface->pixelFormat(), keys::pixelFormat);
  });
}

// MARK: settings view models

void registerSettingsViewModels(objc::ClassRegistry& registry) {
  objc::Class& cls = registry.registerClass(
      {.name = "WallpaperSettingsViewModelsXPC",
       .ivars = {{"_viewModels"}},
       .decoder = [](const objc::Class& c, objc::Coder& coder) -> objc::Id {
         auto tree = coder.decodePropertyList(keys::viewModels);
         // Only a dictionary is accepted; an absent value or any other property-list type fails
         // the decode.
         if (!tree || !tree->is<platform::PlistDictionary>()) {
           coder.failWithError("WallpaperSettingsViewModelsXPC: no view models under \"WallpaperSettingsViewModels\"");
           return nullptr;
         }
         objc::Id object = c.createInstance();
         object->storeReference(kFirstSlot, std::make_shared<const platform::PlistValue>(std::move(*tree)));
         return object;
       }});
  cls.addMethod<void(objc::Coder&)>("encodeWithCoder:", [](objc::Object& self, std::string_view, objc::Coder& coder) {
    // An instance with no stored tree encodes nothing, so the key is absent on the other side.
    if (auto tree = self.reference<const platform::PlistValue>(kFirstSlot)) coder.encodePropertyList(*tree, keys::viewModels);
  });
}

// MARK: the classes the extension only decodes

void registerOpaque(objc::ClassRegistry& registry, const char* name) {
  objc::Class& cls = registry.registerClass(
      {.name = name, .ivars = {{"_payload"}}, .decoder = [](const objc::Class& c, objc::Coder& coder) -> objc::Id {
         objc::Id object = c.createInstance();
         // The payload is optional: without it the instance keeps an empty slot and encodes
         // nothing, so these classes never fail to decode.
         if (auto payload = coder.decodePropertyList(keys::payload))
           object->storeReference(kFirstSlot, std::make_shared<const platform::PlistValue>(std::move(*payload)));
         return object;
       }});
  cls.addMethod<void(objc::Coder&)>("encodeWithCoder:", [](objc::Object& self, std::string_view, objc::Coder& coder) {
    if (auto payload = self.reference<const platform::PlistValue>(kFirstSlot)) coder.encodePropertyList(*payload, keys::payload);
  });
}

} // namespace

// Registers every class once per process (the library may be opened more than once).
void registerFrameworkClasses() {
  auto& registry = objc::ClassRegistry::shared();
  // The identifier class is registered first below, so finding it means an earlier load already
  // ran this registration, and the whole set is skipped.
  if (registry.lookUp("WallpaperIDXPC")) return;
  registerIdentifier(registry);
  registerRequest(registry, "WallpaperCreationRequestXPC");
  registerRequest(registry, "WallpaperUpdateRequestXPC");
  registerRemoteContext(registry);
  registerSnapshot(registry);
  // These nine decode-only classes, together with the six registered around them, make up the
  // fifteen names of kClassNames.
  for (const char* name : {"WallpaperContentTypeSetXPC", "WallpaperChoiceIDXPC", "WallpaperChoiceIDsXPC",
                           "WallpaperExtensionChoiceRequestXPC", "WallpaperChoiceRequestAdditionResultXPC",
                           "WallpaperDebugRequestXPC", "WallpaperDebugResponseXPC", "WallpaperMigrationVersionXPC",
                           "AuditTokenXPC"})
    registerOpaque(registry, name);
  registerSettingsViewModels(registry);
}

namespace {
// A constructor-attributed function runs while the library loads, so opening it with dlopen is
// enough to register the classes.
[[gnu::constructor]] void onLoad() { registerFrameworkClasses(); }
} // namespace

} // namespace noctivar::extension::framework
