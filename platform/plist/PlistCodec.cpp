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
#include <unordered_map>

#include "platform/plist/PlistXml.h"
#include "platform/text/Utf8.h"

namespace noctivar::platform {
namespace {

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

// The reader expands shared references into copies: a hostile document can ask for exponential
// memory, or nest deeper than the reader's recursion should go. So the structure is measured here
// first, without recursion.

uint64_t readBigEndian(const std::uint8_t* p, unsigned size) {
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

// What the measure keeps of each object it reaches.
struct ObjectState {
  enum Flag : std::uint8_t { open = 1, done = 2, measured = 4, plainKey = 8 };
  std::uint32_t depth = 0;
  std::uint32_t size = 0;     // saturates above maxObjects
  std::uint32_t expanded = 0; // saturates above maxExpandedBytes; a leaf's own bytes once measured
  std::uint8_t flags = 0;
};
static_assert(maxObjects < std::numeric_limits<std::uint32_t>::max() &&
              maxExpandedBytes < std::numeric_limits<std::uint32_t>::max());

// The states of the objects reached, for a list whose offset table names far more objects than its
// references can reach: kept in pages of 64 objects, each made when an object of it is first
// reached, so that the cost follows the objects reached (a page at most each, never more than a
// state per offset) and the offsets cost a directory entry per 64. Indexed like a vector.
class ReachedStates {
public:
  explicit ReachedStates(uint64_t count) : pageOf_((count + pageSize - 1) / pageSize, 0) {}

  // The state of `object`, empty when first asked for. Valid until the next call.
  ObjectState& operator[](uint64_t object) {
    std::uint32_t& page = pageOf_[object / pageSize];
    if (page == 0) page = addPage();
    return pages_[(page - 1) * pageSize + object % pageSize];
  }

private:
  // Out of line, so that a lookup stays the few instructions the walk inlines.
  [[gnu::noinline]] std::uint32_t addPage() {
    pages_.resize(pages_.size() + pageSize);
    return static_cast<std::uint32_t>(pages_.size() / pageSize);
  }

  static constexpr uint64_t pageSize = 64;
  std::vector<std::uint32_t> pageOf_; // 1 + the page's place in pages_, or 0 while it has none
  std::vector<ObjectState> pages_;
};

PlistSize checkBinaryShape(std::span<const std::uint8_t> bytes) {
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

  // The count an object's marker gives (items, bytes or units): its low four bits, or the integer
  // that follows when they are all set; and where what it counts starts.
  struct Counted {
    uint64_t count;
    uint64_t at;
  };
  auto countedAt = [&](uint64_t at) __attribute__((always_inline)) -> Counted {
    uint64_t count = bytes[at] & 0xF;
    uint64_t after = at + 1;
    if (count == 0xF) {
      if (after >= tableAt || (bytes[after] >> 4) != 0x1) throw PlistError("not a property list");
      const unsigned size = 1u << (bytes[after] & 0xF);
      if (size > 8 || after + 1 + size > tableAt) throw PlistError("not a property list");
      count = readBigEndian(bytes.data() + after + 1, size);
      after += 1 + size;
    }
    return {count, after};
  };
  // Children of a container object: where its references start and how many there are.
  struct Children {
    uint64_t at = 0;
    uint64_t count = 0;
    uint64_t keys = 0; // a dictionary's first `keys` references name its keys
  };
  // Inlined into both walks below: called, its result came back through memory and stalled the
  // walk on every container (a third of the measure of an honest list).
  auto childrenOf = [&](uint64_t object) __attribute__((always_inline)) -> Children {
    const uint64_t at = offsetOf(object);
    if (at < 8 || at >= tableAt) throw PlistError("not a property list");
    const std::uint8_t marker = bytes[at];
    const unsigned type = marker >> 4;
    if (type != 0xA && type != 0xC && type != 0xD) return {};
    const auto [items, refsAt] = countedAt(at);
    const uint64_t refs = type == 0xD ? items * 2 : items;
    if (items > n || refs > (tableAt - refsAt) / refSize) throw PlistError("not a property list");
    return {refsAt, refs, type == 0xD ? items : 0};
  };
  // A list may name far more objects in its offset table than its references can reach (4 million
  // offsets after three objects fill 4 MB): a state for every offset took 54 MB zeroed and 35 ms
  // however few were reached, and the parse paid it again. So the states are a vector over the table only where the
  // references could reach about as many objects as it names; elsewhere only the objects reached
  // have one, and the offset table is read only where a reference leads.
  auto walk = [&](auto& states) -> PlistSize {
    using enum ObjectState::Flag;
    // The bytes of every object reached, each once: a lower bound of the expanded size, kept as the
    // objects are measured so that many objects over one long string (offsets may point at the same
    // bytes) are refused before each of them is scanned.
    uint64_t leaves = 0;
    // What an object holds itself, measured once however many references reach it: the bytes a
    // string or data object takes once copied out (strings become UTF-8, so a one-byte character
    // above 0x7F takes two and a UTF-16 unit up to three, a surrogate pair four), and whether it can
    // name a dictionary key (a string without NUL characters: a key with one could not be written back).
    auto measureOnce = [&](uint64_t object, ObjectState& state) {
      state.flags |= measured;
      const uint64_t at = offsetOf(object);
      if (at < 8 || at >= tableAt) throw PlistError("not a property list");
      const unsigned type = bytes[at] >> 4;
      if (type != 0x4 && type != 0x5 && type != 0x6 && type != 0x7) return;
      const auto [length, textAt] = countedAt(at);
      const uint64_t unit = type == 0x6 ? 2 : 1;
      if (length > (tableAt - textAt) / unit) throw PlistError("not a property list"); // the reader would run past it
      const std::uint8_t* p = bytes.data() + textAt;
      uint64_t built = 0;
      bool nul = false;
      if (type == 0x4) {
        built = length;
      } else if (type == 0x6) {
        for (uint64_t i = 0; i < length; ++i) {
          const uint32_t u = (uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
          built += u < 0x80 ? 1 : u < 0x800 ? 2 : u >= 0xD800 && u <= 0xDFFF ? 2 : 3;
          nul |= u == 0;
        }
      } else {
        // A one-byte character above 0x7F (Latin-1) takes two bytes in UTF-8; UTF-8 stays as it is.
        // Two plain scans, which run a vector at a time where one loop doing both ran a byte at a time.
        built = length;
        if (type == 0x5)
          for (uint64_t i = 0; i < length; ++i) built += p[i] >> 7;
        nul = std::memchr(p, 0, length) != nullptr;
      }
      if (type != 0x4 && !nul) state.flags |= plainKey;
      state.expanded = static_cast<std::uint32_t>(std::min<uint64_t>(built, maxExpandedBytes + 1));
      leaves += built;
      if (leaves > maxExpandedBytes) throw PlistError("property list holds too many bytes");
    };
    // An object's state, measured if it was not yet (no other object's state is asked for meanwhile).
    auto measure = [&](uint64_t object) -> ObjectState& {
      ObjectState& state = states[object];
      if (!(state.flags & measured)) measureOnce(object, state);
      return state;
    };

    // Depth-first over the object graph with an explicit stack: longest path and expanded size per
    // object, memoised, so shared subtrees cost their size once here but are counted as the reader copies them.
    struct Frame {
      uint64_t object;
      Children children;
      uint64_t next;
    };
    std::vector<Frame> stack;
    // References the list's containers hold, each container once: what the tree expands to when no
    // container is listed twice. The tree holds at least these and the root, so a list is refused as
    // soon as they pass the object cap: many objects over one container's bytes then cost no more
    // than the cap to walk.
    uint64_t references = 0;
    auto enter = [&](uint64_t object) {
      measure(object).flags |= open;
      stack.push_back({object, childrenOf(object), 0});
      references += stack.back().children.count;
      if (references >= maxObjects) throw PlistError("property list holds too many objects");
    };
    enter(root);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next < frame.children.count) {
        const uint64_t child = readBigEndian(bytes.data() + frame.children.at + frame.next * refSize, refSize);
        ++frame.next;
        if (child >= count) throw PlistError("not a property list");
        if (frame.next <= frame.children.keys) {
          if (!(measure(child).flags & plainKey)) throw PlistError("dictionary key is not a plain string");
        }
        const std::uint8_t flags = states[child].flags;
        if (flags & open) throw PlistError("property list refers to itself");
        if (!(flags & done)) {
          if (stack.size() > static_cast<std::size_t>(maxDepth)) throw PlistError("property list nested too deeply");
          enter(child);
        }
        continue;
      }
      // All children are done: fold them into this object.
      std::uint32_t deepest = 0;
      uint64_t total = 1;
      uint64_t payload = states[frame.object].expanded;
      for (uint64_t i = 0; i < frame.children.count; ++i) {
        const uint64_t child = readBigEndian(bytes.data() + frame.children.at + i * refSize, refSize);
        const ObjectState& folded = states[child];
        deepest = std::max(deepest, folded.depth);
        total = std::min<uint64_t>(total + folded.size, maxObjects + 1);
        payload = std::min<uint64_t>(payload + folded.expanded, maxExpandedBytes + 1);
      }
      ObjectState& entry = states[frame.object];
      entry.depth = deepest + 1;
      entry.size = static_cast<std::uint32_t>(total);
      entry.expanded = static_cast<std::uint32_t>(payload);
      entry.flags = static_cast<std::uint8_t>((entry.flags & ~open) | done);
      stack.pop_back();
    }
    const ObjectState& top = states[root];
    if (top.depth > static_cast<std::uint32_t>(maxDepth)) throw PlistError("property list nested too deeply");
    if (top.size > maxObjects) throw PlistError("property list holds too many objects");
    if (top.expanded > maxExpandedBytes) throw PlistError("property list holds too many bytes");
    if (top.size > maxSharedExpansion * (references + 1) + sharedExpansionSlack)
      throw PlistError("property list expands shared containers too far");
    return {top.size, top.expanded};
  };
  // No object is reached but the root and those references name; each reference starts at a byte
  // of its own before the offset table, and the walk stops once the references pass the object cap.
  const uint64_t reachable = std::min<uint64_t>(tableAt - 8, maxObjects) + 1;
  if (count <= 2 * reachable) {
    std::vector<ObjectState> states(count);
    return walk(states);
  }
  ReachedStates states(count);
  return walk(states);
}

// ---------------------------------------------------------------- reading

// Reads the objects of a binary list whose structure checkBinaryShape has accepted: every offset,
// every container's references and every key are known to be in bounds; the leaves are checked here.
class BinaryReader {
public:
  explicit BinaryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    const std::uint8_t* trailer = bytes.data() + bytes.size() - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    count_ = readBigEndian(trailer + 8, 8);
    root_ = readBigEndian(trailer + 16, 8);
    tableAt_ = readBigEndian(trailer + 24, 8);
  }

