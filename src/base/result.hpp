// Errors and results: operations return a value or an error, never throw for an expected failure.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tallyvane {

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
