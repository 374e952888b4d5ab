// Reading the public test vectors in tests/vectors/.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/hex.hpp"
#include "support/paths.hpp"

namespace tallyvane::testsupport {

/// The JSON file `name` of the vectors directory.
inline nlohmann::json loadVectors(const std::string& name) {
  std::ifstream in(vectorsDir() / name);
  return nlohmann::json::parse(in);
}

/// The bytes of a hex text a vector gives (with or without "0x"); throws on a malformed one.
inline Bytes hex(std::string_view text) { return eth::fromHex(text).value(); }

}  // namespace tallyvane::testsupport