  PlistValue root() { return object(root_, 0); }

private:
  [[noreturn]] static void bad(const char* why = "not a property list") { throw PlistError(why); }

  std::uint64_t offsetOf(std::uint64_t object) const {
    return readBigEndian(bytes_.data() + tableAt_ + object * offsetSize_, offsetSize_);
  }
  // `size` bytes at `at`, all of them before the offset table.
  const std::uint8_t* take(std::uint64_t at, std::uint64_t size) const {
    if (at > tableAt_ || size > tableAt_ - at) bad();
    return bytes_.data() + at;
  }
  // The count of a marker's low nibble, or of the integer that follows it; `at` moves past both.
  std::uint64_t length(std::uint64_t& at) const {
    std::uint64_t n = *take(at, 1) & 0xF;
    ++at;
    if (n != 0xF) return n;
    const std::uint8_t marker = *take(at, 1);
    if ((marker >> 4) != 0x1 || (marker & 0xF) > 3) bad();
    const unsigned size = 1u << (marker & 0xF);
    n = readBigEndian(take(at + 1, size), size);
    at += 1 + size;
    return n;
  }

  // Strings keep every character, NUL included.
  std::string string(std::uint64_t at) const {
    const unsigned type = *take(at, 1) >> 4;
    const std::uint64_t n = length(at);
    std::string out;
    if (type == 0x6) {
      if (n > tableAt_ / 2) bad();
      const std::uint8_t* p = take(at, n * 2);
      out.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        std::uint32_t unit = (std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
        if (unit >= 0xDC00 && unit <= 0xDFFF) bad("string is not valid UTF-16");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (i + 1 >= n) bad("string is not valid UTF-16");
          std::uint32_t low = (std::uint32_t{p[2 * i + 2]} << 8) | p[2 * i + 3];
          if (low < 0xDC00 || low > 0xDFFF) bad("string is not valid UTF-16");
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
        appendUtf8(out, unit);
      }
      return out;
    }
    const std::uint8_t* p = take(at, n);
    if (type == 0x7) return std::string(reinterpret_cast<const char*>(p), n); // UTF-8 as it stands
    // One byte per character; bytes above 0x7F are Latin-1.
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) appendUtf8(out, p[i]);
    return out;
  }

