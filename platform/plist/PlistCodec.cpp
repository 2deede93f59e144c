#include "platform/plist/PlistCodec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>
#include <algorithm>

#include <plist/plist.h>

#include "platform/plist/PlistXml.h"

namespace noctivar::platform {
namespace {

struct NodeDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

struct MallocDeleter {
  void operator()(void* p) const { std::free(p); }
};

using plistdetail::maxDepth;
using plistdetail::maxExpandedBytes;
using plistdetail::maxObjects;

// A tree in which no container is listed twice expands to one node per reference plus the root:
// real writers share leaves (a key, a string, true) without limit but never a container. A few
// hundred bytes of arrays that list each other expand to a million nodes within the object cap,
// so a list whose tree outgrows its own references by more than this is refused: the work it asks
// for stays linear in its bytes, as for an honest list. The margin leaves room for a writer that
// lists one small container a few times.
constexpr std::uint64_t maxSharedExpansion = 2;
constexpr std::uint64_t sharedExpansionSlack = 1024;

// libplist parses and frees recursively, and expands shared references into copies: a hostile
// document can overflow the stack or ask for exponential memory before our own depth check runs.
// So the structure is measured here first, without recursion.

uint64_t readBigEndian(const std::uint8_t* p, unsigned size) {
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

void checkBinaryShape(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (n < 8 + 32) throw PlistError("not a property list");
  const std::uint8_t* trailer = bytes.data() + n - 32;
  const unsigned offsetSize = trailer[6];
  const unsigned refSize = trailer[7];
  const uint64_t count = readBigEndian(trailer + 8, 8);
  const uint64_t root = readBigEndian(trailer + 16, 8);
  const uint64_t tableAt = readBigEndian(trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) throw PlistError("not a property list");
  if (count == 0 || root >= count || tableAt < 8 || tableAt >= n - 32) throw PlistError("not a property list");
  if (count > (n - 32 - tableAt) / offsetSize) throw PlistError("not a property list");
  const std::uint8_t* table = bytes.data() + tableAt;
  auto offsetOf = [&](uint64_t object) { return readBigEndian(table + object * offsetSize, offsetSize); };

  // Children of a container object: where its references start and how many there are.
  struct Children {
    uint64_t at = 0;
    uint64_t count = 0;
    uint64_t keys = 0; // a dictionary's first `keys` references name its keys
  };
  auto childrenOf = [&](uint64_t object) -> Children {
    const uint64_t at = offsetOf(object);
    if (at < 8 || at >= tableAt) throw PlistError("not a property list");
    const std::uint8_t marker = bytes[at];
    const unsigned type = marker >> 4;
    if (type != 0xA && type != 0xC && type != 0xD) return {};
    uint64_t items = marker & 0xF;
    uint64_t refsAt = at + 1;
    if (items == 0xF) {
      if (refsAt >= tableAt || (bytes[refsAt] >> 4) != 0x1) throw PlistError("not a property list");
      const unsigned size = 1u << (bytes[refsAt] & 0xF);
      if (size > 8 || refsAt + 1 + size > tableAt) throw PlistError("not a property list");
      items = readBigEndian(bytes.data() + refsAt + 1, size);
      refsAt += 1 + size;
    }
    const uint64_t refs = type == 0xD ? items * 2 : items;
    if (items > n || refs > (tableAt - refsAt) / refSize) throw PlistError("not a property list");
    return {refsAt, refs, type == 0xD ? items : 0};
  };
  // The parser library asserts (and so aborts the process) on a dictionary key that is no string
  // or that holds a NUL character.
  auto isKey = [&](uint64_t object) {
    const uint64_t at = offsetOf(object);
    if (at < 8 || at >= tableAt) return false;
    const unsigned type = bytes[at] >> 4;
    if (type != 0x5 && type != 0x6 && type != 0x7) return false;
    uint64_t length = bytes[at] & 0xF;
    uint64_t textAt = at + 1;
    if (length == 0xF) {
      if (textAt >= tableAt || (bytes[textAt] >> 4) != 0x1) return false;
      const unsigned size = 1u << (bytes[textAt] & 0xF);
      if (size > 8 || textAt + 1 + size > tableAt) return false;
      length = readBigEndian(bytes.data() + textAt + 1, size);
      textAt += 1 + size;
    }
    const uint64_t unit = type == 0x6 ? 2 : 1;
    if (length > (tableAt - textAt) / unit) return false;
    for (uint64_t i = 0; i < length; ++i) {
      const std::uint8_t* c = bytes.data() + textAt + i * unit;
      if (c[0] == 0 && (unit == 1 || c[1] == 0)) return false;
    }
    return true;
  };

  // Bytes a string or data object takes once copied out (UTF-16 text may grow by half as UTF-8).
  auto leafBytes = [&](uint64_t object) -> uint64_t {
    const uint64_t at = offsetOf(object);
    const unsigned type = bytes[at] >> 4;
    if (type != 0x4 && type != 0x5 && type != 0x6 && type != 0x7) return 0;
    uint64_t length = bytes[at] & 0xF;
    if (length == 0xF) {
      if (at + 1 >= tableAt || (bytes[at + 1] >> 4) != 0x1) throw PlistError("not a property list");
      const unsigned size = 1u << (bytes[at + 1] & 0xF);
      if (size > 8 || at + 2 + size > tableAt) throw PlistError("not a property list");
      length = readBigEndian(bytes.data() + at + 2, size);
    }
    length = std::min<uint64_t>(length, maxExpandedBytes + 1);
    return type == 0x6 ? length * 3 : length;
  };

  // Depth-first over the object graph with an explicit stack: longest path and expanded size per
  // object, memoised, so shared subtrees cost their size once here but are counted as libplist copies them.
  enum : std::uint8_t { unseen, open, done };
  std::vector<std::uint8_t> state(count, unseen);
  std::vector<std::uint32_t> depth(count, 0);
  std::vector<uint64_t> size(count, 0);
  std::vector<uint64_t> expanded(count, 0);
  struct Frame {
    uint64_t object;
    Children children;
    uint64_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({root, childrenOf(root), 0});
  state[root] = open;
  // References the list's containers hold, each container once: what the tree expands to when no
  // container is listed twice.
  uint64_t references = std::min(stack.back().children.count, maxObjects);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.children.count) {
      const uint64_t child = readBigEndian(bytes.data() + frame.children.at + frame.next * refSize, refSize);
      ++frame.next;
      if (child >= count) throw PlistError("not a property list");
      if (frame.next <= frame.children.keys && !isKey(child)) throw PlistError("dictionary key is not a plain string");
      if (state[child] == open) throw PlistError("property list refers to itself");
      if (state[child] == unseen) {
        if (stack.size() > static_cast<std::size_t>(maxDepth)) throw PlistError("property list nested too deeply");
        state[child] = open;
        stack.push_back({child, childrenOf(child), 0});
        references = std::min(references + stack.back().children.count, maxObjects);
        continue;
      }
      continue;
    }
    // All children are done: fold them into this object.
    std::uint32_t deepest = 0;
    uint64_t total = 1;
    uint64_t payload = leafBytes(frame.object);
    for (uint64_t i = 0; i < frame.children.count; ++i) {
      const uint64_t child = readBigEndian(bytes.data() + frame.children.at + i * refSize, refSize);
      deepest = std::max(deepest, depth[child]);
      total = std::min(total + size[child], maxObjects + 1);
      payload = std::min(payload + expanded[child], maxExpandedBytes + 1);
    }
    depth[frame.object] = deepest + 1;
    size[frame.object] = total;
    expanded[frame.object] = payload;
    state[frame.object] = done;
    stack.pop_back();
  }
  if (depth[root] > static_cast<std::uint32_t>(maxDepth)) throw PlistError("property list nested too deeply");
  if (size[root] > maxObjects) throw PlistError("property list holds too many objects");
  if (expanded[root] > maxExpandedBytes) throw PlistError("property list holds too many bytes");
  if (size[root] > maxSharedExpansion * (references + 1) + sharedExpansionSlack)
    throw PlistError("property list expands shared containers too far");
}

// libplist hands dates out as a 32-bit second count, which saturates for dates before 1933 or after
// 2069 (the distant past and future are common in real files). Its XML rendering keeps whole seconds
// over the full range, so out-of-range dates take that road.
double dateFromXml(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  std::unique_ptr<char, MallocDeleter> owned(xml);
  if (!xml) throw PlistError("unreadable date");
  std::string text(xml, length);
  auto open = text.find("<date>");
  if (open == std::string::npos) throw PlistError("unreadable date");
  std::tm tm{};
  int64_t year = 0;
  int mon = 0, day = 0, hour = 0, min = 0, sec = 0;
  if (std::sscanf(text.c_str() + open + 6, "%ld-%d-%dT%d:%d:%dZ", &year, &mon, &day, &hour, &min, &sec) != 6)
    throw PlistError("unreadable date");
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return static_cast<double>(timegm(&tm)) - PlistDate::unixEpochOffset;
}

double readDate(plist_t node) {
  int32_t sec = 0, usec = 0;
  plist_get_date_val(node, &sec, &usec);
  if (sec == std::numeric_limits<int32_t>::min() || sec == std::numeric_limits<int32_t>::max())
    return dateFromXml(node);
  // The microseconds come without the sign of the seconds (whole part truncated toward zero).
  // Within a second of the epoch the sign is lost; comparing with a positive date tells.
  double fraction = usec / 1e6;
  bool negative = sec < 0;
  if (sec == 0 && usec != 0) {
    Node positive(plist_new_date(0, usec));
    negative = !plist_compare_node_value(node, static_cast<plist_t>(positive.get()));
  }
  return negative ? sec - fraction : sec + fraction;
}

PlistValue fromNode(plist_t node, int depth) {
  if (depth > maxDepth) throw PlistError("property list nested too deeply");
  switch (plist_get_node_type(node)) {
  case PLIST_BOOLEAN: {
    uint8_t b = 0;
    plist_get_bool_val(node, &b);
    return PlistValue(b != 0);
  }
  case PLIST_UINT: {
    uint64_t u = 0;
    plist_get_uint_val(node, &u);
    return PlistValue(static_cast<std::int64_t>(u));
  }
  case PLIST_REAL: {
    double d = 0;
    plist_get_real_val(node, &d);
    return PlistValue(d);
  }
  case PLIST_STRING:
  case PLIST_KEY: {
    uint64_t length = 0;
    const char* s = plist_get_string_ptr(node, &length);
    return PlistValue(std::string(s ? s : "", s ? length : 0));
  }
  case PLIST_DATA: {
    uint64_t length = 0;
    const char* d = plist_get_data_ptr(node, &length);
    const auto* p = reinterpret_cast<const std::uint8_t*>(d);
    return PlistValue(d ? Bytes(p, p + length) : Bytes{});
  }
  case PLIST_DATE:
    return PlistValue(PlistDate{readDate(node)});
  case PLIST_UID: {
    uint64_t u = 0;
    plist_get_uid_val(node, &u);
    return PlistValue(PlistUid{u});
  }
  case PLIST_ARRAY: {
    // Walked with an iterator: indexing is linear per item in libplist, so a loop over indices is quadratic.
    PlistArray array;
    array.reserve(plist_array_get_size(node));
    plist_array_iter it = nullptr;
    plist_array_new_iter(node, &it);
    std::unique_ptr<void, MallocDeleter> ownedIter(it);
    for (;;) {
      plist_t item = nullptr;
      plist_array_next_item(node, it, &item);
      if (!item) break;
      array.push_back(fromNode(item, depth + 1));
    }
    return PlistValue(std::move(array));
  }
  case PLIST_DICT: {
    PlistDictionary dict;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    std::unique_ptr<void, MallocDeleter> ownedIter(it);
    for (;;) {
      char* key = nullptr;
      plist_t item = nullptr;
      plist_dict_next_item(node, it, &key, &item);
      std::unique_ptr<char, MallocDeleter> ownedKey(key);
      if (!item || !key) break;
      dict.set(key, fromNode(item, depth + 1));
    }
    return PlistValue(std::move(dict));
  }
  default:
    throw PlistError("unsupported property-list node");
  }
}

Node dateNode(double secondsSince2001) {
  if (!std::isfinite(secondsSince2001)) throw PlistError("date is not finite");
  double whole = std::floor(secondsSince2001);
  constexpr double lo = std::numeric_limits<int32_t>::min() + 1.0;
  constexpr double hi = std::numeric_limits<int32_t>::max() - 1.0;
  if (whole >= lo && whole <= hi) {
    auto sec = static_cast<int32_t>(whole);
    auto usec = static_cast<int32_t>(std::lround((secondsSince2001 - whole) * 1e6));
    if (usec >= 1000000) {
      ++sec;
      usec -= 1000000;
    }
    return Node(plist_new_date(sec, usec));
  }
  // Outside the 32-bit second range: whole seconds through the XML reader, which keeps them.
  double unix = whole + PlistDate::unixEpochOffset;
  if (unix < -62135596800.0 || unix > 253402300799.0) throw PlistError("date out of range");
  time_t t = static_cast<time_t>(unix);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) throw PlistError("date out of range");
  char buf[160];
  int n = std::snprintf(buf, sizeof buf,
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">"
                        "<date>%04d-%02d-%02dT%02d:%02d:%02dZ</date></plist>",
                        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  plist_t node = nullptr;
  plist_from_xml(buf, static_cast<uint32_t>(n), &node);
  if (!node) throw PlistError("date out of range");
  return Node(node);
}

Node toNode(const PlistValue& value, int depth) {
  if (depth > maxDepth) throw PlistError("property list nested too deeply");
  struct Visitor {
    int depth;
    Node operator()(std::int64_t i) const { return Node(plist_new_uint(static_cast<uint64_t>(i))); }
    Node operator()(double d) const { return Node(plist_new_real(d)); }
    Node operator()(bool b) const { return Node(plist_new_bool(b ? 1 : 0)); }
    Node operator()(const std::string& s) const {
      if (s.find('\0') != std::string::npos) throw PlistError("string holds a NUL character");
      return Node(plist_new_string(s.c_str()));
    }
    Node operator()(const Bytes& d) const {
      return Node(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
    }
    Node operator()(const PlistDate& d) const { return dateNode(d.secondsSince2001); }
    Node operator()(const PlistUid& u) const { return Node(plist_new_uid(u.value)); }
    Node operator()(const PlistArray& a) const {
      Node array(plist_new_array());
      for (const PlistValue& item : a) plist_array_append_item(array.get(), toNode(item, depth + 1).release());
      return array;
    }
    Node operator()(const PlistDictionary& d) const {
      Node dict(plist_new_dict());
      for (const auto& [key, item] : d) {
        if (key.find('\0') != std::string::npos) throw PlistError("key holds a NUL character");
        plist_dict_set_item(dict.get(), key.c_str(), toNode(item, depth + 1).release());
      }
      return dict;
    }
  };
  return std::visit(Visitor{depth}, value.storage());
}

} // namespace

PlistValue parsePlist(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) throw PlistError("no bytes");
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) throw PlistError("property list too large");
  const bool binary = plist_is_binary(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  if (!binary)
    return plistdetail::parseXmlPlist(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  checkBinaryShape(bytes);
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) throw PlistError("not a property list");
  Node owned(root);
  return fromNode(root, 0);
}

PlistValue parsePlist(std::string_view bytes) {
  return parsePlist(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Bytes toBinaryPlist(const PlistValue& value) {
  Node root = toNode(value, 0);
  char* out = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &out, &length);
  std::unique_ptr<char, MallocDeleter> owned(out);
  if (!out || length == 0) throw PlistError("could not serialise the property list");
  const auto* p = reinterpret_cast<const std::uint8_t*>(out);
  return Bytes(p, p + length);
}

} // namespace noctivar::platform
