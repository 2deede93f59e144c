// The runtime's table of classes by name.
//
// ClassRegistry::shared() is the process's registry: the wallpaper framework library registers its
// classes there when it is loaded, and every lookup by name goes there. A registry starts with the
// root class "NSObject", the coder classes ("NSCoder", "NSKeyedArchiver", "NSKeyedUnarchiver",
// "NSXPCCoder" with its "NSXPCEncoder" and "NSXPCDecoder") and the value classes ("NSString", "NSNumber", "NSData", "NSArray",
// "NSDictionary", "NSURL", "NSError"). Tests may make registries of their own.
#pragma once

#include "platform/objc/Class.h"

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::platform::objc {

class ClassRegistry {
public:
  ClassRegistry();
  ClassRegistry(const ClassRegistry&) = delete;
  ClassRegistry& operator=(const ClassRegistry&) = delete;

  static ClassRegistry& shared();

  // The class of that name, or null. Classes stay valid as long as the registry lives.
  Class* lookUp(std::string_view name) const;
  // Adds a class. Raises NSInternalInconsistencyException when the name is taken or the superclass
  // is unknown.
  Class& registerClass(const ClassDefinition& definition);
  // Forgets a class by name (lookups stop finding it; existing instances keep working). False when
  // there was none.
  bool unregisterClass(std::string_view name);
  std::vector<std::string> names() const;

private:
  mutable std::shared_mutex lock_;
  std::map<std::string, Class*, std::less<>> byName_;
  std::vector<std::unique_ptr<Class>> all_; // never shrinks: instances may outlive a lookup entry
};

// The class of that name in the process's registry, or null.
inline Class* lookUpClass(std::string_view name) { return ClassRegistry::shared().lookUp(name); }

} // namespace noctivar::platform::objc
