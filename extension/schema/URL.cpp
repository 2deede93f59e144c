/*
 * Builds, checks and reads back URL texts. fileURL escapes a path into a file URL, parse checks a
 * scheme and the escapes without rewriting anything, and path() undoes fileURL's escaping. So an
 * absolute path comes back unchanged from fileURL and then path().
 */
#include "extension/schema/URL.h"

#include <cctype>

namespace noctivar::schema {

namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

URL URL::fileURL(const std::filesystem::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string text = "file://";
  // Relative paths are first made absolute against the working directory.
  std::string p = path.is_absolute() ? path.string() : std::filesystem::absolute(path).string();
  for (unsigned char c : p) {
    if (unreserved(c) || c == '/') {
      text += static_cast<char>(c);
    } else {
      text += '%';
      // Each escaped byte becomes two uppercase hex digits, so a space (0x20) gives %20.
      text += hex[c >> 4];
      text += hex[c & 15];
    }
  }
  return URL(std::move(text));
}

std::optional<URL> URL::parse(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  for (size_t i = colon + 1; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
    if (c == '%') {
      // A '%' needs two more characters. For "x:%4", i is 2 and i + 2 = 4 reaches the size 4, so
      // the text is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      if (hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
    }
  }
  return URL(std::string(text));
}

// The check is case-sensitive, so "FILE:" does not count as a file URL.
bool URL::isFileURL() const { return text_.rfind("file:", 0) == 0; }

std::optional<std::filesystem::path> URL::path() const {
  if (!isFileURL()) return std::nullopt;
  std::string_view rest = std::string_view(text_).substr(5);
  if (rest.rfind("//", 0) == 0) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    // When no '/' follows the authority, the result is the root, before any host is checked.
    if (slash == std::string_view::npos) return std::filesystem::path("/");
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
  }
  std::string decoded;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A query or fragment ends the path. A '?' or '#' escaped by fileURL stays part of it.
    if (rest[i] == '?' || rest[i] == '#') break;
    if (rest[i] == '%') {
      decoded += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
      i += 2;
    } else {
      decoded += rest[i];
    }
  }
  return std::filesystem::path(decoded.empty() ? "/" : decoded);
}

} // namespace noctivar::schema