  PlistValue object(std::uint64_t index, int depth) {
    if (depth > maxDepth) bad("property list nested too deeply");
    std::uint64_t at = offsetOf(index);
    const std::uint8_t marker = *take(at, 1);
    const unsigned low = marker & 0xF;
    switch (marker >> 4) {
    case 0x0:
      if (marker == 0x08) return PlistValue(false);
      if (marker == 0x09) return PlistValue(true);
      bad("unsupported property-list node");
    case 0x1: {
      // 1, 2 and 4 bytes are unsigned, 8 bytes signed; 16 bytes hold the unsigned values above
      // the signed range.
      if (low > 4) bad();
      const unsigned size = 1u << low;
      const std::uint8_t* p = take(at + 1, size);
      if (size < 16) return PlistValue(static_cast<std::int64_t>(readBigEndian(p, size)));
      const std::uint64_t high = readBigEndian(p, 8), value = readBigEndian(p + 8, 8);
      if (high == 0)
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? PlistValue(PlistUnsigned{value})
                   : PlistValue(static_cast<std::int64_t>(value));
      if (high == ~std::uint64_t{0} && (value >> 63)) return PlistValue(static_cast<std::int64_t>(value));
      bad("integer out of range");
    }
    case 0x2: {
      if (low == 2) {
        const std::uint32_t bits = static_cast<std::uint32_t>(readBigEndian(take(at + 1, 4), 4));
        float f;
        std::memcpy(&f, &bits, 4);
        return PlistValue(static_cast<double>(f));
      }
      if (low != 3) bad();
      return PlistValue(doubleAt(at + 1));
    }
    case 0x3:
      if (marker != 0x33) bad();
      return PlistValue(PlistDate{doubleAt(at + 1)});
    case 0x4: {
      const std::uint64_t n = length(at);
      const std::uint8_t* p = take(at, n);
      return PlistValue(Bytes(p, p + n));
    }
    case 0x5:
    case 0x6:
    case 0x7: return PlistValue(string(offsetOf(index)));
    case 0x8: {
      if (low > 7) bad();
      return PlistValue(PlistUid{readBigEndian(take(at + 1, low + 1), low + 1)});
    }
    case 0xA:
    case 0xC: {
      const std::uint64_t n = length(at);
      const std::uint8_t* refs = take(at, n * refSize_);
      PlistArray array;
      array.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) array.push_back(object(ref(refs, i), depth + 1));
      return PlistValue(std::move(array));
    }
    case 0xD: {
      const std::uint64_t n = length(at);
      const std::uint8_t* refs = take(at, 2 * n * refSize_);
      PlistDictionary dict;
      for (std::uint64_t i = 0; i < n; ++i)
        dict.set(string(offsetOf(ref(refs, i))), object(ref(refs, n + i), depth + 1));
      return PlistValue(std::move(dict));
    }
    default: bad("unsupported property-list node");
    }
  }

  std::uint64_t ref(const std::uint8_t* refs, std::uint64_t i) const {
    const std::uint64_t r = readBigEndian(refs + i * refSize_, refSize_);
    if (r >= count_) bad();
    return r;
  }
  double doubleAt(std::uint64_t at) const {
    const std::uint64_t bits = readBigEndian(take(at, 8), 8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }

  std::span<const std::uint8_t> bytes_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  std::uint64_t count_ = 0, root_ = 0, tableAt_ = 0;
};

