#include "platform/plist/PlistCodec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include <plist/plist.h>

namespace noctivar::platform {
namespace {

struct NodeDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

struct MallocDeleter {
  void operator()(void* p) const { std::free(p); }
};

constexpr int maxDepth = 512;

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

PlistValue fromNode(plist_t node, int depth, bool xml) {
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
    PlistArray array;
    uint32_t n = plist_array_get_size(node);
    array.reserve(n);
    for (uint32_t i = 0; i < n; ++i) array.push_back(fromNode(plist_array_get_item(node, i), depth + 1, xml));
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
      dict.set(key, fromNode(item, depth + 1, xml));
    }
    // XML keyed archives spell an object reference as a one-key dictionary.
    if (xml && dict.size() == 1) {
      if (const auto* ref = dict.get<std::int64_t>("CF$UID"); ref && *ref >= 0)
        return PlistValue(PlistUid{static_cast<std::uint64_t>(*ref)});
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
  plist_t root = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) throw PlistError("not a property list");
  Node owned(root);
  bool xml = !plist_is_binary(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  return fromNode(root, 0, xml);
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
