/*
 * Computes SHA-256 digests with OpenSSL's one-shot EVP_Digest and renders them as 64 lowercase hex
 * characters. The string_view overload reinterprets its characters as bytes and takes the same
 * path.
 */
#include "platform/crypto/Sha256.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace noctivar::platform {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // A failure, or a digest of any other length, throws instead of returning the zeroed array.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
    throw std::runtime_error("SHA-256 digest failed");
  return digest;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : sha256(bytes)) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  return sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace noctivar::platform
