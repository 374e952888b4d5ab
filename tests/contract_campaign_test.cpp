// The wallet contract under random attack: seeded sequences of calls by owners and strangers,
// deposits, payments to destinations that revert or burn all gas, changes of the owners and of
// the rules through the wallet itself, and jumps of the clock around the end of a spending day.
// Every call is also run on an executable model of the wallet's rules written here; after each
// step the wallet's whole state, whether the call went through and the events it emitted must
// agree with the model. A disagreement is shrunk to the shortest sequence that still shows it and
// printed with a command that replays it.
//
// Knobs (environment):
//   TALLYVANE_CAMPAIGN_SEED=S         seed of the run (default: a fixed one)
//   TALLYVANE_CAMPAIGN_SEQUENCES=N    sequences in the suite's run
//   TALLYVANE_CAMPAIGN_STEPS=N        steps per sequence
//   TALLYVANE_CAMPAIGN_MINUTES=M      ContractCampaign.Long: run sequences for M minutes
//   TALLYVANE_CAMPAIGN_REPLAY=S/I/L[/k,k,...]
//                                     ContractCampaign.Replay: sequence I of seed S with L steps,
//                                     keeping only the listed steps when given
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"
#include "eth/keys/keyfile.hpp"
#include "eth/secp256k1.hpp"
#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/paths.hpp"
#include "wallet/code.hpp"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a predefined macro, while Clang answers through
// `__has_feature`. Either way the same macro gets defined, and it later selects a smaller default
// run.
#define TALLYVANE_CAMPAIGN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The `__has_feature(...)` test sits in an `#if` of its own because a preprocessor that lacks the
// feature check could not parse the call on the `#elif` line.
#define TALLYVANE_CAMPAIGN_SANITIZED 1
#endif
#endif

