// A URL as the picker sees it: an absolute URL text, compared as text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace noctivar::schema {

class URL {
public:
  // "file://" and the absolute path with every byte outside the unreserved set and "/" percent-escaped.
  static URL fileURL(const std::filesystem::path& path);
  // An absolute URL: a scheme, ":" and a rest without white space, controls or broken escapes.
  static std::optional<URL> parse(std::string_view text);

  const std::string& absoluteString() const { return text_; }
  bool isFileURL() const;
  // The path of a file URL with its escapes decoded; nothing for other schemes.
  std::optional<std::filesystem::path> path() const;

  friend bool operator==(const URL&, const URL&) = default;

private:
  explicit URL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

} // namespace noctivar::schema
