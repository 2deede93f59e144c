/*
 * Keeps the classes a registry makes: all_ owns them and byName_ points into it. Both are guarded
 * by one shared_mutex, which lookups take shared and registration and removal take exclusively.
 * The constructor seeds the root class, the coder hierarchy and the value classes, then gives
 * NSString and NSError description methods.
 */
#include "platform/objc/ClassRegistry.h"

#include "platform/objc/Exception.h"
#include "platform/objc/Values.h"

#include <mutex>

namespace noctivar::platform::objc {

ClassRegistry::ClassRegistry() {
  // NSObject has to exist first, with an empty superclass, because every later definition names a
  // superclass that registerClass must already find.
  registerClass(ClassDefinition{.name = "NSObject", .superclass = ""});
  for (const char* name : {"NSCoder"})
    registerClass(ClassDefinition{.name = name});
  for (const char* name : {"NSKeyedArchiver", "NSKeyedUnarchiver", "NSXPCCoder"})
    registerClass(ClassDefinition{.name = name, .superclass = "NSCoder"});
  // The coders of connections.
  for (const char* name : {"NSXPCEncoder", "NSXPCDecoder"})
    registerClass(ClassDefinition{.name = name, .superclass = "NSXPCCoder"});
  // Value classes keep their value as a reference in the slot "_value".
  for (const char* name : {"NSString", "NSNumber", "NSData", "NSArray", "NSDictionary", "NSURL", "NSError"})
    registerClass(ClassDefinition{.name = name, .ivars = {{"_value"}}});
  // The value slot sits right after the class pointer, where the single "_value" ivar lands
  // because NSObject adds no ivars. An empty string is returned when no string reference is stored
  // there.
  lookUp("NSString")->addMethod<std::string()>("description", [](Object& self, std::string_view) {
    auto text = self.reference<const std::string>(Class::kClassPointerSize);
    return text ? *text : std::string();
  });
  lookUp("NSError")->addMethod<std::string()>("description", [](Object& self, std::string_view) {
    auto error = self.reference<const ErrorValue>(Class::kClassPointerSize);
    if (!error) return std::string("Error");
    return "Error Domain=" + error->domain + " Code=" + std::to_string(error->code) + " \"" +
           error->localizedDescription() + "\"";
  });
}

ClassRegistry& ClassRegistry::shared() {
  static ClassRegistry registry;
  return registry;
}

Class* ClassRegistry::lookUp(std::string_view name) const {
  std::shared_lock lock(lock_);
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

Class& ClassRegistry::registerClass(const ClassDefinition& definition) {
  std::unique_lock lock(lock_);
  // Both checks run under the exclusive lock before anything is added, so a raise leaves the
  // registry unchanged. An empty name raises with the same message as a duplicate.
  if (definition.name.empty() || byName_.count(definition.name))
    Exception::raise(kInternalInconsistencyException, "class name \"" + definition.name + "\" is already taken");
  const Class* superclass = nullptr;
  if (!definition.superclass.empty()) {
    auto it = byName_.find(definition.superclass);
    if (it == byName_.end())
      Exception::raise(kInternalInconsistencyException,
                       "superclass \"" + definition.superclass + "\" of \"" + definition.name + "\" is unknown");
    superclass = it->second;
  }
  // The unique_ptr keeps each Class at a fixed address while all_ grows, so the pointers in
  // byName_ and other classes' superclass pointers stay valid.
  all_.push_back(std::make_unique<Class>(definition, superclass));
  Class& cls = *all_.back();
  byName_.emplace(cls.name(), &cls);
  return cls;
}

bool ClassRegistry::unregisterClass(std::string_view name) {
  std::unique_lock lock(lock_);
  auto it = byName_.find(name);
  if (it == byName_.end()) return false;
  // Only the map entry is erased; the Class stays owned by all_, so subclasses and live instances
  // that point to it still see a valid class. A later registerClass may reuse the name.
  byName_.erase(it);
  return true;
}

std::vector<std::string> ClassRegistry::names() const {
  std::shared_lock lock(lock_);
  std::vector<std::string> out;
  // Names come out in the map's sorted order.
  for (const auto& [name, cls] : byName_) out.push_back(name);
  return out;
}

} // namespace noctivar::platform::objc