namespace tallyvane {
namespace {

using nlohmann::json;
namespace ts = testsupport;
namespace fs = std::filesystem;

constexpr std::uint64_t kDay = 86400;
// All 256 bits set, the largest value a contract word can hold. The generator uses it as an
// amount, a limit and a requirement to reach the ends of the range, and `amountText` prints it by
// name.
const U256 kMaxU256 = ~U256(0);
const BigInt kTwoTo256 = BigInt(1) << 256;

/// "0x" and 40 lower-case hex digits.
using Addr = std::string;
const Addr kZeroAddr = "0x0000000000000000000000000000000000000000";

// ---- ABI words ---------------------------------------------------------------------------------

void putWord(Bytes& out, const U256& v) {
  // Most significant byte first, as the ABI wants: `i` = 31 shifts by 248 bits and `i` = 0 by
  // none. The value 0x60 becomes 31 zero bytes followed by 0x60.
  for (int i = 31; i >= 0; --i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}
// An address fills the low 20 bytes of a word, so 12 zero bytes go before it. The text must be
// well-formed hex, since the parse result is dereferenced directly.
void putAddress(Bytes& out, const Addr& a) {
  out.insert(out.end(), 12, 0);
  const auto b = eth::fromHex(a);
  out.insert(out.end(), b->begin(), b->end());
}
// The tail of a dynamic `bytes` argument: a length word, the bytes, then zeros up to the next
// multiple of 32. Five bytes get (32 - 5) % 32 = 27 zeros. The outer `% 32` turns the 32 that a
// full or empty last word would give into 0.
void putBytes(Bytes& out, const Bytes& b) {
  putWord(out, b.size());
  out.insert(out.end(), b.begin(), b.end());
  out.insert(out.end(), (32 - b.size() % 32) % 32, 0);
}
// The first four bytes of the Keccak hash of the signature, which must be spelled in canonical
// form, without spaces or parameter names; any other spelling yields a different selector.
Bytes selector(const std::string& signature) {
  const auto h = eth::keccak256(signature);
  return Bytes(h.begin(), h.begin() + 4);
}
// The whole 32-byte hash, which a non-anonymous event carries as its first topic; `selector` keeps
// just four bytes of the same kind of hash.
std::string topicOf(const std::string& signature) {
  const auto h = eth::keccak256(signature);
  return eth::toHex0x(ByteView(h.data(), h.size()));
}
// Reads 32 bytes big-endian. Positions past the end count as zero, the same way the EVM reads call
// data beyond its length, so short data needs no special case here.
U256 wordAt(const Bytes& b, std::size_t at) {
  U256 v = 0;
  for (std::size_t i = 0; i < 32; ++i) v = (v << 8) | U256(at + i < b.size() ? b[at + i] : 0);
  return v;
}
// Skips the 12 padding bytes of the word at `at`. Unlike `wordAt` it does no bounds handling, so
// the whole word must lie inside `b`.
Addr addressAt(const Bytes& b, std::size_t at) { return eth::toHex0x(ByteView(b.data() + at + 12, 20)); }
// The fixed-width form, 32 bytes with leading zeros, as `eth_call` returns a word and as event
// data shows it. `quantity` gives the short form without leading zeros that JSON-RPC uses for
// balances and times.
std::string wordHex(const U256& v) {
  Bytes b;
  putWord(b, v);
  return eth::toHex0x(b);
}
std::string addressTopic(const Addr& a) {
  Bytes b;
  putAddress(b, a);
  return eth::toHex0x(b);
}
/// A JSON-RPC quantity.
std::string quantity(const U256& v) {
  std::ostringstream o;
  o << "0x" << std::hex << v;
  return o.str();
}

/// Call data of `signature` with static arguments given as words.
Bytes callData(const std::string& signature, const std::vector<Bytes>& words = {}) {
  // The words are appended just as they come, so every argument must already be 32 bytes wide.
  // Calls with a dynamic argument need an offset and a tail as well, which is why `submitData`
  // builds its own data.
  Bytes d = selector(signature);
  for (const auto& w : words) d.insert(d.end(), w.begin(), w.end());
  return d;
}
Bytes uintArg(const U256& v) {
  Bytes b;
  putWord(b, v);
  return b;
}
Bytes addrArg(const Addr& a) {
  Bytes b;
  putAddress(b, a);
  return b;
}
Bytes boolArg(bool v) { return uintArg(v ? 1 : 0); }
// The head has three words: destination, value, and the offset of the byte string. That offset
// counts from the first byte after the selector, so it is 3 * 32 = 0x60. With empty `data` the
// result is 4 + 96 + 32 = 132 bytes long.
Bytes submitData(const Addr& destination, const U256& value, const Bytes& data) {
  Bytes d = selector("submitTransaction(address,uint256,bytes)");
  putAddress(d, destination);
  putWord(d, value);
  putWord(d, 0x60);
  putBytes(d, data);
  return d;
}

// Addresses, topics and data are compared as plain strings throughout, so whatever the node
// returns is brought to lower case first. The lambda takes `unsigned char` because `std::tolower`
// is undefined for negative values.
std::string lowerHex(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// ---- the model of the wallet's rules -----------------------------------------------------------

/// One event as a receipt shows it: its topics and its data.
struct Log {
  // The signature hash comes first, followed by the indexed arguments as 32-byte words. The
  // defaulted equality below lets whole event lists be compared with one operator, order included.
  std::vector<std::string> topics;
  std::string data = "0x";
  friend bool operator==(const Log&, const Log&) = default;
};

// A submitted transaction as the wallet stores it. Its id is its position in `WalletState::txs`,
// and entries are not removed except when a rejected call is rolled back as a whole.
struct WalletTx {
  Addr destination;
  U256 value;
  Bytes data;
  bool executed = false;
};

/// Everything the wallet keeps, the balances the test follows, and the events of the call being run.
struct WalletState {
  std::vector<Addr> owners;
  U256 required;
  U256 dailyLimit;
  U256 lastDay;
  U256 spentToday;
  std::vector<WalletTx> txs;
  // Pairs of transaction id and the address that confirmed. Removing an owner leaves the pairs in
  // place; `confirmationsOf` filters them by the current owners, so such a confirmation stops
  // counting and would count again if the address became an owner once more.
  std::set<std::pair<std::size_t, Addr>> confirmed;
  // Holds the wallet and the addresses passed to `track`. Money sent to an address missing here
  // leaves the wallet's balance and is not recorded elsewhere, and `compareState` reads exactly
  // these accounts from the chain.
  std::map<Addr, U256> balances;
  std::vector<Log> logs;
};

/// The wallet's rules, as its owners are told them. Calls run on `s` at block time `now`.
class Model {
public:
  WalletState s;
  Addr self;
  std::set<Addr> failingDestinations;  // code that reverts or burns every bit of gas it gets
  std::uint64_t now = 0;

  Model() {
    // The list includes the read-only functions too. A selector found here is a named function,
    // which rejects attached value; one not found falls through to the deposit path. Leaving a
    // getter out would make the model take a call of it for a deposit.
    for (const char* sig : {"addOwner(address)",
                            "removeOwner(address)",
                            "replaceOwner(address,address)",
                            "changeRequirement(uint256)",
                            "changeDailyLimit(uint256)",
                            "submitTransaction(address,uint256,bytes)",
                            "confirmTransaction(uint256)",
                            "revokeConfirmation(uint256)",
                            "executeTransaction(uint256)",
                            "owners(uint256)",
                            "isOwner(address)",
                            "confirmations(uint256,address)",
                            "calcMaxWithdraw()",
                            "getTransactionCount(bool,bool)",
                            "dailyLimit()",
                            "lastDay()",
                            "isConfirmed(uint256)",
                            "getConfirmationCount(uint256)",
                            "transactions(uint256)",
                            "getOwners()",
                            "getTransactionIds(uint256,uint256,bool,bool)",
                            "getConfirmations(uint256)",
                            "transactionCount()",
                            "MAX_OWNER_COUNT()",
                            "required()",
                            "spentToday()"}) {
      // Keeps the text before the parenthesis as the name that `call` branches on;
      // `addOwner(address)` is stored as `addOwner` under its four selector bytes.
      names_[eth::toHex(selector(sig))] = std::string(sig).substr(0, std::string(sig).find('('));
    }
  }

  // Starts from an empty state, so transactions, confirmations, events and tracked balances of an
  // earlier sequence are gone. `failingDestinations` and `now` are left as they were; callers set
  // those and track the payees themselves.
  void deploy(const Addr& wallet, const std::vector<Addr>& owners, const U256& required, const U256& limit) {
    self = wallet;
    s = WalletState{};
    s.owners = owners;
    s.required = required;
    s.dailyLimit = limit;
    s.balances[self] = 0;
  }
  // `emplace` leaves an address that is already followed untouched, so tracking it twice does not
  // reset its balance.
  void track(const Addr& a) { s.balances.emplace(a, 0); }

  [[nodiscard]] bool isOwner(const Addr& a) const {
    return std::find(s.owners.begin(), s.owners.end(), a) != s.owners.end();
  }
  [[nodiscard]] bool hasConfirmed(const U256& id, const Addr& a) const {
    // The range test comes before the cast, so a 256-bit id cannot be cut down to the number of an
    // existing transaction. Callers use a true result as proof that the id is a valid index.
    return id < s.txs.size() && s.confirmed.count({static_cast<std::size_t>(id), a}) != 0;
  }
  [[nodiscard]] std::vector<Addr> confirmationsOf(const U256& id) const {
    std::vector<Addr> out;
    // Walks the owners rather than the confirmations: this drops former owners and gives the
    // result in owner order, which matters because `compareState` compares the encoded list as one
    // string.
    for (const auto& o : s.owners)
      if (hasConfirmed(id, o)) out.push_back(o);
    return out;
  }
  [[nodiscard]] bool isConfirmed(const U256& id) const { return confirmationsOf(id).size() >= s.required; }
  [[nodiscard]] U256 calcMaxWithdraw(std::uint64_t at) const {
    // The comparison is strict. With `lastDay` 1000 the day still runs at 87400 and the full limit
    // is back at 87401. This only reports the amount; `underLimit` is what moves the day.
    if (U256(at) > s.lastDay + kDay) return s.dailyLimit;
    // The limit can be lowered below what has already been spent today; without this case the
    // subtraction would go below zero.
    if (s.spentToday > s.dailyLimit) return 0;
    return s.dailyLimit - s.spentToday;
  }
  [[nodiscard]] std::size_t count(bool pending, bool executed) const {
    std::size_t n = 0;
    // The flags add up: both true counts every transaction and both false counts none.
    // `compareState` checks all four combinations.
    for (const auto& t : s.txs) n += ((pending && !t.executed) || (executed && t.executed)) ? 1 : 0;
    return n;
  }

  /// A transaction from an outside account: its value reaches the wallet with the call, and
  /// nothing of it stays when the call is rejected. Returns whether it went through.
  bool transact(const Addr& from, const U256& value, const Bytes& data) {
    // The copy is taken before the value is credited, so a rejected call also returns its money.
    // The events are emptied first so that afterwards `s.logs` holds those of this call alone.
    const WalletState before = s;
    s.logs.clear();
    s.balances[self] += value;
    if (call(from, value, data)) return true;
    s = before;
    // The restored copy still carries the events of the call before this one. A rejected
    // transaction has none in its receipt, so they must go.
    s.logs.clear();
    return false;
  }

  /// The name of the wallet function that `data` calls, or empty for the fallback.
  [[nodiscard]] std::string functionOf(const Bytes& data) const {
    // With fewer than four bytes there is no selector to look up, so empty data and very short
    // data both count as the fallback.
    if (data.size() < 4) return {};
    const auto it = names_.find(eth::toHex(ByteView(data.data(), 4)));
    return it == names_.end() ? std::string() : it->second;
  }

private:
  void emit(const std::string& signature, std::vector<std::string> indexed, std::string data = "0x") {
    // The signature hash goes in front of the indexed arguments, which callers pass in the order
    // of the declaration.
    indexed.insert(indexed.begin(), topicOf(signature));
    s.logs.push_back({std::move(indexed), std::move(data)});
  }
  // Allows 1 to 50 owners and a requirement between 1 and the owner count. With three owners, 1, 2
  // and 3 pass while 0 and 4 do not.
  static bool validRequirement(std::size_t ownerCount, const U256& required) {
    return ownerCount <= 50 && required <= ownerCount && required != 0 && ownerCount != 0;
  }

  /// A call of the wallet by `sender` carrying `value`. False: rejected (the caller undoes it).
  bool call(const Addr& sender, const U256& value, const Bytes& data) {
    // Used both for outside transactions and, through `callOut`, for calls the wallet makes to
    // itself. It may return false after changing `s`, so each caller keeps a copy to restore. The
    // order of `emit` calls is part of the rules, because event lists are compared in order.
    const std::string fn = functionOf(data);
    if (fn.empty()) {
      // A call without value is accepted too, but leaves no event.
      if (value > 0) emit("Deposit(address,uint256)", {addressTopic(sender)}, wordHex(value));
      return true;
    }
    if (value != 0) return false;  // no named function takes a value
    // Arguments start after the four selector bytes and take 32 bytes each, so argument 1 begins
    // at byte 36.
    const auto arg = [&](std::size_t i) { return wordAt(data, 4 + 32 * i); };
    const auto addrArgAt = [&](std::size_t i) { return addressAt(data, 4 + 32 * i); };
    const bool fromWallet = sender == self;
    if (fn == "addOwner") {
      // The requirement is tested against the owner count as it would be after the addition, which
      // is what turns away a fifty-first owner.
      const Addr owner = addrArgAt(0);
      if (!fromWallet || isOwner(owner) || owner == kZeroAddr || !validRequirement(s.owners.size() + 1, s.required))
        return false;
      s.owners.push_back(owner);
      emit("OwnerAddition(address)", {addressTopic(owner)});
      return true;
    }
    if (fn == "removeOwner") {
      const Addr owner = addrArgAt(0);
      if (!fromWallet || !isOwner(owner)) return false;
      // The last owner moves into the gap, so the order changes: removing A from [A, B, C] leaves
      // [C, B]. The model has to do the same, since `getOwners` is compared entry by entry.
      auto it = std::find(s.owners.begin(), s.owners.end(), owner);
      *it = s.owners.back();
      s.owners.pop_back();
      // The requirement follows the owner count down only when it would exceed it. With 3 owners
      // and requirement 3, a removal lowers it to 2; with requirement 2 it stays. Removing the
      // sole owner gives a count of 0, which is not valid, so the call is rejected and the caller
      // undoes the removal made above. The requirement event comes before the removal event.
      if (s.required > s.owners.size()) {
        if (!validRequirement(s.owners.size(), s.owners.size())) return false;
        s.required = s.owners.size();
        emit("RequirementChange(uint256)", {}, wordHex(s.required));
      }
      emit("OwnerRemoval(address)", {addressTopic(owner)});
      return true;
    }
    if (fn == "replaceOwner") {
      // The new owner takes the old one's place in the list, so the order and the requirement are
      // unchanged. Confirmations are not carried over, since they are stored by address. Naming
      // the same address twice is rejected, as it is already an owner.
      const Addr owner = addrArgAt(0), newOwner = addrArgAt(1);
      // The zero address never becomes an owner, by replacement neither.
      if (!fromWallet || !isOwner(owner) || isOwner(newOwner) || newOwner == kZeroAddr) return false;
      *std::find(s.owners.begin(), s.owners.end(), owner) = newOwner;
      emit("OwnerRemoval(address)", {addressTopic(owner)});
      emit("OwnerAddition(address)", {addressTopic(newOwner)});
      return true;
    }
    if (fn == "changeRequirement") {
      if (!fromWallet || !validRequirement(s.owners.size(), arg(0))) return false;
      s.required = arg(0);
      emit("RequirementChange(uint256)", {}, wordHex(s.required));
      return true;
    }
    if (fn == "changeDailyLimit") {
      if (!fromWallet) return false;
      // Any value is accepted, zero included. The running day and the amount already spent stay as
      // they are, so a lower limit can leave nothing for today.
      s.dailyLimit = arg(0);
      emit("DailyLimitChange(uint256)", {}, wordHex(s.dailyLimit));
      return true;
    }
    if (fn == "submitTransaction") {
      const Addr destination = addrArgAt(0);
      if (destination == kZeroAddr) return false;
      // Follows the ABI layout built by `submitData`: argument 2 holds the offset, the length word
      // stands there, and the bytes start 32 further on. For offset 0x60 that is byte 4 + 96 + 32
      // = 132. The data must be well formed, because the iterators below are not checked against
      // its end.
      const std::size_t offset = static_cast<std::size_t>(arg(2));
      const std::size_t length = static_cast<std::size_t>(wordAt(data, 4 + offset));
      const auto begin = data.begin() + static_cast<std::ptrdiff_t>(4 + offset + 32);
      const std::size_t id = s.txs.size();
      // The entry is stored before anyone asks whether the sender is an owner. `confirm` makes
      // that test, and a false result from it makes the caller drop the new entry and its event
      // together.
      s.txs.push_back({destination, arg(1), Bytes(begin, begin + static_cast<std::ptrdiff_t>(length)), false});
      emit("Submission(uint256)", {wordHex(id)});
      // Submitting also confirms, and confirming also tries to execute. With a requirement of 1, a
      // single call therefore emits Submission, Confirmation and then Execution or
      // ExecutionFailure.
      return confirm(sender, id);
    }
    if (fn == "confirmTransaction") return confirm(sender, arg(0));
    if (fn == "revokeConfirmation") {
      const U256 id = arg(0);
      // The order of the tests matters: `hasConfirmed` is false for an unknown id, so the index
      // into `txs` is reached only for a valid one. Once a transaction has been executed, its
      // confirmations can no longer be withdrawn.
      if (!isOwner(sender) || !hasConfirmed(id, sender) || s.txs[static_cast<std::size_t>(id)].executed) return false;
      s.confirmed.erase({static_cast<std::size_t>(id), sender});
      emit("Revocation(address,uint256)", {addressTopic(sender), wordHex(id)});
      return true;
    }
    if (fn == "executeTransaction") return execute(sender, arg(0));
    return true;  // a constant function sent as a transaction changes nothing
  }

  bool confirm(const Addr& sender, const U256& id) {
    // A second confirmation by the same address is rejected. One for a transaction already
    // executed passes these tests but fails in `execute`, which rejects the whole call and takes
    // the new confirmation back with it.
    if (!isOwner(sender) || id >= s.txs.size() || hasConfirmed(id, sender)) return false;
    s.confirmed.insert({static_cast<std::size_t>(id), sender});
    emit("Confirmation(address,uint256)", {addressTopic(sender), wordHex(id)});
    return execute(sender, id);
  }

  /// Starts a new day when the last one is over, then: does `amount` fit beside today's spending?
  bool underLimit(const U256& amount) {
    // The new day stays even if `amount` then does not fit, because `execute` still returns true
    // in that case. So a payment that is too large can move `lastDay` and clear `spentToday`
    // without any money leaving.
    if (U256(now) > s.lastDay + kDay) {
      s.lastDay = now;
      s.spentToday = 0;
    }
    // The sum is formed in `BigInt` because it can pass 2^256: with 1 spent, an amount of 2^256-1
    // would wrap to 0 in a 256-bit word and seem to fit any limit.
    return BigInt(s.spentToday) + BigInt(amount) <= BigInt(s.dailyLimit);
  }

  bool execute(const Addr& sender, const U256& idWord) {
    // The sender must have confirmed this very transaction; being an owner is not enough. A true
    // `hasConfirmed` also guarantees that the id is in range, so the cast on the next line loses
    // nothing.
    if (!isOwner(sender) || !hasConfirmed(idWord, sender)) return false;
    const auto id = static_cast<std::size_t>(idWord);
    if (s.txs[id].executed) return false;
    const bool full = isConfirmed(id);
    // Without enough confirmations only a plain payment within the daily limit may run.
    // `underLimit` has side effects and is reached just for an unconfirmed transaction without
    // data, so a fully confirmed one neither starts a new day nor uses the limit. Returning true
    // means the call is accepted and the transaction stays pending.
    if (!full && !(s.txs[id].data.empty() && underLimit(s.txs[id].value))) return true;
    // A copy, not a reference: the destination may be the wallet itself, and a nested call can
    // grow `txs` or have the whole state replaced on failure, which would leave a reference
    // dangling.
    const WalletTx t = s.txs[id];
    // The flag and the spending are set before the call goes out, so a nested call into the wallet
    // already sees the transaction as executed and cannot run it again.
    s.txs[id].executed = true;
    if (!full) s.spentToday += t.value;
    if (callOut(t.destination, t.value, t.data)) {
      emit("Execution(uint256)", {wordHex(id)});
    } else {
      // A failed destination does not reject the owner's call. The transaction becomes pending
      // again, the amount goes back to the day's allowance, the confirmations stay, and an owner
      // who confirmed may call `executeTransaction` later.
      emit("ExecutionFailure(uint256)", {wordHex(id)});
      s.txs[id].executed = false;
      if (!full) s.spentToday -= t.value;
    }
    return true;
  }

  /// The wallet calls `to` with `value` and `data` and all its gas; false when that call fails.
  bool callOut(const Addr& to, const U256& value, const Bytes& data) {
    if (value > s.balances[self]) return false;
    if (failingDestinations.count(to) != 0) return false;
    if (to == self) {
      // The copy already contains the outer transaction's executed flag and spending, so restoring
      // it undoes just the nested call, events included. No balance moves, because the wallet
      // would pay itself.
      const WalletState before = s;
      if (call(self, value, data)) return true;
      s = before;
      return false;
    }
    s.balances[self] -= value;
    // Addresses that are not followed are skipped instead of being added, so the set of balances
    // read from the chain stays the one chosen at the start.
    if (auto it = s.balances.find(to); it != s.balances.end()) it->second += value;
    return true;
  }

  std::map<std::string, std::string> names_;
};

// ---- sequences -----------------------------------------------------------------------------------

/// One step of a sequence: a transaction to the wallet from a development account, or a move of
/// the clock. A step with `cli` set is sent through the command-line program instead.
struct Step {
  // `NextBlockAt` only fixes the time of the block that the next transaction goes into; `MineAt`
  // mines an empty block at once.
  enum class Kind { Send, NextBlockAt, MineAt };
  Kind kind = Kind::Send;
  std::size_t from = 0;
  U256 value;
  // Filled in also when `cli` is set: the model runs this data, and `runCli` checks that the
  // program sent exactly the same bytes.
  Bytes data;
  std::uint64_t dt = 1;  // seconds after the previous block
  int boundaryOffset = 0;
  std::vector<std::string> cli;  // the command line after the common flags; "{wallet}" stands for the wallet
  std::string label;
};

/// The block time a clock step aims at: `offset` seconds after the end of the current spending
/// day, or, when that has passed already, after one day from `now`.
std::uint64_t clockTarget(const U256& lastDay, std::uint64_t now, int offset) {
  // Signed arithmetic, because the offset may be -1. With `lastDay` 1000000000, offset 0 gives
  // 1000086400, still the old day, and offset 1 gives the first second of a new one. On a new
  // wallet `lastDay` is 0 and its end lies in the past, so the target is counted from `now`.
  const auto end = static_cast<std::int64_t>(lastDay) + static_cast<std::int64_t>(kDay) + offset;
  if (end > static_cast<std::int64_t>(now)) return static_cast<std::uint64_t>(end);
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(now + kDay) + offset);
}

struct Sequence {
  std::vector<std::size_t> owners;  // development accounts
  U256 required;
  U256 dailyLimit;
  std::vector<Step> steps;
};

/// The addresses the campaign plays with: development accounts (owners and strangers alike),
/// payees that never send, and two destinations whose code fails.
struct Cast {
  std::vector<Addr> accounts;
  Addr wallet;
  std::vector<Addr> payees;
  Addr reverter;
  Addr burner;
  static constexpr std::size_t kPool = 8;  // accounts 0..7 may be owners; 8 and 9 never are
  // Pays for deployments and the first deposit. It lies outside the pool, so it is not one of the
  // owners a wallet starts with.
  static constexpr std::size_t kFunder = 9;
};

// Fixed roles are tested before the numbered lists, and an address outside the cast is returned
// unchanged, so a label or a message can be made for whatever turns up.
std::string describe(const Cast& c, const Addr& a) {
  if (a == c.wallet) return "wallet";
  if (a == c.reverter) return "reverter";
  if (a == c.burner) return "burner";
  if (a == kZeroAddr) return "zero";
  for (std::size_t i = 0; i < c.payees.size(); ++i)
    if (a == c.payees[i]) return "payee" + std::to_string(i);
  for (std::size_t i = 0; i < c.accounts.size(); ++i)
    if (a == c.accounts[i]) return "acct" + std::to_string(i);
  return a;
}

std::string amountText(const U256& v) {
  if (v == kMaxU256) return "2^256-1";
  if (v == kMaxU256 - 1) return "2^256-2";
  return v.str();
}

/// The random choices of one sequence, made with a model of the wallet beside them so that most
/// steps are the kind that can go through (an owner confirming what it has not, ...), and some are not.
class Generator {
public:
  // The cast is held by reference and must outlive the generator. Seed, index and `cliShare`
  // together determine the random choices, which is what makes a sequence replayable.
  Generator(const Cast& cast, std::uint64_t seed, std::uint64_t index, double cliShare)
      : cast_(cast), cliShare_(cliShare), rng_(seeded(seed, index)) {}

  Sequence make(std::size_t length) {
    Sequence q;
    // Shuffling the pool and taking the first 1 to 5 gives distinct owners in random order; the
    // order counts, because the wallet keeps it.
    std::vector<std::size_t> pool(Cast::kPool);
    for (std::size_t i = 0; i < pool.size(); ++i) pool[i] = i;
    std::shuffle(pool.begin(), pool.end(), rng_);
    const std::size_t n = 1 + pick(5);
    q.owners.assign(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n));
    // Full agreement is drawn more often than the other requirements, since that is where a
    // removal has to lower the requirement.
    q.required = chance(0.4) ? n : 1 + pick(n);
    q.dailyLimit = limitChoice();
    std::vector<Addr> owners;
    owners.reserve(q.owners.size());
    for (auto i : q.owners) owners.push_back(cast_.accounts[i]);
    m_.deploy(cast_.wallet, owners, q.required, q.dailyLimit);
    m_.failingDestinations = {cast_.reverter, cast_.burner};
    for (const auto& p : cast_.payees) m_.track(p);
    // An arbitrary start. The steps store distances and offsets, so this need not match the node's
    // clock; it only has to lie well beyond one day, so that the first spending day begins as it
    // does on the chain.
    m_.now = 1'000'000'000;

    // Most sequences start with money in the wallet.
    if (chance(0.85)) add(q, deposit(cast_.kFunder, U256(1 + pick(20)) * U256("1000000000000000000")));
    while (q.steps.size() < length) {
      // One draw may give several connected steps, or none when `confirmAll` finds nobody left to
      // ask. The inner test cuts such a group at the requested length.
      for (auto& step : next()) {
        if (q.steps.size() >= length) break;
        add(q, std::move(step));
      }
    }
    return q;
  }

private:
  static std::mt19937_64 seeded(std::uint64_t seed, std::uint64_t index) {
    // `std::seed_seq` works with 32-bit values, so both numbers are passed in halves; the upper
    // halves would otherwise be lost.
    std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                      static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(index >> 32)};
    return std::mt19937_64(seq);
  }
  // A number from 0 to `n` - 1. `n` must be at least 1, since 0 would wrap to the largest `size_t`
  // as the upper bound.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <class T>
  const T& oneOf(const std::vector<T>& v) {
    // The reference points into `v`, so a caller that passes a temporary list has to copy the
    // result within the same expression, as the callers here do.
    return v.at(pick(v.size()));
  }

