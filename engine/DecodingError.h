// The error that decoding a stored JSON value reports; its description is what the settings log shows.
#pragma once

#include <stdexcept>
#include <string>

namespace noctivar::engine {

class DecodingError : public std::runtime_error {
public:
  enum class Kind { typeMismatch, keyNotFound, dataCorrupted };
  DecodingError(Kind kind, std::string description)
      : std::runtime_error(std::move(description)), kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string description() const { return what(); }

private:
  Kind kind_;
};

} // namespace noctivar::engine