// ---------------------------------------------------------------- writing

// What our own reader accepts, checked before anything is built: a list too large to be read
// back is refused with its size rather than written.
void checkWritable(const PlistValue& root) {
  std::uint64_t objects = 0, payload = 0;
  struct Pending {
    const PlistValue* value;
    int depth;
  };
  std::vector<Pending> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (depth >= maxDepth) throw PlistError("property list nested too deeply"); // the root is one level
    ++objects;
    if (const auto* s = v->get<std::string>()) payload += s->size(); // read back as the same UTF-8
    if (const auto* d = v->get<Bytes>()) payload += d->size();
    if (const auto* a = v->get<PlistArray>())
      for (const PlistValue& item : *a) pending.push_back({&item, depth + 1});
    if (const auto* d = v->get<PlistDictionary>())
      for (const auto& [key, item] : *d) {
        if (key.find('\0') != std::string::npos) throw PlistError("key holds a NUL character");
        ++objects;
        payload += key.size();
        pending.push_back({&item, depth + 1});
      }
  }
  if (objects > maxObjects)
    throw PlistError("property list holds too many objects to be read back (" + std::to_string(objects) +
                     ", at most " + std::to_string(maxObjects) + ")");
  if (payload > maxExpandedBytes)
    throw PlistError("property list holds too many bytes to be read back (" + std::to_string(payload) +
                     ", at most " + std::to_string(maxExpandedBytes) + ")");
}