  U256 limitChoice() {
    // The limits sit at the edges: nothing allowed, the two largest words, a limit of 1000 wei
    // that most payments exceed, and amounts from 0.5 to 2.5 ether. The last group takes two of
    // the seven draws.
    switch (pick(7)) {
      case 0: return 0;
      case 1: return kMaxU256;
      case 2: return kMaxU256 - 1;
      case 3: return U256("1000000000000000000");
      case 4: return 1000;
      default: return U256(1 + pick(5)) * U256("500000000000000000");
    }
  }

  /// Applies the step to the generator's model, so that later choices see its effect.
  void add(Sequence& q, Step step) {
    if (step.kind == Step::Kind::Send) {
      m_.now += step.dt;
      // The same rule as in `Campaign::run`: the block comes `dt` after the last one, or at the
      // time a clock step chose if that is later. The two must stay alike, or the generator's idea
      // of the current day drifts from what the run does.
      if (pendingTime_) m_.now = std::max(m_.now, *pendingTime_);
      pendingTime_.reset();
      m_.transact(cast_.accounts[step.from], step.value, step.data);
    } else {
      const std::uint64_t t = clockTarget(m_.s.lastDay, m_.now, step.boundaryOffset);
      if (step.kind == Step::Kind::MineAt)
        m_.now = t;
      else
        pendingTime_ = t;
    }
    q.steps.push_back(std::move(step));
  }

