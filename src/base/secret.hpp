// Secrets in memory: bytes and texts that are wiped when they are done with, in a way the compiler
// does not remove.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"

namespace tallyvane {

/// Wipes memory in a way the compiler does not remove.
void secureWipe(void* data, std::size_t size) noexcept;

/// Bytes that are wiped (OPENSSL_cleanse) when they go away. Move-only, so no stray copies exist.
class SecretBytes {
public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  SecretBytes(ByteView data);
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  [[nodiscard]] std::uint8_t* data() noexcept { return data_; }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] ByteView view() const noexcept { return {data_, size_}; }
  /// Wipes and releases the bytes.
  void clear() noexcept;

private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

/// Wipes the characters of a text that held a passphrase (its capacity included) and empties it.
void wipe(std::string& text) noexcept;

}  // namespace tallyvane
