/*
 * Defines the archive-side shim: a runtime class registered once, whose encodeWithCoder: forwards
 * to encode(). encode() writes the view models' coded form as one property-list entry and keeps
 * any failure in encodeError_, which remapToRealXPC checks after archiving.
 */
#include "extension/schema/ShimViewModelsXPC.h"

#include "platform/log/Log.h"
#include "platform/objc/ClassRegistry.h"

#include <mutex>

namespace noctivar::schema {

const objc::Class& ShimViewModelsXPC::objcClass() {
  // As a function-local static, the registration runs once even when first calls happen at the
  // same time. A class already registered under the name is reused, not registered again.
  static const objc::Class* cls = [] {
    auto& registry = objc::ClassRegistry::shared();
    if (objc::Class* existing = registry.lookUp(className)) return static_cast<const objc::Class*>(existing);
    objc::Class& c = registry.registerClass(objc::ClassDefinition{
        .name = className,
        .superclass = "NSObject",
        .decoder = [](const objc::Class&, objc::Coder& coder) -> objc::Id {
          coder.failWithError("decode not needed");
          return nullptr;
        }});
    c.addMethod<void(objc::Coder&)>("encodeWithCoder:", [](objc::Object& self, std::string_view, objc::Coder& coder) {
      // An object of this class that is not a ShimViewModelsXPC in C++ encodes nothing.
      if (auto* shim = dynamic_cast<ShimViewModelsXPC*>(&self)) shim->encode(coder);
    });
    return static_cast<const objc::Class*>(&c);
  }();
  return *cls;
}

ShimViewModelsXPC::ShimViewModelsXPC(const objc::Class& cls, SettingsViewModels value)
    : objc::Object(cls, cls.instanceSize()), value_(std::move(value)) {}

std::shared_ptr<ShimViewModelsXPC> ShimViewModelsXPC::make(SettingsViewModels value) {
  return std::make_shared<ShimViewModelsXPC>(objcClass(), std::move(value));
}

void ShimViewModelsXPC::encode(objc::Coder& coder) {
  // The error is cleared first so that it describes the latest call only.
  encodeError_.reset();
  if (!coder.isKindOf("NSKeyedArchiver")) {
    encodeError_ = "coder is not NSKeyedArchiver";
    platform::debugLog("  [ShimXPC] encode error: coder is not NSKeyedArchiver");
    return;
  }
  try {
    coder.encodePropertyList(schema::encode(value_), entryKey);
  } catch (const std::exception& e) {
    encodeError_ = e.what();
    platform::debugLog([&] { return "  [ShimXPC] encode error: " + std::string(e.what()); });
  }
}

} // namespace noctivar::schema