  std::size_t owner() {
    // Draws pool accounts until one is an owner. The number of tries is bounded because owners can
    // be replaced by addresses outside the pool; then some pool account is taken and the wallet is
    // expected to reject it.
    for (int tries = 0; tries < 20; ++tries) {
      const std::size_t i = pick(Cast::kPool);
      if (m_.isOwner(cast_.accounts[i])) return i;
    }
    return pick(Cast::kPool);
  }
  std::size_t anyone() { return pick(cast_.accounts.size()); }
  std::size_t sender() { return chance(0.85) ? owner() : anyone(); }
  Addr poolAddress() {
    // Now and then the wallet itself is proposed as an owner. When that goes through, its calls to
    // its own confirm, revoke and execute functions become acceptable.
    if (chance(0.05)) return cast_.wallet;
    if (chance(0.04)) return kZeroAddr;
    return cast_.accounts[pick(Cast::kPool)];
  }
  Addr nonOwner() {
    std::vector<Addr> out;
    for (std::size_t i = 0; i < Cast::kPool; ++i)
      if (!m_.isOwner(cast_.accounts[i])) out.push_back(cast_.accounts[i]);
    return out.empty() ? poolAddress() : oneOf(out);
  }
  Addr ownerAddress() {
    if (m_.s.owners.empty() || chance(0.1)) return poolAddress();
    return oneOf(m_.s.owners);
  }
  U256 valueChoice() {
    U256 balance = m_.s.balances[cast_.wallet];
    // Looks one second ahead, the earliest time the next transaction can have. The choices below
    // then hit the day's remainder and the balance exactly and go one past them, where a wrong
    // comparison would show.
    U256 remaining = m_.calcMaxWithdraw(m_.now + 1);
    switch (pick(10)) {
      case 0: return 0;
      case 1: return 1;
      case 2: return remaining;
      case 3: return remaining + 1;
      case 4: return balance;
      case 5: return balance + 1;
      case 6: return kMaxU256;
      default: return U256(1 + pick(40)) * U256("100000000000000000");
    }
  }
  std::optional<std::size_t> pendingId() {
    std::vector<std::size_t> ids;
    for (std::size_t i = 0; i < m_.s.txs.size(); ++i)
      if (!m_.s.txs[i].executed) ids.push_back(i);
    if (ids.empty()) return std::nullopt;
    return oneOf(ids);
  }
  U256 someId() {
    // Gives the next free id or the one after it, neither of which exists yet. Otherwise pending
    // transactions are preferred, because on executed ones nearly everything is rejected.
    if (m_.s.txs.empty() || chance(0.08)) return m_.s.txs.size() + pick(2);
    if (auto p = pendingId(); p && chance(0.8)) return *p;
    return pick(m_.s.txs.size());
  }

  Step send(std::size_t from, Bytes data, std::string label, const U256& value = 0) {
    Step st;
    st.from = from;
    st.value = value;
    st.data = std::move(data);
    // One step in ten or so may wait up to four days, so spending days also end without a clock
    // step. The minimum of one second keeps block times rising.
    st.dt = chance(0.9) ? 1 + pick(900) : 1 + pick(4 * kDay);
    st.label = std::move(label);
    return st;
  }
  Step deposit(std::size_t from, const U256& value) {
    return send(from, {}, "deposit " + amountText(value) + " from acct" + std::to_string(from), value);
  }

  /// The call data and label of a change of the wallet itself.
  std::pair<Bytes, std::string> adminCall() {
    switch (pick(5)) {
      case 0: {
        // A true stranger is preferred, since adding a present owner is rejected; the other branch
        // keeps that case in play.
        const Addr a = chance(0.6) ? nonOwner() : poolAddress();
        return {callData("addOwner(address)", {addrArg(a)}), "addOwner(" + describe(cast_, a) + ")"};
      }
      case 1: {
        const Addr a = ownerAddress();
        return {callData("removeOwner(address)", {addrArg(a)}), "removeOwner(" + describe(cast_, a) + ")"};
      }
      case 2: {
        const Addr a = ownerAddress(), b = poolAddress();
        return {callData("replaceOwner(address,address)", {addrArg(a), addrArg(b)}),
                "replaceOwner(" + describe(cast_, a) + "," + describe(cast_, b) + ")"};
      }
      case 3: {
        const std::size_t n = m_.s.owners.size();
        // Includes both ends and one past them: 0, `n` + 1 and 2^256-1 are invalid, 1 and `n`
        // valid. The random valid value is listed twice to raise its share, and `std::max` keeps
        // `pick` from being called with 0.
        const U256 r = oneOf(std::vector<U256>{0, 1, n, n + 1, 1 + pick(std::max<std::size_t>(n, 1)),
                                               1 + pick(std::max<std::size_t>(n, 1)), kMaxU256});
        return {callData("changeRequirement(uint256)", {uintArg(r)}), "changeRequirement(" + amountText(r) + ")"};
      }
      default: {
        // A new limit equal to what was spent today leaves exactly 0 to spend, and one more leaves
        // 1 wei.
        const U256 v = chance(0.5) ? limitChoice() : oneOf(std::vector<U256>{m_.s.spentToday, m_.s.spentToday + 1, 1});
        return {callData("changeDailyLimit(uint256)", {uintArg(v)}), "changeDailyLimit(" + amountText(v) + ")"};
      }
    }
  }

  /// Confirmations by the owners who have not confirmed `id`, until it runs (or none is left).
  std::vector<Step> confirmAll(std::size_t id, std::vector<Step> out = {}) {
    // Makes a step for each such owner without looking at the requirement. With 4 owners and
    // requirement 2, a new submission gets three steps: the first one executes it and, if that
    // succeeds, the other two have to be rejected.
    for (const auto& o : m_.s.owners) {
      if (m_.hasConfirmed(id, o)) continue;
      const std::size_t i = indexOf(o);
      // An owner that is no development account, such as the wallet itself, has no key to send
      // with and is passed over.
      if (i >= cast_.accounts.size()) continue;
      out.push_back(confirmStep(i, id));
    }
    return out;
  }
  std::size_t indexOf(const Addr& a) const {
    // Returns the number of accounts when the address is not among them. Callers must test for
    // that or clamp it before using it as an index.
    return static_cast<std::size_t>(std::find(cast_.accounts.begin(), cast_.accounts.end(), a) -
                                    cast_.accounts.begin());
  }
  Step confirmStep(std::size_t from, const U256& id) {
    Step st = send(from, callData("confirmTransaction(uint256)", {uintArg(id)}),
                   "confirm " + id.str() + " by acct" + std::to_string(from));
    maybeCli(st, {"confirm", id.str()});
    return st;
  }
  // A negative `share` stands for the generator's general share. Only pool accounts qualify,
  // because `useKeyStore` writes key files for just those.
  void maybeCli(Step& st, std::vector<std::string> cli, double share = -1) {
    if (st.from < Cast::kPool && chance(share < 0 ? cliShare_ : share)) {
      st.cli = std::move(cli);
      st.label += " [cli]";
    }
  }

