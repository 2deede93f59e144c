/*
 * Parses XML property-list text into a PlistValue with a single-pass, non-recursive reader.
 * document checks the prolog, the <plist> root and that nothing follows it. values walks the
 * elements with an explicit stack of open arrays and dictionaries, using tag for markup, text for
 * element content, and integer, real, date and data to convert that content. Reader holds the
 * input view and a cursor i_ that every helper advances. It also keeps per-document counts of
 * objects and bytes, checked against maxObjects and maxExpandedBytes, and every rejection throws
 * PlistError.
 */
#include "platform/plist/PlistXml.h"

#include "platform/plist/PlistCodec.h"
#include "platform/text/Numbers.h"
#include "platform/text/Utf8.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// The XML reader is our own so that the limits below are checked by the parser that builds the tree:
// a separate pre-check in front of another parser disagreed with it on corners of the grammar.
namespace noctivar::platform::plistdetail {
namespace {

// Every grammar error goes through here, so each such message starts with the same prefix; the
// limit checks in countObject and countBytes throw without it.
[[noreturn]] void fail(const std::string& why) { throw PlistError("not a property list: " + why); }

// "<name>" for a message. Built by appending: GCC 12 warns (-Wrestrict, a false positive) on a
// literal prefixed to a temporary string.
std::string element(std::string_view name, std::string_view open = "<") {
  std::string shown(open);
  shown.append(name).push_back('>');
  return shown;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

enum class TagKind { open, close, empty };
struct Tag {
  TagKind kind;
  std::string_view name;
};

class Reader {
public:
  explicit Reader(std::string_view text) : s_(text) {}

  PlistValue document() {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    skipMisc(true);
    Tag root = tag();
    // A self-closing <plist/> also fails here, since its kind is empty rather than open.
    if (root.name != "plist" || root.kind != TagKind::open) fail("no <plist> element");
    skipMisc(false);
    // Checked here so an empty root gets its own message rather than the unexpected </plist> that
    // values would report.
    if (s_.substr(i_).starts_with("</plist")) fail("empty <plist>");
    PlistValue value = values();
    skipMisc(false);
    Tag end = tag();
    // values returns after one complete value, so any element other than the closing tag here
    // means a second value.
    if (end.name != "plist" || end.kind != TagKind::close) fail("more than one value in <plist>");
    skipMisc(false);
    if (i_ != s_.size()) fail("text after </plist>");
    return value;
  }

private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::uint64_t objects_ = 0;
  std::uint64_t bytes_ = 0;

  bool at(std::string_view prefix) const { return s_.substr(i_).starts_with(prefix); }

  // Everything from `i_` up to and including `end`, which must come.
  std::string_view through(std::string_view end, const char* what) {
    // The search starts at the cursor, so the terminator is its first occurrence after it; the
    // returned view excludes the terminator and the cursor moves past it.
    const std::size_t found = s_.find(end, i_);
    if (found == std::string_view::npos) fail(std::string("unterminated ") + what);
    std::string_view inside = s_.substr(i_, found - i_);
    i_ = found + end.size();
    return inside;
  }

  // Markup may hold only printable bytes and white space.
  static void plainMarkup(std::string_view markup, const char* what) {
    // Rejects bytes below 0x20 other than space, tab, CR and LF; bytes from 0x80 up pass, so UTF-8
    // text is allowed.
    for (unsigned char c : markup)
      if (c < 0x20 && !isSpace(static_cast<char>(c))) fail(std::string("control byte in ") + what);
  }

  // White space, comments and processing instructions; in the prolog also the XML declaration and a
  // DOCTYPE without an internal subset.
  void skipMisc(bool prolog) {
    // Loops because white space, comments and processing instructions may come in any order and
    // number. The XML declaration is read as a processing instruction, so it is accepted after the
    // prolog too.
    for (;;) {
      while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
      if (at("<!--")) {
        i_ += 4;
        std::string_view body = through("-->", "comment");
        // XML forbids "--" inside a comment body.
        if (body.find("--") != std::string_view::npos) fail("\"--\" inside a comment");
        plainMarkup(body, "a comment");
      } else if (at("<?")) {
        i_ += 2;
        plainMarkup(through("?>", "processing instruction"), "a processing instruction");
      } else if (prolog && at("<!DOCTYPE")) {
        i_ += 9;
        std::string_view body = through(">", "DOCTYPE");
        // A "[" or "<" before the first ">" marks an internal subset, which is refused rather than
        // parsed.
        if (body.find_first_of("[<") != std::string_view::npos) fail("DOCTYPE with an internal subset");
        plainMarkup(body, "the DOCTYPE");
      } else {
        return;
      }
    }
  }

  static bool nameByte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  // A start, end or empty-element tag of plist grammar. Only <plist> carries attributes.
  Tag tag() {
    // Names are ASCII letters only; whatever follows up to the next ">" is the tag's remainder.
    if (i_ >= s_.size() || s_[i_] != '<') fail("expected an element");
    ++i_;
    TagKind kind = TagKind::open;
    if (at("/")) {
      kind = TagKind::close;
      ++i_;
    }
    const std::size_t nameAt = i_;
    while (i_ < s_.size() && nameByte(s_[i_])) ++i_;
    const std::string_view name = s_.substr(nameAt, i_ - nameAt);
    if (name.empty()) fail("malformed markup");
    const std::size_t close = s_.find('>', i_);
    if (close == std::string_view::npos) fail("unterminated tag");
    std::string_view rest = s_.substr(i_, close - i_);
    i_ = close + 1;
    // A trailing "/" makes a start tag self-closing, as in <array/>; end tags never become empty.
    if (kind == TagKind::open && rest.ends_with("/")) {
      kind = TagKind::empty;
      rest.remove_suffix(1);
    }
    // The remainder must begin with white space, so "<dict2>" is refused rather than read as
    // <dict>.
    if (!rest.empty() && !isSpace(rest.front())) fail("malformed tag name");
    // Only the <plist> start tag may carry attributes, which are checked only for control bytes
    // and for "<" or "&". Any other tag may have nothing but white space after its name, so
    // "</dict >" passes.
    if (name == "plist" && kind == TagKind::open) {
      plainMarkup(rest, "a tag");
      if (rest.find_first_of("<&") != std::string_view::npos) fail("malformed attributes");
    } else if (!trimmed(rest).empty()) {
      fail("attributes on " + element(name));
    }
    return {kind, name};
  }

  void countObject() {
    // The counts run across the whole document; each parseXmlPlist call makes a fresh Reader, so
    // they start at zero for every parse.
    if (++objects_ > maxObjects) throw PlistError("property list holds too many objects");
  }
  void countBytes(std::uint64_t payload) {
    bytes_ += payload;
    if (bytes_ > maxExpandedBytes) throw PlistError("property list holds too many bytes");
  }

  // The character content of an element up to its end tag, with entities and CDATA resolved.
  std::string text(std::string_view name) {
    std::string out;
    for (;;) {
      // Plain text runs to the next "<" or "&". Comments inside the text are dropped and CDATA is
      // kept verbatim. Any other markup must be the element's own end tag, so nested elements
      // fail.
      const std::size_t stop = s_.find_first_of("<&", i_);
      if (stop == std::string_view::npos) fail("unterminated " + element(name));
      for (std::size_t k = i_; k < stop; ++k)
        if (s_[k] == '\0') fail("NUL byte in text");
      out.append(s_.substr(i_, stop - i_));
      i_ = stop;
      if (s_[i_] == '&') {
        entity(out);
      } else if (at("<![CDATA[")) {
        i_ += 9;
        std::string_view body = through("]]>", "CDATA section");
        if (body.find('\0') != std::string_view::npos) fail("NUL byte in text");
        out.append(body);
      } else if (at("<!--")) {
        i_ += 4;
        std::string_view body = through("-->", "comment");
        if (body.find("--") != std::string_view::npos) fail("\"--\" inside a comment");
      } else {
        Tag end = tag();
        if (end.kind != TagKind::close || end.name != name) fail(element(name) + " holds markup");
        return out;
      }
    }
  }

  void entity(std::string& out) {
    const std::size_t semi = s_.find(';', i_);
    // The ";" must lie within 12 bytes of the "&", which bounds a character reference to at most
    // 10 decimal or 9 hex digits.
    if (semi == std::string_view::npos || semi - i_ > 12) fail("malformed entity reference");
    const std::string_view ref = s_.substr(i_ + 1, semi - i_ - 1);
    i_ = semi + 1;
    if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "amp") out += '&';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (ref.starts_with("#")) {
      // Only a lowercase "x" selects hex; "&#X41;" takes the decimal path and fails the digit
      // check.
      const bool hex = ref.starts_with("#x");
      const std::string digits(ref.substr(hex ? 2 : 1));
      if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        fail("malformed character reference");
      const unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
      // Zero, values past the Unicode maximum and UTF-16 surrogates are refused. A number too
      // large for strtoul comes back as ULONG_MAX and fails here too.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("character reference out of range");
      appendUtf8(out, static_cast<std::uint32_t>(cp));
    } else {
      fail("unknown entity reference");
    }
  }

  static PlistValue integer(std::string_view raw) {
    std::string_view t = trimmed(raw);
    bool negative = false;
    // Takes at most one sign, then an optional 0x prefix, so "-0x10" reads as -16 and "+-1" fails
    // on its second sign.
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
      negative = t.front() == '-';
      t.remove_prefix(1);
    }
    int base = 10;
    if (t.starts_with("0x") || t.starts_with("0X")) {
      base = 16;
      t.remove_prefix(2);
    }
    if (t.empty()) fail("malformed <integer>");
    std::uint64_t v = 0;
    for (char c : t) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
      if (d >= base) fail("malformed <integer>");
      // Checks before multiplying that v * base + d still fits in 64 bits, so overflow is reported
      // instead of wrapping.
      if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
        fail("<integer> out of range");
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (negative) {
      // The magnitude may reach 2^63, so "-9223372036854775808" is accepted. 0 - v wraps in
      // unsigned arithmetic, and the cast yields the negative value, here INT64_MIN.
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) fail("<integer> out of range");
      return PlistValue(static_cast<std::int64_t>(0 - v));
    }
    // Positive values above INT64_MAX, up to 2^64 - 1, become PlistUnsigned, which still reports
    // type integer.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return PlistValue(PlistUnsigned{v});
    return PlistValue(static_cast<std::int64_t>(v));
  }

