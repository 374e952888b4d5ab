/*
 * Turns decimal text into integers and gives back a refusal as an error. The signed and 64-bit
 * readers all rest on `ParseDecimal`, which bounds the length, then checks the characters, then
 * accumulates. The 64-bit readers compare the arbitrary-precision value with their range before
 * the cast, so nothing wraps.
 */
#include "base/decimal.hpp"

#include <limits>

namespace tallyvane {

bool IsDigits(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

Result<BigInt> ParseDecimal(std::string_view text, std::size_t maxDigits) {
  if (text.size() > maxDigits) return fail("value out of range: more than " + std::to_string(maxDigits) + " digits");
  if (!IsDigits(text)) return fail(std::string("not a decimal integer"));
  BigInt v = 0;
  // Chunks of up to 18 digits: one big multiplication per chunk instead of one per digit.
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = std::min<std::size_t>(18, text.size() - i);
    // Both fit 64 bits because 10^18 is below 2^64. A 20-digit text takes 18 digits, then 2 with
    // scale 100, so `v` becomes v * 100 + chunk.
    std::uint64_t chunk = 0, scale = 1;
    for (std::size_t k = 0; k < n; ++k) {
      chunk = chunk * 10 + static_cast<std::uint64_t>(text[i + k] - '0');
      scale *= 10;
    }
    v = v * scale + chunk;
    i += n;
  }
  return v;
}

Result<BigInt> ParseSignedDecimal(std::string_view text, std::size_t maxDigits) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  auto v = ParseDecimal(text, maxDigits);
  if (!v) return v;
  return negative ? BigInt(-*v) : *v;
}

Result<std::uint64_t> ParseDecimalU64(std::string_view text) {
  // The 64-bit maximum has 20 digits; leading zeros count towards this limit too.
  auto v = ParseDecimal(text, 20);
  if (!v) return fail(v.error());
  if (*v > std::numeric_limits<std::uint64_t>::max()) return fail(std::string("value out of range"));
  return static_cast<std::uint64_t>(*v);
}

Result<std::int64_t> ParseDecimalI64(std::string_view text) {
  auto v = ParseSignedDecimal(text, 20);
  if (!v) return fail(v.error());
  if (*v > std::numeric_limits<std::int64_t>::max() || *v < std::numeric_limits<std::int64_t>::min())
    return fail(std::string("value out of range"));
  return static_cast<std::int64_t>(*v);
}

}  // namespace tallyvane