  std::vector<Step> next() {
    // Runs through the program lean on the changes of the wallet, which have the most commands.
    const std::size_t roll = cliShare_ > 0 && chance(0.25) ? 30 : pick(100);
    if (roll < 22) {  // a payment
      const std::size_t from = sender();
      // The chances are tried one after another, so each applies to what the earlier ones left
      // over. Four lists of special destinations are thus rare, and a payee is the usual result.
      const Addr to = chance(0.03)   ? kZeroAddr
                      : chance(0.1)  ? cast_.reverter
                      : chance(0.1)  ? cast_.burner
                      : chance(0.06) ? cast_.wallet
                                     : oneOf(cast_.payees);
      const U256 value = valueChoice();
      const bool withData = chance(0.15);
      // Data keeps a payment from running under the daily limit, so it needs the full number of
      // confirmations. Sent to the wallet itself, its first four bytes match no function and the
      // payment counts as a deposit.
      const Bytes data = withData ? Bytes{'h', 'e', 'l', 'l', 'o'} : Bytes{};
      Step st = send(from, submitData(to, value, data),
                     "pay " + amountText(value) + " to " + describe(cast_, to) + (withData ? " with data" : "") +
                         " by acct" + std::to_string(from));
      std::vector<std::string> cli{"pay", value.str(), "-u", "WEI", "-t", to == cast_.wallet ? "{wallet}" : to};
      if (withData) cli.insert(cli.end(), {"--data", "hello"});
      maybeCli(st, cli);
      return {st};
    }
    if (roll < 36) {  // a change of the wallet, sometimes pushed through at once
      const std::size_t from = owner();
      auto [inner, what] = adminCall();
      Step st = send(from, submitData(cast_.wallet, 0, inner), "submit " + what + " by acct" + std::to_string(from));
      cliFor(st, inner);
      std::vector<Step> out{st};
      if (chance(0.5)) {
        // The submission is tried on the generator's own model to learn its id and who still has
        // to confirm, and then taken back. `add` applies the returned steps for real, so without
        // the restore they would count twice.
        Model copy = m_;
        m_.now += st.dt;
        m_.transact(cast_.accounts[from], st.value, st.data);
        out = confirmAll(m_.s.txs.size() - 1, std::move(out));
        m_ = copy;
      }
      return out;
    }
    if (roll < 40) {  // remove owners until the requirement falls
      std::vector<Step> out;
      Model copy = m_;
      // Up to three rounds, while more than one owner is left. Each round plays its submission and
      // confirmations on the model, so the next one chooses from the owners that remain. Starting
      // with 3 owners and requirement 3, the first round lowers both to 2.
      for (int k = 0; k < 3 && m_.s.owners.size() > 1; ++k) {
        const std::size_t from = owner();
        const Addr gone = oneOf(m_.s.owners);
        Step st = send(from, submitData(cast_.wallet, 0, callData("removeOwner(address)", {addrArg(gone)})),
                       "submit removeOwner(" + describe(cast_, gone) + ") by acct" + std::to_string(from));
        m_.now += st.dt;
        m_.transact(cast_.accounts[from], 0, st.data);
        out.push_back(st);
        for (auto& c : confirmAll(m_.s.txs.size() - 1)) {
          m_.now += c.dt;
          m_.transact(cast_.accounts[c.from], 0, c.data);
          out.push_back(c);
        }
      }
      m_ = copy;
      return out;
    }
    if (roll < 54) {
      const std::size_t from = sender();
      const U256 id = someId();
      if (chance(0.3) && id < m_.s.txs.size()) return confirmAll(static_cast<std::size_t>(id));
      return {confirmStep(from, id)};
    }
    if (roll < 62) {
      const U256 id = someId();
      std::size_t from = sender();
      if (id < m_.s.txs.size() && chance(0.7)) {
        const auto who = m_.confirmationsOf(id);
        // Usually picks somebody who has confirmed, since others are rejected. The clamp covers an
        // owner that is not a development account, for which `indexOf` returns one past the last
        // account.
        if (!who.empty()) from = std::min(indexOf(oneOf(who)), cast_.accounts.size() - 1);
      }
      Step st = send(from, callData("revokeConfirmation(uint256)", {uintArg(id)}),
                     "revoke " + id.str() + " by acct" + std::to_string(from));
      maybeCli(st, {"revoke", id.str()});
      return {st};
    }
    if (roll < 72) {
      const U256 id = someId();
      std::size_t from = sender();
      // A confirmed transaction can still be pending because it lacked confirmations, did not fit
      // the limit or failed at its destination, and then one of its confirmers may try again.
      if (id < m_.s.txs.size() && chance(0.7)) {
        const auto who = m_.confirmationsOf(id);
        if (!who.empty()) from = std::min(indexOf(oneOf(who)), cast_.accounts.size() - 1);
      }
      Step st = send(from, callData("executeTransaction(uint256)", {uintArg(id)}),
                     "execute " + id.str() + " by acct" + std::to_string(from));
      maybeCli(st, {"execute", id.str()});
      return {st};
    }
    if (roll < 78) {  // money in
      const std::size_t from = anyone();
      if (chance(0.2)) {
        // The selector is not one of the wallet's, so the 5 wei must be taken as a deposit and not
        // rejected.
        Step st = send(from, callData("hello()"), "call an unknown function with 5 wei by acct" + std::to_string(from),
                       5);
        return {st};
      }
      // A deposit of zero is accepted but must leave no event.
      return {deposit(from, chance(0.15) ? U256(0) : U256(1 + pick(30)) * U256("100000000000000000"))};
    }
    if (roll < 84) {  // what nobody but the wallet may do, or what takes no value
      const std::size_t from = sender();
      if (chance(0.3)) {
        // The data is a proper submission; the single wei attached to it is what makes the wallet
        // refuse it.
        return {send(from, submitData(oneOf(cast_.payees), 1, {}),
                     "submit with 1 wei attached by acct" + std::to_string(from), 1)};
      }
      auto [inner, what] = adminCall();
      // The same changes as above, but sent from an account instead of from the wallet, so all of
      // them must be rejected.
      return {send(from, inner, "direct " + what + " by acct" + std::to_string(from))};
    }
    if (roll < 88) {  // the wallet acting on its own transactions
      const std::size_t from = owner();
      const U256 id = someId();
      const char* fn = oneOf(std::vector<const char*>{"confirmTransaction(uint256)", "revokeConfirmation(uint256)",
                                                      "executeTransaction(uint256)"});
      // When such a transaction runs, the sender of the inner call is the wallet. That call is
      // accepted only if the wallet is one of its own owners and the usual conditions hold;
      // otherwise the outer transaction ends in ExecutionFailure.
      return {send(from, submitData(cast_.wallet, 0, callData(fn, {uintArg(id)})),
                   std::string("submit wallet ") + fn + " " + id.str() + " by acct" + std::to_string(from))};
    }
    // The clock: the end of the spending day, to the second, or a block on its own.
    Step st;
    st.kind = chance(0.6) ? Step::Kind::NextBlockAt : Step::Kind::MineAt;
    // The old day still runs at -1 and 0 and is over at +1, which is listed twice to make the
    // change of day more frequent. The last entry lands up to three days later.
    st.boundaryOffset = oneOf(std::vector<int>{-1, 0, 1, 1, int(pick(3 * kDay))});
    st.label = std::string(st.kind == Step::Kind::MineAt ? "mine a block" : "next block") + " at lastDay+86400" +
               (st.boundaryOffset >= 0 ? "+" : "") + std::to_string(st.boundaryOffset);
    if (st.kind == Step::Kind::MineAt || chance(0.25)) return {st};
    // Plain payments by owners on either side of the clock step: the first starts a spending day
    // when none is running, the second shows whether the clock ended it.
    const Model copy = m_;
    const auto probe = [&](const U256& value) {
      const std::size_t from = owner();
      const Addr to = oneOf(cast_.payees);
      Step p = send(from, submitData(to, value, {}),
                    "pay " + amountText(value) + " to " + describe(cast_, to) + " by acct" + std::to_string(from));
      // A short wait, so that after a clock step the chosen block time, about a day ahead, decides
      // when the payment is mined and not `dt`.
      p.dt = 1 + pick(60);
      return p;
    };
    const Step before = probe(U256(1 + pick(10)) * U256("10000000000000000"));
    m_.now += before.dt;
    m_.transact(cast_.accounts[before.from], before.value, before.data);
    // What will be left at the very second the clock step aims at. With limit 1000 and 300 spent,
    // offset 0 gives 700 and offset 1 gives 1000, and the second payment then asks for exactly
    // that, one more, half of it or 1 wei.
    const U256 remaining = m_.calcMaxWithdraw(clockTarget(m_.s.lastDay, m_.now, st.boundaryOffset));
    const Step after = probe(oneOf(std::vector<U256>{remaining, remaining + 1, remaining / 2, 1}));
    // Only the first payment was played, and only to learn the state it leaves; `add` will apply
    // all three steps in turn.
    m_ = copy;
    return {before, st, after};
  }

  /// The command line that submits the change `inner`, when there is one.
  void cliFor(Step& st, const Bytes& inner) {
    const std::string fn = m_.functionOf(inner);
    const auto addrAt = [&](std::size_t i) { return addressAt(inner, 4 + 32 * i); };
    const auto text = [&](const Addr& a) { return a == cast_.wallet ? std::string("{wallet}") : a; };
    // Twice the general share, capped at 1, because each of these commands comes up less often
    // than a confirmation or a payment.
    const double adminShare = std::min(1.0, 2 * cliShare_);
    // Steps naming the zero address are not given to the program and stay direct calls, so the
    // wallet itself gets to judge them.
    if (fn == "addOwner" && addrAt(0) != kZeroAddr) maybeCli(st, {"owner", "add", text(addrAt(0))}, adminShare);
    if (fn == "removeOwner" && addrAt(0) != kZeroAddr) maybeCli(st, {"owner", "remove", text(addrAt(0))}, adminShare);
    if (fn == "replaceOwner" && addrAt(0) != kZeroAddr && addrAt(1) != kZeroAddr)
      maybeCli(st, {"owner", "replace", text(addrAt(0)), text(addrAt(1))}, adminShare);
    if (fn == "changeDailyLimit")
      maybeCli(st, {"update", "dailylimit", wordAt(inner, 4).str(), "-u", "WEI"}, adminShare);
    // The command keeps the number between 1 and the owner count; only such numbers are given to it.
    const U256 r = wordAt(inner, 4);
    if (fn == "changeRequirement" && r >= 1 && r <= m_.s.owners.size())
      maybeCli(st, {"update", "required", r.str()}, adminShare);
  }

  const Cast& cast_;
  double cliShare_;
  std::mt19937_64 rng_;
  Model m_;
  // Set by a `NextBlockAt` step and cleared by the next transaction, like `pending` in
  // `Campaign::run`.
  std::optional<std::uint64_t> pendingTime_;
};

// ---- the chain side ------------------------------------------------------------------------------

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset. Text that does not start with a number makes `std::stoull`
  // throw, which fails the test that asked.
  return v != nullptr && *v != 0 ? std::stoull(v) : fallback;
}

#ifdef TALLYVANE_CAMPAIGN_SANITIZED
constexpr std::uint64_t kSuiteSequences = 3;
constexpr std::uint64_t kSuiteSteps = 20;
#else
constexpr std::uint64_t kSuiteSequences = 12;
constexpr std::uint64_t kSuiteSteps = 30;
#endif
constexpr std::uint64_t kDefaultSeed = 20261216;
constexpr std::uint64_t kCliSeed = 20261217;
constexpr const char* kPassword = "campaign";

// Owns the chain side of a comparison: it brings the node back to a fixed state, deploys a wallet,
// sends the steps and holds `model_` beside it. One object serves all tests of the suite, so state
// left by one run is cleared by `restore` and `Model::deploy` in the next.
class Campaign {
public:
  explicit Campaign(ts::AnvilNode& node) : node_(node) {
    for (const auto& a : node.accounts()) cast_.accounts.push_back(lowerHex(a.address));
    for (unsigned i = 1; i <= 3; ++i) {
      char buf[43];
      // The buffer takes "0x", 40 digits and the closing zero. The digits are lower case, as the
      // string comparisons need.
      std::snprintf(buf, sizeof buf, "0x%040x", 0xc0ffee00u + i);
      cast_.payees.push_back(buf);
    }
    cast_.reverter = "0x00000000000000000000000000000000000dead1";
    cast_.burner = "0x00000000000000000000000000000000000dead2";
    node.rpc("anvil_setCode", json::array({cast_.reverter, "0x60006000fd"}));  // REVERT(0, 0)
    node.rpc("anvil_setCode", json::array({cast_.burner, "0x5b600056"}));      // a loop that spends all gas
    now_ = std::stoull(
        node.rpc("eth_getBlockByNumber", json::array({"latest", false})).at("timestamp").get<std::string>(), nullptr,
        16);
    // Taken after the two failing destinations got their code, so that every later `restore`
    // brings them back as well.
    snapshot_ = node.rpc("evm_snapshot").get<std::string>();
    deployNonce_ =
        node.rpc("eth_getTransactionCount", json::array({cast_.accounts[Cast::kFunder], "latest"})).get<std::string>();
    // Every sequence deploys from the same account at the same nonce, so at the same address.
    cast_.wallet = deploy({0}, 1, 0);
    restore();
  }

  [[nodiscard]] const Cast& cast() const { return cast_; }
  /// How often each outcome and event came up so far, to show what the runs covered.
  [[nodiscard]] std::size_t seen(const std::string& what) const {
    const auto it = seen_.find(what);
    return it == seen_.end() ? 0 : it->second;
  }
  [[nodiscard]] std::string coverage() const {
    std::string out;
    for (const auto& [what, n] : seen_) out += (out.empty() ? "" : ", ") + what + " " + std::to_string(n);
    return out;
  }
  /// Steps marked for the program are sent directly again.
  void dropKeyStore() { keys_.clear(); }

  /// A key store of the pool's accounts, cheap to unlock, for the steps sent through the program.
  void useKeyStore(const fs::path& dir) {
    keys_ = dir / "keys";
    fs::create_directories(keys_);
    for (std::size_t i = 0; i < Cast::kPool; ++i) {
      auto key = eth::PrivateKey::fromHex(node_.accounts().at(i).privateKey);
      // Scrypt with a low cost: each command run through the program unlocks a key, and the usual
      // cost would dominate the run time.
      auto text = eth::encryptKeyFile(eth::DecryptedKey(std::move(*key)), kPassword, eth::ScryptParams{1024, 8, 1});
      std::ofstream(keys_ / ("key" + std::to_string(i) + ".json")) << *text;
    }
    config_ = dir / "none.toml";
  }

