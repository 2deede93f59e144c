// XML property lists whose markup once hid 100,000 levels of nesting from a pre-check that read the
// tags apart from the parser. Every reader of property lists must refuse them, never build them.
#pragma once

#include <string>
#include <vector>

namespace noctivar::testing {

// Each entry pairs a named document shape with its bytes and the error text a parser is expected
// to give. xmlEvasions builds one entry per shape by writing the prefix and then the shape's unit
// `levels` times.
struct XmlEvasion {
  const char* name;
  std::string bytes;
  const char* refusal; // what the parser's error says
};

// With the default of 100,000 levels, the 7-byte unit "<array>" adds 700,000 bytes after the
// prefix; with zero levels, each document is its prefix alone.
inline std::vector<XmlEvasion> xmlEvasions(int levels = 100000) {
  const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  struct Shape {
    const char* name;
    std::string prefix, unit;
    const char* refusal;
  };
  // The NUL unit is built with an explicit length of 8, since a string made from the literal alone
  // would stop at the NUL and lose the ">".
  const Shape shapes[] = {
      {"NUL in a tag name", head, std::string("<array\0>", 8), "malformed tag name"},
      {"control byte in a tag name", head, "<array\x01>", "malformed tag name"},
      {"high byte in a tag name", head, "<array\xff>", "malformed tag name"},
      {"tab then junk in a tag name", head, "<array\t\x02>", "attributes on <array>"},
      {"closing tags in a DOCTYPE subset", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ELEMENT a ANY>]>"
                                           "<plist version=\"1.0\">", "<array>", "DOCTYPE with an internal subset"},
      {"DOCTYPE subset full of closers", "<!DOCTYPE plist [", "</array>", "DOCTYPE with an internal subset"},
      {"comment hiding closers", head, "<!-- </array> --><array>", "nested too deeply"},
      {"comment with a double dash", head, "<!-- -- </array> --><array>", "\"--\" inside a comment"},
      {"CDATA outside text", head, "<![CDATA[</array>]]><array>", "malformed markup"},
      {"processing instruction", head, "<?pi </array>?><array>", "nested too deeply"},
      {"entity reference for a closer", head, "&lt;/array&gt;<array>", "expected an element"},
      {"unknown entity", head, "&deep;<array>", "expected an element"},
      {"attribute on a container", head, "<array a=\"</array>\">", "attributes on <array>"},
      {"plain deep arrays", head, "<array>", "nested too deeply"},
      {"plain deep dictionaries", head, "<dict><key>k</key>", "nested too deeply"},
  };
  std::vector<XmlEvasion> out;
  for (const Shape& s : shapes) {
    std::string bytes = s.prefix;
    // Reserving the prefix plus the unit times levels lets the repeated appends run without
    // regrowing the string.
    bytes.reserve(s.prefix.size() + s.unit.size() * static_cast<std::size_t>(levels));
    for (int i = 0; i < levels; ++i) bytes += s.unit;
    out.push_back({s.name, std::move(bytes), s.refusal});
  }
  return out;
}

} // namespace noctivar::testing
