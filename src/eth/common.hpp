// Basic vocabulary of the platform layer: byte strings, big integers, errors and results.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/// Arbitrary-precision signed integer (amounts before range checks).
using BigInt = boost::multiprecision::cpp_int;
/// Unsigned 256-bit integer as the chain holds it (wraps on overflow: check ranges with BigInt first).
using U256 = boost::multiprecision::uint256_t;

/// An error value: a message with an identity. Copies share the identity, so a fixed error made
/// once (`Error::Fixed`) is recognised by comparing with the value itself; two errors made
/// separately never compare equal, even with the same text.
class Error {
public:
  Error() = delete;
  explicit Error(std::string message) : text_(std::make_shared<const std::string>(std::move(message))) {}

  [[nodiscard]] const std::string& message() const noexcept { return *text_; }
  [[nodiscard]] const char* what() const noexcept { return text_->c_str(); }

  /// Identity comparison.
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.text_ == b.text_; }

private:
  std::shared_ptr<const std::string> text_;
};

template <class T>
using Result = std::expected<T, Error>;

/// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(const Error& e) { return std::unexpected<Error>(e); }

}  // namespace tallyvane