  /// Runs `q` on a fresh wallet; the first disagreement with the model, if any.
  std::optional<std::string> run(const Sequence& q, std::size_t* stepsRun = nullptr, std::size_t* cliSent = nullptr) {
    restore();
    std::vector<Addr> owners;
    owners.reserve(q.owners.size());
    for (auto i : q.owners) owners.push_back(cast_.accounts[i]);
    const Addr w = deploy(q.owners, q.required, q.dailyLimit);
    // The steps already contain `cast_.wallet` in their call data, so at a different address they
    // would act on something else.
    if (w != cast_.wallet) return "the wallet was deployed at " + w + ", not " + cast_.wallet;
    model_.deploy(w, owners, q.required, q.dailyLimit);
    model_.failingDestinations = {cast_.reverter, cast_.burner};
    for (const auto& p : cast_.payees) model_.track(p);
    model_.now = now_;
    if (auto d = compareState("after deployment")) return d;
    std::uint64_t pending = 0;  // the time a clock step chose for the next block; 0: none
    for (std::size_t i = 0; i < q.steps.size(); ++i) {
      const Step& st = q.steps[i];
      const std::string where = "step " + std::to_string(i) + " (" + st.label + ")";
      if (st.kind != Step::Kind::Send) {
        // Computed from the state of this run and not from the generator's, so a clock step in a
        // shortened sequence still lands on the boundary of the day that is actually running.
        const std::uint64_t t = clockTarget(model_.s.lastDay, now_, st.boundaryOffset);
        if (st.kind == Step::Kind::NextBlockAt) {
          pending = t;
        } else {
          now_ = t;
          node_.rpc("evm_mine", json::array({t}));
          model_.now = t;
          if (auto d = compareState(where)) return d;
        }
        if (stepsRun) ++*stepsRun;
        continue;
      }
      // `pending` may lie in the past if a block was mined after it was chosen; taking the later
      // time keeps block times rising. It is used up by this one transaction.
      const std::uint64_t t = std::max(now_ + st.dt, pending);
      pending = 0;
      // Kept for `runCli`, which has to put the model's clock back if the program sends nothing.
      const std::uint64_t lastBlock = model_.now;
      now_ = t;
      model_.now = t;
      node_.rpc("evm_setNextBlockTimestamp", json::array({t}));
      std::optional<std::string> d;
      const U256 dayBefore = model_.s.lastDay;
      if (!st.cli.empty() && !keys_.empty()) {
        d = runCli(st, where, lastBlock, cliSent);
      } else {
        d = runSend(st, where);
      }
      if (model_.s.lastDay != dayBefore)
        ++seen_[model_.s.lastDay == dayBefore + kDay + 1 ? "new day at +1 s" : "new day"];
      if (d) return d;
      // Steps are counted after they agreed, so on a disagreement the count is the index of the
      // failing step.
      if (stepsRun) ++*stepsRun;
    }
    return std::nullopt;
  }

private:
  // Sends many reads in one HTTP request. A batch may be answered in any order, so the answers are
  // sorted by id, which must be the request's position in the array. A request without an answer
  // stays null, and `compareState` reports it as a difference.
  json batch(const json& requests) const {
    const auto r = ts::httpPost(node_.httpUrl(), requests.dump());
    if (r.status != 200) throw std::runtime_error("batch: HTTP " + std::to_string(r.status));
    json answers = json::parse(r.body);
    json byId = json::array();
    for (std::size_t i = 0; i < requests.size(); ++i) byId.push_back(nullptr);
    if (!answers.is_array()) throw std::runtime_error("batch: " + r.body.substr(0, 500));
    for (auto& a : answers) {
      if (!a.contains("id") || !a.at("id").is_number()) throw std::runtime_error("batch: " + a.dump());
      const auto id = a.at("id").get<std::size_t>();
      byId.at(id) = std::move(a);
    }
    return byId;
  }

  void restore() {
    // Reverting uses up the snapshot, so a new one is taken of the same state for the next time.
    node_.rpc("evm_revert", json::array({snapshot_}));
    snapshot_ = node_.rpc("evm_snapshot").get<std::string>();
  }

  Addr deploy(const std::vector<std::size_t>& owners, const U256& required, const U256& limit) {
    const auto bin = eth::fromHex(TallyvaneWithDailyLimitBin);
    Bytes code = *bin;
    // The constructor's arguments follow the code: three head words, with the owner list as an
    // offset of 3 * 32 = 0x60, then the requirement and the limit, then the list's length and its
    // addresses.
    putWord(code, 0x60);
    putWord(code, required);
    putWord(code, limit);
    putWord(code, owners.size());
    for (auto i : owners) putAddress(code, cast_.accounts[i]);
    // `now_` is not set back by `restore`, so the clock runs on from one sequence to the next and
    // this time is later than that of the restored latest block.
    now_ += 1;
    node_.rpc("evm_setNextBlockTimestamp", json::array({now_}));
    const json tx = {{"from", cast_.accounts[Cast::kFunder]},
                     {"data", eth::toHex0x(code)},
                     {"gas", "0x4c4b40"},
                     {"nonce", deployNonce_}};
    const auto hash = node_.rpc("eth_sendTransaction", json::array({tx})).get<std::string>();
    const json receipt = node_.waitReceipt(hash);
    if (receipt.at("status") != "0x1") throw std::runtime_error("the wallet's deployment failed");
    return lowerHex(receipt.at("contractAddress").get<std::string>());
  }

  // Turns a receipt's events into the model's form, lower case throughout. `foreign` receives the
  // text of an event that did not come from the wallet and stays empty if there is none.
  static std::vector<Log> logsOf(const json& receipt, const Addr& wallet, std::string& foreign) {
    std::vector<Log> out;
    for (const auto& l : receipt.at("logs")) {
      if (lowerHex(l.at("address").get<std::string>()) != wallet) foreign = l.dump();
      Log log;
      for (const auto& t : l.at("topics")) log.topics.push_back(lowerHex(t.get<std::string>()));
      log.data = lowerHex(l.at("data").get<std::string>());
      out.push_back(std::move(log));
    }
    return out;
  }

  // Compares in the order of usefulness: first whether the call went through, then the events,
  // then the state. A wrong verdict would make the other two differ as well and hide the cause.
  // The model must already have run the step.
  std::optional<std::string> compareReceipt(const json& receipt, bool modelOk, const std::string& where) {
    const bool chainOk = receipt.at("status") == "0x1";
    ++seen_[modelOk ? "accepted" : "rejected"];
    // Counts events by name, which is the text before the first space of `eventText`. They are
    // taken from the model, so they are counted even if the chain turns out to differ.
    for (const auto& l : model_.s.logs) ++seen_[eventText(l).substr(0, eventText(l).find(' '))];
    std::ostringstream msg;
    if (chainOk != modelOk) {
      msg << where << ": the chain " << (chainOk ? "accepted" : "rejected") << " the call, the model "
          << (modelOk ? "accepts" : "rejects") << " it";
      return msg.str();
    }
    std::string foreign;
    const auto logs = logsOf(receipt, cast_.wallet, foreign);
    if (!foreign.empty()) return where + ": an event from another contract: " + foreign;
    if (logs != model_.s.logs) {
      msg << where << ": events differ\n  chain:";
      for (const auto& l : logs) msg << "\n    " << eventText(l);
      msg << "\n  model:";
      for (const auto& l : model_.s.logs) msg << "\n    " << eventText(l);
      return msg.str();
    }
    return compareState(where);
  }

  std::optional<std::string> runSend(const Step& st, const std::string& where) {
    const json tx = {{"from", cast_.accounts[st.from]},
                     {"to", cast_.wallet},
                     {"value", quantity(st.value)},
                     {"data", eth::toHex0x(st.data)},
                     {"gas", "0x1e8480"}};
    // The gas is given explicitly, as a call that the wallet rejects still has to be mined: its
    // receipt with a failed status is what the model's verdict is compared with.
    const auto hash = node_.rpc("eth_sendTransaction", json::array({tx})).get<std::string>();
    const json receipt = node_.waitReceipt(hash);
    const bool ok = model_.transact(cast_.accounts[st.from], st.value, st.data);
    return compareReceipt(receipt, ok, where);
  }

  /// What the program's own checks refuse before it sends anything (the contract is not asked).
  [[nodiscard]] bool cliRefuses(const Step& st) const {
    const Addr from = cast_.accounts[st.from];
    const std::string& cmd = st.cli[0];
    if (cmd == "confirm" || cmd == "revoke" || cmd == "execute") {
      const U256 id(st.cli[1]);
      if (id >= model_.s.txs.size()) return true;
      if (model_.s.txs[static_cast<std::size_t>(id)].executed) return true;
      // The program declines to add a confirmation to a transaction that already has enough,
      // although the wallet itself would accept it from another owner.
      if (cmd == "confirm") return model_.isConfirmed(id) || model_.hasConfirmed(id, from);
      if (cmd == "revoke") return !model_.hasConfirmed(id, from);
      return false;
    }
    if (cmd == "owner") {
      // The placeholder is resolved here in the same way as on the command line.
      const auto addr = [&](std::size_t i) { return st.cli[i] == "{wallet}" ? cast_.wallet : st.cli[i]; };
      if (st.cli[1] == "add") return model_.isOwner(addr(2));
      return !model_.isOwner(addr(2));
    }
    return false;
  }