  static PlistValue real(std::string_view raw) {
    const std::string t(trimmed(raw));
    if (t.empty()) fail("malformed <real>");
    // Not strtod: under a decimal-comma locale it stops at the "." of "1.5".
    const std::optional<double> d = parseDecimal(t);
    if (!d) fail("malformed <real>");
    return PlistValue(*d);
  }

  // Days from 1970-01-01 of a proleptic Gregorian date.
  static std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so the leap day falls last, which places January and February in the
    // previous year. era is the 400-year cycle of 146097 days, yoe the year within it and doy the
    // day since 1 March, and 719468 is the day count from 0000-03-01 to 1970-01-01. For
    // 2001-01-01: y = 2000, era 5, yoe 0, doy 306, giving 730791 - 719468 = 11323 days, and 11323
    // * 86400 equals unixEpochOffset.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
  }

  static PlistValue date(std::string_view raw) {
    const std::string t(trimmed(raw));
    long long year = 0;
    int mon = 0, day = 0, hour = 0, min = 0, sec = 0, used = 0;
    // %n records how many characters were consumed, so the match must cover the whole trimmed text
    // with nothing after the Z. A second of 60 is within range.
    if (std::sscanf(t.c_str(), "%lld-%d-%dT%d:%d:%dZ%n", &year, &mon, &day, &hour, &min, &sec, &used) != 6 ||
        static_cast<std::size_t>(used) != t.size() || year < -9999 || year > 99999 || mon < 1 || mon > 12 ||
        day < 1 || day > 31 || hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 60)
      fail("malformed <date>");
    // Whole days become seconds before the time of day is added; fromUnix then shifts the sum to
    // the 2001 epoch.
    const double unix = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day))) *
                            86400.0 + hour * 3600.0 + min * 60.0 + sec;
    return PlistValue(PlistDate::fromUnix(unix));
  }

  static PlistValue data(std::string_view raw) {
    Bytes out;
    // Every 4 base64 characters decode to 3 bytes, so this is the decoded size of unpadded input.
    out.reserve(raw.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : raw) {
      int v;
      if (c >= 'A' && c <= 'Z') v = c - 'A';
      else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
      else if (c >= '0' && c <= '9') v = c - '0' + 52;
      else if (c == '+') v = 62;
      else if (c == '/') v = 63;
      else if (c == '=') { padding = true; continue; }
      else if (isSpace(c)) continue;
      else fail("malformed <data>");
      if (padding) fail("malformed <data>");
      // Adds six bits per character and emits the top 8 whenever 8 or more are pending; bits
      // shifted beyond the 32-bit word are never read again. For "TWE=": T (19) and W (22) make 12
      // bits and emit 77, then E (4) brings 10 bits and emits 97, and the 2 leftover bits are
      // dropped.
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<std::uint8_t>(acc >> bits));
      }
    }
    return PlistValue(std::move(out));
  }

  struct Frame {
    // One open container: dictionary picks whether array or dict collects the children, and key
    // holds a <key> already read that waits for its value.
    bool dictionary;
    PlistArray array;
    PlistDictionary dict;
    std::optional<std::string> key;
  };

  // One value with everything inside it, with an explicit stack of open containers.
  PlistValue values() {
    std::vector<Frame> stack;
    std::optional<PlistValue> done;
    // Hands a finished value to the innermost open container, or ends the loop when no container
    // is open.
    auto place = [&](PlistValue v) {
      if (stack.empty()) {
        done = std::move(v);
      } else if (stack.back().dictionary) {
        // set replaces the value of a repeated key, so a later duplicate wins while the first
        // position is kept.
        stack.back().dict.set(std::move(*stack.back().key), std::move(v));
        stack.back().key.reset();
      } else {
        stack.back().array.push_back(std::move(v));
      }
    };
    while (!done) {
      skipMisc(false);
      Tag t = tag();
      if (t.kind == TagKind::close) {
        // An end tag must close the innermost open container; stray or mismatched end tags fail.
        if (stack.empty() || t.name != (stack.back().dictionary ? "dict" : "array"))
          fail("unexpected " + element(t.name, "</"));
        Frame frame = std::move(stack.back());
        stack.pop_back();
        if (!frame.dictionary) {
          place(PlistValue(std::move(frame.array)));
          continue;
        }
        if (frame.key) fail("<key> without a value");
        // Keyed archives in XML spell an object reference as a one-key dictionary.
        if (frame.dict.size() == 1)
          if (const auto* ref = frame.dict.get<std::int64_t>("CF$UID"); ref && *ref >= 0) {
            place(PlistValue(PlistUid{static_cast<std::uint64_t>(*ref)}));
            continue;
          }
        place(PlistValue(std::move(frame.dict)));
        continue;
      }
      const bool empty = t.kind == TagKind::empty;
      // Inside a dictionary with no pending key, only <key> may come, and <key/> gives an empty
      // key. Keys count toward the byte limit but not the object limit.
      if (!stack.empty() && stack.back().dictionary && !stack.back().key) {
        if (t.name != "key") fail(element(t.name) + " where a <key> belongs");
        std::string key = empty ? std::string() : text("key");
        if (key.find('\0') != std::string::npos) fail("NUL in a key");
        countBytes(key.size());
        stack.back().key = std::move(key);
        continue;
      }
      // Every value counts as one object, containers and empty ones included.
      countObject();
      if (t.name == "array" || t.name == "dict") {
        if (empty) {
          place(t.name == "array" ? PlistValue(PlistArray{}) : PlistValue(PlistDictionary{}));
          continue;
        }
        // Depth counts open containers only, so <array/> and <dict/> never reach the limit.
        if (stack.size() >= static_cast<std::size_t>(maxDepth)) throw PlistError("property list nested too deeply");
        stack.push_back(Frame{t.name == "dict", {}, {}, {}});
        continue;
      }
      if (t.name == "true" || t.name == "false") {
        // <true> and <false> may hold only white space.
        if (!empty && !trimmed(text(t.name)).empty()) fail(element(t.name) + " holds text");
        place(PlistValue(t.name == "true"));
        continue;
      }
      const std::string content = empty ? std::string() : text(t.name);
      if (t.name == "string") {
        // Strings and decoded data count toward the byte limit, data by its decoded size;
        // integers, reals and dates do not.
        countBytes(content.size());
        place(PlistValue(content));
      } else if (t.name == "integer") {
        place(integer(content));
      } else if (t.name == "real") {
        place(real(content));
      } else if (t.name == "date") {
        place(date(content));
      } else if (t.name == "data") {
        PlistValue d = data(content);
        countBytes(d.get<Bytes>()->size());
        place(std::move(d));
      } else {
        fail("unknown element " + element(t.name));
      }
    }
    return std::move(*done);
  }
};

} // namespace

PlistValue parseXmlPlist(std::string_view text) { return Reader(text).document(); }

} // namespace noctivar::platform::plistdetail
