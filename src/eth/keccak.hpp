// Keccak-256, the hash of the chain (not SHA3-256: the padding differs).
#pragma once

#include <array>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tallyvane::eth {

using Hash32 = std::array<std::uint8_t, 32>;

[[nodiscard]] Hash32 keccak256(ByteView data);
[[nodiscard]] Hash32 keccak256(std::string_view text);

}  // namespace tallyvane::eth