  /// `lastBlock`: the time of the latest block, which stays the latest when nothing is sent.
  std::optional<std::string> runCli(const Step& st, const std::string& where, std::uint64_t lastBlock,
                                    std::size_t* cliSent) {
    std::vector<std::string> args{"-c", config_.string(),
                                  "-w", keys_.string(),
                                  "-i", node_.httpUrl(),
                                  "-a", cast_.wallet,
                                  "-f", eth::parseAddress(cast_.accounts[st.from])->checksum()};
    for (const auto& a : st.cli) args.push_back(a == "{wallet}" ? cast_.wallet : a);
    const auto before = node_.rpc("eth_blockNumber").get<std::string>();
    // Evaluated now because the model moves on further down, after which the answer could be
    // different.
    const bool refuses = cliRefuses(st);
    const auto o = ts::runFresh(args, kPassword);
    std::smatch m;
    const bool sent = std::regex_search(o.out, m, std::regex("Transaction hash is:  (0x[0-9a-f]{64})"));
    std::string cmdline;
    for (const auto& a : st.cli) cmdline += " " + a;
    if (!sent) {
      // Nothing went out: the program's own checks or the node's gas estimate stopped it.
      if (node_.rpc("eth_blockNumber").get<std::string>() != before) return where + ": a block was mined";
      // The step is tried on the model and taken back, just to find out whether the wallet would
      // have accepted it with an effect. A call that is accepted but emits nothing, like executing
      // without enough confirmations, does not oblige the program to send.
      const WalletState keep = model_.s;
      const bool ok = model_.transact(cast_.accounts[st.from], st.value, st.data);
      const bool changes = ok && !model_.s.logs.empty();
      model_.s = keep;
      // No block was mined, so the latest block is still the earlier one, and the comparison
      // includes its time.
      model_.now = lastBlock;
      if (changes && !refuses)
        return where + ": the program did not send" + cmdline + ", which the wallet accepts:\n" + o.out + o.err;
      model_.s.logs.clear();
      return compareState(where);
    }
    if (refuses) return where + ": the program sent" + cmdline + " past its own checks:\n" + o.out;
    if (cliSent) ++*cliSent;
    ++seen_["sent by the program: " + st.cli[0] +
            (st.cli[0] == "owner" || st.cli[0] == "update" ? " " + st.cli[1] : "")];
    const json receipt = node_.waitReceipt(m[1].str());
    // The program's transaction carries exactly the call the step stands for.
    const json tx = node_.rpc("eth_getTransactionByHash", json::array({m[1].str()}));
    // Checked before the model runs the step, so a wrongly built command is reported as such and
    // not as a strange difference in the wallet's state.
    if (lowerHex(tx.at("input").get<std::string>()) != eth::toHex0x(st.data) ||
        U256(tx.at("value").get<std::string>()) != st.value ||
        lowerHex(tx.at("from").get<std::string>()) != cast_.accounts[st.from]) {
      return where + ": the program sent " + tx.at("input").get<std::string>() + " for" + cmdline + ", expected " +
             eth::toHex0x(st.data);
    }
    const auto block = node_.rpc("eth_getBlockByNumber", json::array({receipt.at("blockNumber"), false}));
    // The time is read from the block itself instead of trusting the one that was asked for, since
    // the model's day arithmetic needs the time the contract saw.
    model_.now = std::stoull(block.at("timestamp").get<std::string>(), nullptr, 16);
    now_ = std::max(now_, model_.now);
    const bool ok = model_.transact(cast_.accounts[st.from], st.value, st.data);
    return compareReceipt(receipt, ok, where);
  }

  [[nodiscard]] std::string eventText(const Log& l) const {
    // Built on first use and then kept. An unknown topic is shown as its raw hash, so an
    // unexpected event is still visible in a message.
    static const std::map<std::string, std::string> names = [] {
      std::map<std::string, std::string> n;
      for (const char* sig :
           {"Confirmation(address,uint256)", "Revocation(address,uint256)", "Submission(uint256)", "Execution(uint256)",
            "ExecutionFailure(uint256)", "Deposit(address,uint256)", "OwnerAddition(address)", "OwnerRemoval(address)",
            "RequirementChange(uint256)", "DailyLimitChange(uint256)"})
        n[topicOf(sig)] = std::string(sig).substr(0, std::string(sig).find('('));
      return n;
    }();
    std::string out = l.topics.empty() ? "?" : (names.count(l.topics[0]) ? names.at(l.topics[0]) : l.topics[0]);
    for (std::size_t i = 1; i < l.topics.size(); ++i) out += " " + l.topics[i];
    if (l.data != "0x") out += " data " + l.data;
    return out;
  }

  /// Reads the whole wallet in one batch and compares it with the model.
  std::optional<std::string> compareState(const std::string& where) {
    // `reads` and the requests grow together, and the request id is the shared index. `balance`
    // marks values that are compared as numbers because JSON-RPC leaves out leading zeros; the
    // others must match as text, byte for byte.
    struct Read {
      std::string what;
      std::string expected;  // hex of the result
      bool balance = false;
    };
    std::vector<Read> reads;
    json requests = json::array();
    const auto call = [&](const std::string& what, const Bytes& data, const std::string& expected) {
      requests.push_back(
          {{"jsonrpc", "2.0"},
           {"id", requests.size()},
           {"method", "eth_call"},
           {"params", json::array({json{{"to", cast_.wallet}, {"data", eth::toHex0x(data)}}, "latest"})}});
      reads.push_back({what, expected});
    };
    const auto addressList = [](const std::vector<Addr>& list) {
      // The encoding of a returned address array: the offset 0x20 of the list, its length, then
      // one word per address.
      Bytes b;
      putWord(b, 0x20);
      putWord(b, list.size());
      for (const auto& a : list) putAddress(b, a);
      return eth::toHex0x(b);
    };
    const auto& s = model_.s;
    call("getOwners", callData("getOwners()"), addressList(s.owners));
    call("required", callData("required()"), wordHex(s.required));
    call("dailyLimit", callData("dailyLimit()"), wordHex(s.dailyLimit));
    call("lastDay", callData("lastDay()"), wordHex(s.lastDay));
    call("spentToday", callData("spentToday()"), wordHex(s.spentToday));
    // The expected amount is that of the latest block's time, which is where `model_.now` stands
    // after a step.
    call("calcMaxWithdraw", callData("calcMaxWithdraw()"), wordHex(model_.calcMaxWithdraw(model_.now)));
    call("transactionCount", callData("transactionCount()"), wordHex(s.txs.size()));
    for (int p = 0; p < 2; ++p)
      for (int e = 0; e < 2; ++e)
        call("getTransactionCount(" + std::to_string(p) + "," + std::to_string(e) + ")",
             callData("getTransactionCount(bool,bool)", {boolArg(p != 0), boolArg(e != 0)}),
             wordHex(model_.count(p != 0, e != 0)));
    // The wallet and the zero address are asked too, because steps try to make both of them
    // owners.
    std::vector<Addr> everyone = cast_.accounts;
    everyone.push_back(cast_.wallet);
    everyone.push_back(kZeroAddr);
    for (const auto& a : everyone) {
      call("isOwner(" + describe(cast_, a) + ")", callData("isOwner(address)", {addrArg(a)}),
           wordHex(model_.isOwner(a) ? 1 : 0));
    }
    // Goes one id past the end on purpose: a transaction that does not exist must read as an empty
    // record without confirmations.
    for (std::size_t id = 0; id <= s.txs.size(); ++id) {
      const std::string n = std::to_string(id);
      Bytes rec;
      const WalletTx t = id < s.txs.size() ? s.txs[id] : WalletTx{kZeroAddr, 0, {}, false};
      putAddress(rec, t.destination);
      putWord(rec, t.value);
      // The record has four head words, so its byte string starts at 4 * 32 = 0x80, counted from
      // the beginning of the result.
      putWord(rec, 0x80);
      putWord(rec, t.executed ? 1 : 0);
      putBytes(rec, t.data);
      call("transactions(" + n + ")", callData("transactions(uint256)", {uintArg(id)}), eth::toHex0x(rec));
      call("getConfirmationCount(" + n + ")", callData("getConfirmationCount(uint256)", {uintArg(id)}),
           wordHex(model_.confirmationsOf(id).size()));
      call("isConfirmed(" + n + ")", callData("isConfirmed(uint256)", {uintArg(id)}),
           wordHex(model_.isConfirmed(id) ? 1 : 0));
      call("getConfirmations(" + n + ")", callData("getConfirmations(uint256)", {uintArg(id)}),
           addressList(model_.confirmationsOf(id)));
      if (id == s.txs.size()) break;
      // Index `kPool` stands for the wallet, which can confirm its own transactions once it is an
      // owner.
      for (std::size_t a = 0; a <= Cast::kPool; ++a) {
        const Addr who = a < Cast::kPool ? cast_.accounts[a] : cast_.wallet;
        call("confirmations(" + n + "," + describe(cast_, who) + ")",
             callData("confirmations(uint256,address)", {uintArg(id), addrArg(who)}),
             wordHex(s.confirmed.count({id, who}) ? 1 : 0));
      }
    }
    {
      Bytes b;
      std::vector<std::size_t> ids;
      for (std::size_t i = 0; i < s.txs.size(); ++i)
        if (!s.txs[i].executed) ids.push_back(i);
      // The requested range ends one past the number of transactions, and the answer must still
      // list just the pending ids, in ascending order.
      putWord(b, 0x20);
      putWord(b, ids.size());
      for (auto i : ids) putWord(b, i);
      call("getTransactionIds(pending)",
           callData("getTransactionIds(uint256,uint256,bool,bool)",
                    {uintArg(0), uintArg(s.txs.size() + 1), boolArg(true), boolArg(false)}),
           eth::toHex0x(b));
    }
    for (const auto& [who, amount] : s.balances) {
      requests.push_back({{"jsonrpc", "2.0"},
                          {"id", requests.size()},
                          {"method", "eth_getBalance"},
                          {"params", json::array({who, "latest"})}});
      reads.push_back({"balance of " + describe(cast_, who), quantity(amount), true});
    }
    requests.push_back({{"jsonrpc", "2.0"},
                        {"id", requests.size()},
                        {"method", "eth_getBlockByNumber"},
                        {"params", json::array({"latest", false})}});
    reads.push_back({"time of the latest block", quantity(model_.now), true});
    const json answers = batch(requests);
    std::ostringstream diff;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      const json& a = answers.at(i);
      if (!a.contains("result")) {
        // An error or a missing answer counts as a difference, and the loop goes on, so one
        // message shows everything that is off.
        diff << "\n  " << reads[i].what << ": " << a.dump();
        continue;
      }
      const json& result = a.at("result");
      // The block request returns an object, of which only the time is wanted; the other answers
      // are plain strings.
      const std::string got = lowerHex((result.is_object() ? result.at("timestamp") : result).get<std::string>());
      const bool same = reads[i].balance ? U256(got) == U256(reads[i].expected) : got == reads[i].expected;
      if (!same) diff << "\n  " << reads[i].what << ": chain " << got << ", model " << reads[i].expected;
    }
    if (diff.str().empty()) return std::nullopt;
    return where + ": the wallet's state differs from the model's:" + diff.str();
  }

  ts::AnvilNode& node_;
  Cast cast_;
  Model model_;
  // Valid for a single revert, so `restore` replaces it each time.
  std::string snapshot_;
  std::string deployNonce_;
  std::uint64_t now_ = 0;
  std::map<std::string, std::size_t> seen_;
  // Empty means that steps marked for the program are sent directly, which is how `run` decides
  // between the two ways.
  fs::path keys_;
  fs::path config_;
};

// ---- shrinking and reporting ---------------------------------------------------------------------

/// The steps of `q` kept by `keep`, in order.
Sequence subset(const Sequence& q, const std::vector<std::size_t>& keep) {
  Sequence out = q;
  out.steps.clear();
  // `at` throws for an index beyond the sequence, which can come from a step list typed into the
  // environment.
  for (auto k : keep) out.steps.push_back(q.steps.at(k));
  return out;
}

