/*
 * Keeps each method's allowed decode classes per argument position, keyed by selector, index and
 * reply flag; setClasses checks the position exists, and classes falls back to the value classes.
 */
#include "platform/ipc/XPCInterface.h"

namespace noctivar::platform::ipc {

XPCInterface::XPCInterface(std::string protocolName, std::vector<XPCMethod> methods)
    : name_(std::move(protocolName)), methods_(std::move(methods)) {}

const XPCMethod* XPCInterface::method(std::string_view selector) const {
  // Linear scan; with duplicate selectors the first one listed wins.
  for (const auto& m : methods_)
    if (m.selector == selector) return &m;
  return nullptr;
}

void XPCInterface::setClasses(ClassSet classes, std::string_view selector, std::size_t index, bool ofReply) {
  const XPCMethod* m = method(selector);
  // An unknown selector, or a method without a reply, has no positions, so any index raises; e.g.
  // reply {object, flag} accepts reply indices 0 and 1 only.
  std::size_t count = !m ? 0 : ofReply ? (m->reply ? m->reply->size() : 0) : m->argumentCount;
  if (index >= count)
    objc::Exception::raise(objc::kInvalidArgumentException,
                           "no " + std::string(ofReply ? "reply argument " : "argument ") + std::to_string(index) +
                               " in " + name_ + " " + std::string(selector));
  // Registering the same position again replaces the earlier set.
  classes_[{std::string(selector), index, ofReply}] = std::move(classes);
}

ClassSet XPCInterface::classes(std::string_view selector, std::size_t index, bool ofReply) const {
  auto it = classes_.find(std::make_tuple(std::string(selector), index, ofReply));
  return it == classes_.end() ? valueClasses() : it->second;
}

} // namespace noctivar::platform::ipc
