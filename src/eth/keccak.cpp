/*
 * Hashes bytes in one call with a fresh Crypto++ object; the text overload reinterprets its
 * characters as bytes and forwards.
 */
#include "eth/keccak.hpp"

#include <cryptopp/keccak.h>

namespace tallyvane::eth {

Hash32 keccak256(ByteView data) {
  CryptoPP::Keccak_256 h;
  h.Update(data.data(), data.size());
  Hash32 out{};
  h.Final(out.data());
  return out;
}

Hash32 keccak256(std::string_view text) {
  return keccak256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tallyvane::eth