/// The shortest list of steps that still disagrees, found by taking away chunks and single steps.
std::vector<std::size_t> shrink(Campaign& c, const Sequence& q, std::size_t failingPrefix, std::string& why) {
  std::vector<std::size_t> keep;
  // Steps after the failing one cannot matter, so the search starts with the prefix; the caller
  // passes the failing step's index plus one.
  for (std::size_t i = 0; i < failingPrefix && i < q.steps.size(); ++i) keep.push_back(i);
  std::size_t chunk = std::max<std::size_t>(keep.size() / 2, 1);
  // Each trial deploys a wallet and replays its steps on the node, so their number is limited.
  // When it runs out, the shortest list so far is returned.
  int budget = 300;
  while (chunk >= 1 && budget > 0) {
    bool removed = false;
    for (std::size_t start = 0; start < keep.size() && budget > 0;) {
      std::vector<std::size_t> trial = keep;
      trial.erase(trial.begin() + static_cast<std::ptrdiff_t>(start),
                  trial.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, trial.size())));
      --budget;
      // Any disagreement counts, even one unlike the first, and `why` follows it so that the
      // message fits the list returned. On success `start` stays, because the next steps have
      // moved into the gap. With 8 steps and chunk 4, steps 0-3 are tried first and, if they are
      // not needed, the former 4-7 next.
      if (auto d = c.run(subset(q, trial))) {
        keep = std::move(trial);
        why = *d;
        removed = true;
      } else {
        start += chunk;
      }
    }
    // The same chunk size is repeated as long as it removes something, since one removal can make
    // another possible. At size 1 with nothing removed, no single step can be left out.
    if (!removed) {
      if (chunk == 1) break;
      chunk /= 2;
    }
  }
  return keep;
}

std::string replayCommand(std::uint64_t seed, std::uint64_t index, std::size_t length, double cliShare,
                          const std::vector<std::size_t>& keep) {
  std::string list;
  // The numbers refer to the full sequence, which the replay generates again from seed, index and
  // length before it picks these steps. An empty list is left out, and the replay then runs the
  // whole sequence.
  for (auto k : keep) list += (list.empty() ? "" : ",") + std::to_string(k);
  std::ostringstream cli;
  // The share changes how many random numbers the generator draws, so a replay without it would
  // produce another sequence.
  if (cliShare > 0) cli << "TALLYVANE_CAMPAIGN_CLI=" << cliShare << " ";
  return cli.str() + "TALLYVANE_CAMPAIGN_REPLAY=" + std::to_string(seed) + "/" + std::to_string(index) + "/" +
         std::to_string(length) + (list.empty() ? "" : "/" + list) +
         " build/tests/contract_campaign_test --gtest_filter=ContractCampaign.Replay";
}

std::string listing(const Sequence& q) {
  std::ostringstream o;
  o << "  deploy: owners";
  for (auto i : q.owners) o << " acct" << i;
  o << ", required " << q.required << ", daily limit " << amountText(q.dailyLimit) << "\n";
  // Numbers the steps within the given, possibly shortened sequence, so they match the "step"
  // numbers in the message of its run and not those in the replay list.
  for (std::size_t i = 0; i < q.steps.size(); ++i) o << "  " << i << ": " << q.steps[i].label << "\n";
  return o.str();
}

struct Tally {
  std::size_t sequences = 0;
  std::size_t steps = 0;
  std::size_t divergences = 0;
  std::size_t cliSent = 0;
};

/// Runs sequence `index` of `seed`; on a disagreement shrinks it and prints how to replay it.
void runOne(Campaign& c, std::uint64_t seed, std::uint64_t index, std::size_t length, double cliShare, Tally& tally) {
  const Sequence q = Generator(c.cast(), seed, index, cliShare).make(length);
  std::size_t done = 0;
  const auto d = c.run(q, &done, &tally.cliSent);
  ++tally.sequences;
  tally.steps += done;
  if (!d) return;
  ++tally.divergences;
  std::string why = *d;
  // `done` is the index of the failing step, hence the plus one for the length of the prefix. The
  // shrinking runs pass no counters, so they do not enter the tally, though they do add to the
  // coverage counts.
  const auto keep = shrink(c, q, done + 1, why);
  const Sequence small = subset(q, keep);
  ADD_FAILURE() << "The wallet and its model disagree (seed " << seed << ", sequence " << index << ", " << length
                << " steps; shrunk to " << keep.size() << "):\n"
                << why << "\n"
                << listing(small) << "Replay: " << replayCommand(seed, index, length, cliShare, keep);
}

class ContractCampaign : public ts::AnvilSuite {
protected:
  // The node starts with the first test that needs it: the opt-in tests skip without one.
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {
    // The campaign holds a reference to the node, so it has to go before the base class takes the
    // node down.
    campaign_.reset();
    AnvilSuite::TearDownTestSuite();
  }
  static Campaign& campaign() {
    // Created on first use and shared by the tests after that, so the setup and the trial
    // deployment happen once per suite.
    if (!campaign_) campaign_ = std::make_unique<Campaign>(node());
    return *campaign_;
  }

private:
  static inline std::unique_ptr<Campaign> campaign_;
};

TEST_F(ContractCampaign, FixedSeed) {
  const std::uint64_t seed = envNumber("TALLYVANE_CAMPAIGN_SEED", kDefaultSeed);
  const std::uint64_t sequences = envNumber("TALLYVANE_CAMPAIGN_SEQUENCES", kSuiteSequences);
  const std::uint64_t steps = envNumber("TALLYVANE_CAMPAIGN_STEPS", kSuiteSteps);
  Tally tally;
  for (std::uint64_t i = 0; i < sequences; ++i) runOne(campaign(), seed, i, steps, 0.0, tally);
  std::cout << tally.sequences << " sequences, " << tally.steps << " steps, " << tally.divergences << " divergences\n";
  std::cout << "covered: " << campaign().coverage() << "\n";
}

TEST_F(ContractCampaign, ThroughTheCommandLine) {
  // The same campaign with about half of the owners' steps typed as commands: what the program
  // sends is exactly the call the step stands for, and the wallet then agrees with the model.
  ts::FreshWorkDir dir("tv-campaign-cli");
  // From here on, steps with a command go through the program. `dropKeyStore` below ends that,
  // which matters because the campaign outlives this test and its directory.
  campaign().useKeyStore(dir.path());
  Tally tally;
  // Sequences of a fixed size (not the smaller one of the sanitizer build) until every command
  // has sent something, two at least and ten at most.
  const std::vector<std::string> commands{"pay",           "confirm",           "revoke",
                                          "execute",       "owner add",         "owner remove",
                                          "owner replace", "update dailylimit", "update required"};
  const auto missing = [&] {
    std::vector<std::string> out;
    for (const auto& cmd : commands)
      if (campaign().seen("sent by the program: " + cmd) == 0) out.push_back(cmd);
    return out;
  };
  const std::uint64_t seed = envNumber("TALLYVANE_CAMPAIGN_CLI_SEED", kCliSeed);
  // A command counts as covered once a transaction sent through it was seen, so a refused command
  // does not end the search early.
  for (std::uint64_t i = 0; i < 10 && (i < 2 || !missing().empty()); ++i) runOne(campaign(), seed, i, 30, 0.5, tally);
  campaign().dropKeyStore();
  for (const auto& cmd : missing()) ADD_FAILURE() << "no step went through the program's " << cmd;
  std::cout << tally.sequences << " sequences, " << tally.steps << " steps (" << tally.cliSent
            << " sent by the program), " << tally.divergences << " divergences\n";
  std::cout << "covered: " << campaign().coverage() << "\n";
}

TEST_F(ContractCampaign, Long) {
  const std::uint64_t minutes = envNumber("TALLYVANE_CAMPAIGN_MINUTES", 0);
  if (minutes == 0) GTEST_SKIP() << "set TALLYVANE_CAMPAIGN_MINUTES";
  const std::uint64_t seed = envNumber("TALLYVANE_CAMPAIGN_SEED", kDefaultSeed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(minutes);
  Tally tally;
  std::size_t errors = 0;
  // The deadline is looked at between sequences, so one that has begun is finished, shrinking
  // included.
  for (std::uint64_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
    // Lengths vary so that both short and long histories are tried.
    const std::size_t length = 10 + static_cast<std::size_t>((seed + i * 7919) % 51);
    try {
      runOne(campaign(), seed, i, length, 0.0, tally);
    } catch (const std::exception& e) {
      // A node that stops answering is no disagreement of the wallet's; it is reported and counted.
      ++errors;
      ADD_FAILURE() << "sequence " << i << " of seed " << seed << " could not be run: " << e.what()
                    << "\nReplay: " << replayCommand(seed, i, length, 0.0, {});
    }
  }
  if (errors > 0) std::cout << errors << " sequences could not be run\n";
  std::cout << tally.sequences << " sequences, " << tally.steps << " steps, " << tally.divergences << " divergences\n";
  std::cout << "covered: " << campaign().coverage() << "\n";
}

TEST_F(ContractCampaign, Replay) {
  const char* replay = std::getenv("TALLYVANE_CAMPAIGN_REPLAY");
  if (replay == nullptr || *replay == 0) GTEST_SKIP() << "set TALLYVANE_CAMPAIGN_REPLAY=seed/sequence/length[/k,k,...]";
  std::vector<std::string> parts;
  std::stringstream in(replay);
  for (std::string p; std::getline(in, p, '/');) parts.push_back(p);
  ASSERT_GE(parts.size(), 3u) << replay;
  // Sequences of the command-line run mark some steps for the program.
  const char* cliEnv = std::getenv("TALLYVANE_CAMPAIGN_CLI");
  const double cliShare = cliEnv != nullptr && *cliEnv != 0 ? std::stod(cliEnv) : 0.0;
  // Declared out here so that the directory with the keys lasts until the run below is over.
  std::optional<ts::FreshWorkDir> dir;
  if (cliShare > 0) {
    dir.emplace("tv-campaign-cli");
    campaign().useKeyStore(dir->path());
  }
  const Sequence q =
      Generator(campaign().cast(), std::stoull(parts[0]), std::stoull(parts[1]), cliShare).make(std::stoull(parts[2]));
  std::vector<std::size_t> keep;
  if (parts.size() > 3) {
    std::stringstream ks(parts[3]);
    // These indexes count in the full generated sequence, as printed by `replayCommand`.
    for (std::string k; std::getline(ks, k, ',');) keep.push_back(std::stoull(k));
  } else {
    for (std::size_t i = 0; i < q.steps.size(); ++i) keep.push_back(i);
  }
  const Sequence run = subset(q, keep);
  std::cout << listing(run);
  const auto d = campaign().run(run);
  campaign().dropKeyStore();
  // The message is evaluated only if the expectation fails, so `*d` is read only when it holds a
  // value.
  EXPECT_FALSE(d.has_value()) << *d;
}

}  // namespace
}  // namespace tallyvane
