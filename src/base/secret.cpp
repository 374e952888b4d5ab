/*
 * Holds sensitive bytes in a heap buffer with a single owner and overwrites them before the memory
 * is given back; the destructor and move assignment both go through clear().
 */
#include "base/secret.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace tallyvane {

void secureWipe(void* data, std::size_t size) noexcept { OPENSSL_cleanse(data, size); }

SecretBytes::SecretBytes(std::size_t size) : data_(size ? new std::uint8_t[size]() : nullptr), size_(size) {}

SecretBytes::SecretBytes(ByteView data) : SecretBytes(data.size()) {
  if (!data.empty()) std::memcpy(data_, data.data(), data.size());
}

SecretBytes::~SecretBytes() { clear(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void SecretBytes::clear() noexcept {
  if (data_ != nullptr) {
    secureWipe(data_, size_);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

void wipe(std::string& text) noexcept {
  // Growing to the full capacity brings leftovers of earlier, longer contents within size(), so
  // the wipe reaches them; nothing is reallocated, since the capacity already suffices.
  text.resize(text.capacity());
  if (!text.empty()) secureWipe(text.data(), text.size());
  text.clear();
}

}  // namespace tallyvane
