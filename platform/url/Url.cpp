/*
 * Parses URL text into a scheme, an encoded path and the original text. Query, fragment and
 * authority are checked for allowed characters and complete escapes, but none of them is kept
 * apart. The path accessors decode the stored path and drop trailing slashes. fromFilePath and
 * appendingPathComponent build encoded paths with percentEncodePath and keep text_ in step with
 * encodedPath_.
 */
#include "platform/url/Url.h"

#include <sys/stat.h>

namespace noctivar::platform {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only valid for characters that isHex accepts: OR-ing with 0x20 lowercases A-F before the
// subtraction.
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
  case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    return true;
  default:
    return false;
  }
}
// Characters a path keeps unescaped in a file URL.
bool isPathAllowed(char c) { return isUnreserved(c) || (isSubDelim(c) && c != ';') || c == ':' || c == '@' || c == '/'; }

// pchar of RFC 3986 plus "/" (and "?" in queries and fragments); escapes are checked by the caller.
bool isPathChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/'; }

// Every escape complete, every other character allowed by `allowed`.
template <class Pred> bool valid(std::string_view s, Pred allowed) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // A "%" needs two more characters, so "%4" at the end fails.
      if (i + 2 >= s.size()) return false;
      if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!allowed(s[i])) {
      return false;
    }
  }
  return true;
}

std::string trimmedPath(std::string decoded) {
  while (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

} // namespace

std::string Url::percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" that is not followed by two hex digits is copied as it is, so "%zz" survives decoding.
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string Url::percentEncodePath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Every other byte becomes an upper-case escape, one per byte: a space is "%20", and "é" is
    // "%C3%A9".
    if (isPathAllowed(c)) {
      out.push_back(c);
    } else {
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    }
  }
  return out;
}

Url Url::fromFilePath(const std::filesystem::path& path, std::optional<bool> isDirectory) {
  std::error_code ec;
  // A relative path is resolved against the current directory; if that fails, the path is used as
  // given.
  std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::string p = absolute.string();
  if (p.empty()) p.push_back('/');
  // Without the caller's answer, stat() decides, following symbolic links; a path that cannot be
  // statted counts as a file.
  bool dir = isDirectory ? *isDirectory : [&] {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }();
  if (dir && p.back() != '/') p.push_back('/');
  Url url;
  url.scheme_ = "file";
  url.encodedPath_ = percentEncodePath(p);
  url.text_ = "file://" + url.encodedPath_;
  return url;
}

std::optional<Url> Url::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Url url;
  std::string_view rest = text;

  // scheme ":" when the text starts with one
  size_t colon = rest.find(':');
  size_t firstDelim = rest.find_first_of("/?#");
  // A colon counts only before the first "/", "?" or "#": "a/b:c" has no scheme, and "mailto:x"
  // has one.
  if (colon != std::string_view::npos && colon < firstDelim) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty() || !isAlpha(scheme[0])) return std::nullopt;
    for (char c : scheme)
      if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    url.scheme_ = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }

  // fragment and query
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    std::string_view fragment = rest.substr(hash + 1);
    if (!valid(fragment, [](char c) { return isPathChar(c) || c == '?'; })) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    if (!valid(query, [](char c) { return isPathChar(c) || c == '?'; })) return std::nullopt;
    rest = rest.substr(0, question);
  }

  // authority
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    if (!valid(authority, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '[' || c == ']'; }))
      return std::nullopt;
    // An authority with no "/" after it leaves an empty path.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }

  if (!valid(rest, isPathChar)) return std::nullopt;
  url.encodedPath_ = std::string(rest);
  url.text_ = std::string(text);
  return url;
}

std::string Url::path() const { return trimmedPath(percentDecode(encodedPath_)); }

std::string Url::lastPathComponent() const {
  std::string p = path();
  // For "/a/b.txt" this gives "b.txt"; an empty path and the root are returned whole.
  if (p.empty() || p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string Url::pathExtension() const {
  std::string last = lastPathComponent();
  size_t dot = last.rfind('.');
  // A leading dot (".bashrc"), a trailing dot ("a.") or no dot gives no extension, and "a.tar.gz"
  // gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return {};
  return last.substr(dot + 1);
}

std::string Url::lastPathComponentDeletingExtension() const {
  std::string last = lastPathComponent();
  std::string ext = pathExtension();
  // Removes the extension and its dot, so "a.tar.gz" becomes "a.tar".
  return ext.empty() ? last : last.substr(0, last.size() - ext.size() - 1);
}

Url Url::appendingPathComponent(std::string_view component, bool isDirectory) const {
  Url url = *this;
  std::string encoded = percentEncodePath(component);
  // A component never carries a "/" of its own into the path.
  std::string escapedSlashes;
  for (char c : encoded) {
    if (c == '/') escapedSlashes += "%2F";
    else escapedSlashes.push_back(c);
  }
  std::string base = encodedPath_;
  if (base.empty() || base.back() != '/') base.push_back('/');
  // Example: the path "/tmp" plus "x y" as a directory gives "/tmp/x%20y/".
  url.encodedPath_ = base + escapedSlashes + (isDirectory ? "/" : "");
  std::string prefix = text_.substr(0, text_.size() - encodedPath_.size());
  // Only a URL without query or fragment can be extended by text; others are rebuilt from parts.
  if (text_.size() >= encodedPath_.size() && text_.compare(text_.size() - encodedPath_.size(), encodedPath_.size(), encodedPath_) == 0)
    url.text_ = prefix + url.encodedPath_;
  else
    url.text_ = (scheme_.empty() ? "" : scheme_ + "://") + url.encodedPath_;
  return url;
}

} // namespace noctivar::platform
