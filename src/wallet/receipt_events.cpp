/*
 * Recognises the wallet's events in transaction logs and turns each into a typed value. One
 * constant table gives every event's signature and argument shape; the topics are hashed from it
 * once and matched by row number. A log passes the address check, then the topic search, then the
 * shape check, and the first failure ends it with a reason. Reading a whole receipt repeats this
 * per log and drops what does not pass.
 */
#include "wallet/receipt_events.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "eth/hex.hpp"
#include "eth/keccak.hpp"
#include "eth/rpc/client.hpp"

namespace tallyvane {

namespace {

using Kind = WalletLogEvent::Kind;

/// An event and its arguments in the order of its signature: an indexed address (the owner or
/// sender, topic 1), an indexed wallet transaction ID (the next topic), a non-indexed uint256
/// (32 bytes of data).
struct EventShape {
  Kind kind;
  std::string_view name;
  std::string_view signature;
  bool account;
  bool id;
  bool amount;
};

// Row numbers matter: topics() fills its array in this order, and the lookups below use one index
// for both.
constexpr std::array<EventShape, 10> kShapes{{
    {Kind::Submission, "Submission", "Submission(uint256)", false, true, false},
    {Kind::Confirmation, "Confirmation", "Confirmation(address,uint256)", true, true, false},
    {Kind::Revocation, "Revocation", "Revocation(address,uint256)", true, true, false},
    {Kind::Execution, "Execution", "Execution(uint256)", false, true, false},
    {Kind::ExecutionFailure, "ExecutionFailure", "ExecutionFailure(uint256)", false, true, false},
    {Kind::Deposit, "Deposit", "Deposit(address,uint256)", true, false, true},
    {Kind::OwnerAddition, "OwnerAddition", "OwnerAddition(address)", true, false, false},
    {Kind::OwnerRemoval, "OwnerRemoval", "OwnerRemoval(address)", true, false, false},
    {Kind::RequirementChange, "RequirementChange", "RequirementChange(uint256)", false, false, true},
    {Kind::DailyLimitChange, "DailyLimitChange", "DailyLimitChange(uint256)", false, false, true},
}};

// Hashed on the first call and kept until the program ends, which lets walletEventTopic return a
// reference into it.
const std::array<eth::Hash32, kShapes.size()>& topics() {
  static const auto all = [] {
    std::array<eth::Hash32, kShapes.size()> t{};
    for (std::size_t i = 0; i < kShapes.size(); ++i) t[i] = eth::keccak256(kShapes[i].signature);
    return t;
  }();
  return all;
}

/// A 32-byte word as an unsigned big-endian integer.
template <class Word>
BigInt wordValue(const Word& word) {
  BigInt v = 0;
  // Each step shifts by one byte, so a word ending in 01 f4 gives 1 * 256 + 244 = 500.
  for (std::uint8_t b : word) v = (v << 8) | b;
  return v;
}

/// An address as a 32-byte word: twelve zero bytes, then the twenty of the address.
std::optional<eth::Address> wordAddress(const eth::Hash32& word) {
  // Without this check, words that differ in the upper twelve bytes would read as the same
  // address.
  if (!std::all_of(word.begin(), word.begin() + 12, [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  eth::Address a;
  std::copy(word.begin() + 12, word.end(), a.bytes.begin());
  return a;
}

/// The event `shape` read from `log`; none when the log does not have exactly its form.
std::optional<WalletLogEvent> decode(const EventShape& shape, const eth::Log& log) {
  // Confirmation has two indexed arguments, so it needs three topics and no data; Deposit has one,
  // so two topics and 32 bytes of data.
  const std::size_t indexed = (shape.account ? 1U : 0U) + (shape.id ? 1U : 0U);
  if (log.topics.size() != indexed + 1 || log.data.size() != (shape.amount ? 32U : 0U)) return std::nullopt;
  WalletLogEvent event;
  event.kind = shape.kind;
  if (shape.account) {
    event.account = wordAddress(log.topics[1]);
    if (!event.account) return std::nullopt;
  }
  // The ID is the last indexed argument, so its topic number equals their count: 1 for Submission,
  // 2 for Confirmation.
  if (shape.id) event.transferId = wordValue(log.topics[indexed]);
  if (shape.amount) event.amount = wordValue(log.data);
  return event;
}

}  // namespace

std::string_view walletEventName(WalletLogEvent::Kind kind) {
  for (const auto& shape : kShapes)
    if (shape.kind == kind) return shape.name;
  return "";
}

const eth::Hash32& walletEventTopic(WalletLogEvent::Kind kind) {
  for (std::size_t i = 0; i < kShapes.size(); ++i)
    if (kShapes[i].kind == kind) return topics()[i];
  return topics()[0];  // every kind has a row
}

std::optional<WalletLogEvent> walletLogEvent(const eth::Log& log, const eth::Address& wallet, std::string* why) {
  auto none = [&](std::string reason) -> std::optional<WalletLogEvent> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  if (log.address != wallet) return none("the log is not the wallet's");
  if (log.topics.empty()) return none("the log has no topic");
  for (std::size_t i = 0; i < kShapes.size(); ++i) {
    if (log.topics[0] != topics()[i]) continue;
    if (auto event = decode(kShapes[i], log)) return event;
    // The signatures all differ, so no later row could match and the search ends here.
    return none("the log has the topic of " + std::string(kShapes[i].signature) + " but not its shape");
  }
  return none("no event of the wallet has the topic " + eth::toHex0x(log.topics[0]));
}

std::vector<WalletLogEvent> walletEvents(const eth::Receipt& receipt, const eth::Address& wallet) {
  std::vector<WalletLogEvent> events;
  for (const eth::Log& log : receipt.logs) {
    // walletLogEvent does not look at this flag, so it is tested here first.
    if (log.removed) continue;
    if (auto event = walletLogEvent(log, wallet)) events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace tallyvane
