// A stand-in for the framework's "WallpaperSettingsViewModelsXPC", registered for one test.
#pragma once

#include "extension/schema/KeyedUnarchiver.h"
#include "extension/schema/RemapToRealXPC.h"
#include "extension/schema/ShimViewModelsXPC.h"
#include "platform/objc/ClassRegistry.h"

#include <functional>
#include <memory>
#include <optional>

namespace noctivar::schema::testing {

class FakeFrameworkClass {
public:
  // decode reads the shim's entry; recordErrorKeepObject records an error but still returns the
  // instance; recordErrorNoObject records one and returns null; raise throws before any instance
  // exists.
  enum class Behaviour { decode, recordErrorKeepObject, recordErrorNoObject, raise };

  explicit FakeFrameworkClass(Behaviour behaviour = Behaviour::decode) {
    // The class is registered under frameworkViewModelsClassName for this object's lifetime only,
    // with the one ivar that viewModels reads.
    cls_ = &objc::ClassRegistry::shared().registerClass(objc::ClassDefinition{
        .name = frameworkViewModelsClassName,
        .ivars = {{"_viewModels"}},
        .decoder = [behaviour](const objc::Class& cls, objc::Coder& coder) -> objc::Id {
          if (behaviour == Behaviour::raise)
            objc::Exception::raise(objc::kInvalidArgumentException, "fake framework refuses");
          objc::Id instance = cls.createInstance();
          if (behaviour != Behaviour::decode) {
            coder.failWithError("fake framework error");
            return behaviour == Behaviour::recordErrorKeepObject ? instance : nullptr;
          }
          // The key is the one ShimViewModelsXPC writes, so decoding a shim archive here yields
          // the coded view models.
          auto entry = coder.decodePropertyList(ShimViewModelsXPC::entryKey);
          if (!entry) {
            coder.failWithError("no view models");
            return nullptr;
          }
          // A shared copy of the decoded property list is kept at the ivar's offset, where
          // viewModels finds it later.
          instance->storeReference(cls.ivar("_viewModels")->offset, std::make_shared<platform::PlistValue>(*entry));
          return instance;
        }});
  }
  ~FakeFrameworkClass() { objc::ClassRegistry::shared().unregisterClass(frameworkViewModelsClassName); }
  // The destructor unregisters by name, so a copy would unregister the class a second time.
  FakeFrameworkClass(const FakeFrameworkClass&) = delete;
  FakeFrameworkClass& operator=(const FakeFrameworkClass&) = delete;

  // The coded view models that an instance decoded.
  static std::shared_ptr<platform::PlistValue> viewModels(const objc::Id& object) {
    if (!object) return nullptr;
    const objc::Ivar* ivar = object->getClass().ivar("_viewModels");
    // Gives null for a null object or for a class without a _viewModels ivar, so it can wrap a
    // failed remap directly.
    return ivar ? object->reference<platform::PlistValue>(ivar->offset) : nullptr;
  }

private:
  objc::Class* cls_;
};

} // namespace noctivar::schema::testing
