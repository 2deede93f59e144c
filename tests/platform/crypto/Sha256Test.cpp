/*
 * Checks sha256Hex against fixed lowercase hex digests of empty input, "abc", a million 'a's and a
 * single zero byte.
 */
#include "platform/crypto/Sha256.h"

#include <gtest/gtest.h>

using noctivar::platform::sha256Hex;

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // The explicit length keeps the zero byte, which a plain C string would drop.
  EXPECT_EQ(sha256Hex(std::string_view("\0", 1)), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}