class BinaryWriter {
public:
  Bytes write(const PlistValue& root) {
    const std::uint64_t top = add(root);
    const std::uint64_t count = objects_.size();
    const unsigned refSize = bytesFor(count - 1);
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    offsets.reserve(count);
    for (const Object& o : objects_) {
      offsets.push_back(out.size());
      out.insert(out.end(), o.head.begin(), o.head.end());
      for (std::uint64_t r : o.refs) bigEndian(out, r, refSize);
    }
    const std::uint64_t tableAt = out.size();
    const unsigned offsetSize = bytesFor(tableAt);
    for (std::uint64_t at : offsets) bigEndian(out, at, offsetSize);
    out.insert(out.end(), 6, 0);
    out.push_back(static_cast<std::uint8_t>(offsetSize));
    out.push_back(static_cast<std::uint8_t>(refSize));
    bigEndian(out, count, 8);
    bigEndian(out, top, 8);
    bigEndian(out, tableAt, 8);
    return out;
  }

private:
  struct Object {
    Bytes head;                      // a leaf whole, or a container's marker and count
    std::vector<std::uint64_t> refs; // a container's references (a dictionary's keys first)
  };

  static unsigned bytesFor(std::uint64_t v) { return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFF ? 4 : 8; }
  static void bigEndian(Bytes& out, std::uint64_t v, unsigned size) {
    for (unsigned i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  static void integer(Bytes& out, std::uint64_t v, bool negative) {
    const unsigned size = negative ? 8 : bytesFor(v);
    out.push_back(static_cast<std::uint8_t>(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
    bigEndian(out, v, size);
  }
  static Bytes marked(unsigned type, std::uint64_t count) {
    Bytes head;
    if (count < 15) {
      head.push_back(static_cast<std::uint8_t>(type << 4 | count));
    } else {
      head.push_back(static_cast<std::uint8_t>(type << 4 | 0xF));
      integer(head, count, false);
    }
    return head;
  }
  static Bytes real(unsigned marker, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Bytes head{static_cast<std::uint8_t>(marker)};
    bigEndian(head, bits, 8);
    return head;
  }
  // ASCII text one byte per character (NUL included), anything else as UTF-16.
  static Bytes text(const std::string& s) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      Bytes head = marked(0x5, s.size());
      head.insert(head.end(), s.begin(), s.end());
      return head;
    }
    std::vector<std::uint16_t> units;
    units.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      const unsigned extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
      if (extra == 9 || extra > s.size() - 1 - i) throw PlistError("string is not valid UTF-8");
      std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
      for (unsigned k = 1; k <= extra; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) throw PlistError("string is not valid UTF-8");
        cp = (cp << 6) | (cc & 0x3F);
      }
      static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
      if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        throw PlistError("string is not valid UTF-8");
      if (cp >= 0x10000) {
        units.push_back(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        units.push_back(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        units.push_back(static_cast<std::uint16_t>(cp));
      }
      i += 1 + extra;
    }
    Bytes head = marked(0x6, units.size());
    for (std::uint16_t u : units) bigEndian(head, u, 2);
    return head;
  }

  std::uint64_t leaf(Bytes head) {
    objects_.push_back(Object{std::move(head), {}});
    return objects_.size() - 1;
  }
  // Equal strings and keys share one object, as real writers do.
  std::uint64_t string(const std::string& s) {
    auto [it, added] = strings_.try_emplace(s, objects_.size());
    if (added) leaf(text(s));
    return it->second;
  }

  std::uint64_t add(const PlistValue& value) {
    struct Visitor {
      BinaryWriter& w;
      std::uint64_t operator()(std::int64_t i) const {
        Bytes head;
        integer(head, static_cast<std::uint64_t>(i), i < 0);
        return w.leaf(std::move(head));
      }
      std::uint64_t operator()(PlistUnsigned u) const {
        Bytes head{0x14};
        bigEndian(head, 0, 8);
        bigEndian(head, u.value, 8);
        return w.leaf(std::move(head));
      }
      std::uint64_t operator()(double d) const { return w.leaf(real(0x23, d)); }
      std::uint64_t operator()(bool b) const { return w.leaf(Bytes{static_cast<std::uint8_t>(b ? 0x09 : 0x08)}); }
      std::uint64_t operator()(const std::string& s) const { return w.string(s); }
      std::uint64_t operator()(const Bytes& d) const {
        Bytes head = marked(0x4, d.size());
        head.insert(head.end(), d.begin(), d.end());
        return w.leaf(std::move(head));
      }
      std::uint64_t operator()(const PlistDate& d) const { return w.leaf(real(0x33, d.secondsSince2001)); }
      std::uint64_t operator()(const PlistUid& u) const {
        const unsigned size = bytesFor(u.value);
        Bytes head{static_cast<std::uint8_t>(0x80 | (size - 1))};
        bigEndian(head, u.value, size);
        return w.leaf(std::move(head));
      }
      std::uint64_t operator()(const PlistArray& a) const {
        const std::uint64_t at = w.leaf(marked(0xA, a.size()));
        std::vector<std::uint64_t> refs;
        refs.reserve(a.size());
        for (const PlistValue& item : a) refs.push_back(w.add(item));
        w.objects_[at].refs = std::move(refs);
        return at;
      }
      std::uint64_t operator()(const PlistDictionary& d) const {
        const std::uint64_t at = w.leaf(marked(0xD, d.size()));
        std::vector<std::uint64_t> refs(2 * d.size());
        std::size_t i = 0;
        for (const auto& [key, item] : d) {
          refs[i] = w.string(key);
          refs[d.size() + i] = w.add(item);
          ++i;
        }
        w.objects_[at].refs = std::move(refs);
        return at;
      }
    };
    return std::visit(Visitor{*this}, value.storage());
  }

  std::vector<Object> objects_;
  std::unordered_map<std::string, std::uint64_t> strings_;
};

} // namespace

namespace {

// Whether the bytes are a binary list (else XML is tried); throws for none or too many.
bool isBinaryList(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) throw PlistError("no bytes");
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) throw PlistError("property list too large");
  static constexpr std::string_view magic = "bplist00";
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

} // namespace

