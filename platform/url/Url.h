// A URL value: file URLs made from paths (percent-escaped), strict parsing of URL text, and the
// path pieces the kit needs. Parsing is strict: text with characters a URL cannot hold (blanks,
// quotes, non-ASCII) or with a broken percent-escape is not a URL.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace noctivar::platform {

class Url {
public:
  // A file URL for a path (made absolute against the working folder). A folder URL ends in "/":
  // when `isDirectory` is not given, the file system is asked.
  static Url fromFilePath(const std::filesystem::path& path, std::optional<bool> isDirectory = std::nullopt);
  // Nothing when the text is not a well-formed URL or relative reference.
  static std::optional<Url> parse(std::string_view text);

  // The whole URL text, as built or parsed.
  const std::string& absoluteString() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  bool isFileURL() const { return scheme_ == "file"; }
  // The path with escapes decoded and without a trailing "/" (except for "/" itself).
  std::string path() const;
  // The last component of the decoded path ("/" for the root, empty when there is no path).
  std::string lastPathComponent() const;
  // The text after the last "." of the last component; empty when there is none or the
  // component starts with its only ".".
  std::string pathExtension() const;
  // The last component without "." + extension.
  std::string lastPathComponentDeletingExtension() const;
  bool hasDirectoryPath() const { return !encodedPath_.empty() && encodedPath_.back() == '/'; }
  // This URL with one more path component (escaped).
  Url appendingPathComponent(std::string_view component, bool isDirectory = false) const;

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

  static std::string percentDecode(std::string_view text);
  static std::string percentEncodePath(std::string_view path);

private:
  Url() = default;
  std::string text_;
  std::string scheme_;
  std::string encodedPath_;
};

} // namespace noctivar::platform
