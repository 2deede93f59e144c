// The description of a protocol that travels over a connection: its methods in order, the shape of
// each reply, and the classes that may be decoded for each argument and reply argument.
#pragma once

#include "platform/ipc/XPCCoder.h"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace noctivar::platform::ipc {

// What one reply argument is: an object, an error object, or a boolean flag (an NSNumber).
enum class ReplyArgument { object, error, flag };

struct XPCMethod {
  std::string selector;
  std::size_t argumentCount = 0;
  std::optional<std::vector<ReplyArgument>> reply; // none: the method has no reply
};

class XPCInterface {
public:
  XPCInterface(std::string protocolName, std::vector<XPCMethod> methods);

  const std::string& protocolName() const { return name_; }
  const std::vector<XPCMethod>& methods() const { return methods_; }
  const XPCMethod* method(std::string_view selector) const;

  // Registers the classes that may be decoded for one argument (or reply argument).
  void setClasses(ClassSet classes, std::string_view selector, std::size_t index, bool ofReply);
  // The registered classes, or the value classes when nothing was registered.
  ClassSet classes(std::string_view selector, std::size_t index, bool ofReply) const;
  std::size_t registrationCount() const { return classes_.size(); }

private:
  std::string name_;
  std::vector<XPCMethod> methods_;
  std::map<std::tuple<std::string, std::size_t, bool>, ClassSet, std::less<>> classes_;
};

} // namespace noctivar::platform::ipc