PlistValue parsePlist(std::span<const std::uint8_t> bytes) {
  if (!isBinaryList(bytes))
    return plistdetail::parseXmlPlist(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  checkBinaryShape(bytes);
  return BinaryReader(bytes).root();
}

PlistSize measurePlist(std::span<const std::uint8_t> bytes) {
  if (isBinaryList(bytes)) return checkBinaryShape(bytes);
  // The shortest XML object, "<true/>", takes 7 bytes.
  return {bytes.size() / 7 + 1, bytes.size()};
}

PlistValue parsePlist(std::string_view bytes) {
  return parsePlist(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::uint64_t maxReadableObjects() { return maxObjects; }

namespace {
std::uint64_t countObjects(std::vector<const PlistValue*> pending) {
  std::uint64_t objects = 0;
  while (!pending.empty()) {
    const PlistValue* v = pending.back();
    pending.pop_back();
    ++objects;
    if (const auto* a = v->get<PlistArray>())
      for (const PlistValue& item : *a) pending.push_back(&item);
    if (const auto* d = v->get<PlistDictionary>())
      for (const auto& [key, item] : *d) {
        ++objects;
        pending.push_back(&item);
      }
  }
  return objects;
}
} // namespace

std::uint64_t objectCount(const PlistValue& value) { return countObjects({&value}); }

std::uint64_t objectCount(const PlistDictionary& dictionary) {
  std::vector<const PlistValue*> values;
  values.reserve(dictionary.size());
  for (const auto& [key, item] : dictionary) values.push_back(&item);
  return 1 + dictionary.size() + countObjects(std::move(values));
}

Bytes toBinaryPlist(const PlistValue& value) {
  checkWritable(value);
  return BinaryWriter().write(value);
}

} // namespace noctivar::platform
