// The wallet contract's behaviour on a local chain, driven by an independent client (cast) with
// the development accounts' keys: construction limits, owners, submission, confirmation and
// execution, revocation, failed calls, the daily limit, self-administration, deposits, counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "eth/hex.hpp"
#include "eth/keccak.hpp"
#include "support/anvil.hpp"
#include "wallet/code.hpp"

namespace tallyvane {
namespace {

using nlohmann::json;
namespace ts = testsupport;

// Serves both as a bad owner or destination and as the address that an unused transaction ID reads
// back with.
const std::string kZero = "0x0000000000000000000000000000000000000000";
// 2^256 - 1, kept as decimal text because amounts go to cast and come back from readUint() in that
// form.
const std::string kMaxU256 = "115792089237316195423570985008687907853269984665640564039457584007913129639935";

// Brings hex text to one case so that addresses compare as plain strings. The lambda takes
// unsigned char because std::tolower is undefined for negative values, which a plain char can
// hold.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

/// `n` ORL in WEI, as decimal text.
std::string orl(unsigned n) { return (U256(n) * U256("1000000000000000000")).str(); }

/// A distinct non-zero address for each `i`, none of them a development account.
std::string syntheticAddress(unsigned i) {
  // 43 bytes hold "0x", 40 digits and the terminator. For i = 7 the text is 36 zeros followed by
  // 1007, already in lower case, so it compares directly with what read() returns.
  char buf[43];
  std::snprintf(buf, sizeof buf, "0x%040x", 0x1000u + i);
  return buf;
}

/// The platform binary behind the npm wrapper when present (it starts much faster).
std::string castPath() {
  const auto direct = ts::sourceDir() / "node_modules" / "@foundry-rs" / "cast-linux-amd64" / "bin" / "cast";
  return std::filesystem::exists(direct) ? direct.string() : ts::npmTool("cast").string();
}

/// Event names by topic 0, from the embedded interface text.
const std::map<std::string, std::string>& eventsByTopic() {
  // Built once, on the first call, by the lambda that is run on the spot; later calls return the
  // same map.
  static const std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> m;
    for (const auto& e : json::parse(TallyvaneWithDailyLimitABI)) {
      if (e.at("type") != "event") continue;
      // The hash input must be the canonical signature: the name and the bare parameter types,
      // joined by commas without spaces or parameter names. One extra character would give a
      // different topic.
      std::string sig = e.at("name").get<std::string>() + "(";
      for (std::size_t i = 0; i < e.at("inputs").size(); ++i) {
        sig += (i ? "," : "") + e.at("inputs")[i].at("type").get<std::string>();
      }
      // An event's topic 0 is the whole 32-byte hash of its signature, unlike a function selector,
      // which takes the first 4 bytes of such a hash.
      const auto h = eth::keccak256(sig + ")");
      m[eth::toHex0x(ByteView(h.data(), h.size()))] = e.at("name").get<std::string>();
    }
    return m;
  }();
  return names;
}

/// A transaction sent with cast: its exit status, its receipt when it was mined, its error text.
struct Sent {
  int exitCode = -1;
  // Stays a JSON null when cast fails, since sendRaw() parses the output only after exit status 0.
  json receipt;
  std::string err;

  // A transaction can be included in a block and still have reverted, so status must be 0x1 as
  // well. The exit code is tested first because value() throws on a null receipt.
  [[nodiscard]] bool mined() const { return exitCode == 0 && receipt.value("status", "") == "0x1"; }
  /// The names of the wallet's events in the receipt, in order.
  [[nodiscard]] std::vector<std::string> events() const {
    std::vector<std::string> out;
    // contains() is false on a null receipt, so a refused send yields an empty list instead of an
    // exception.
    if (!receipt.contains("logs")) return out;
    for (const auto& log : receipt.at("logs")) {
      const auto it = eventsByTopic().find(log.at("topics").at(0).get<std::string>());
      // An unknown event still takes a place as "?", so positions in this list match the log
      // indexes that topic() expects.
      out.push_back(it == eventsByTopic().end() ? "?" : it->second);
    }
    return out;
  }
  /// Topic `t` of log `i`.
  [[nodiscard]] std::string topic(std::size_t i, std::size_t t) const {
    // Topic 0 is the event signature, so the indexed arguments start at t = 1. A missing log or
    // topic throws and thereby fails the test.
    return receipt.at("logs").at(i).at("topics").at(t).get<std::string>();
  }
};

/// A 32-byte topic holding `n`.
std::string uintTopic(unsigned n) {
  // 67 bytes hold "0x", 64 digits and the terminator. The same layout fits a uint256 word in a
  // log's data, which the deposit test uses.
  char buf[67];
  std::snprintf(buf, sizeof buf, "0x%064x", n);
  return buf;
}
/// A 32-byte topic holding an address.
std::string addressTopic(const std::string& address) {
  // An address fills the low 20 bytes of a topic, so 24 zero digits go before its 40 digits. Lower
  // case is needed because the comparison with the receipt is a string comparison.
  return "0x000000000000000000000000" + lower(std::string(eth::strip0x(address)));
}

using Events = std::vector<std::string>;

// Fixture that drives wallets through cast. State changes go from send() or deploy() through
// sendRaw() to cast(), and come back as a Sent with the receipt; constant calls go through read()
// or readUint(). Each test deploys its own wallets, so transaction IDs start at 0 there, and tests
// that check a payee's balance use a synthetic address of their own, so balances don't mix.
class WalletOnChain : public ts::AnvilSuite {
protected:
  // at() throws for an index out of range. The tests use indexes up to 9, so the node has to offer
  // at least ten accounts.
  static const ts::DevAccount& acct(std::size_t i) { return node().accounts().at(i); }
  static std::string addr(std::size_t i) { return acct(i).address; }

  static ts::ProcessResult cast(std::vector<std::string> args, bool withNode = true) {
    // Options go right after the subcommand: its trailing arguments take everything after them.
    if (withNode) args.insert(args.begin() + 1, {"--rpc-url", node().httpUrl()});
    args.insert(args.begin(), castPath());
    return ts::runProcess(args);
  }

  static Sent sendRaw(std::vector<std::string> args) {
    // Placed behind the subcommand for the same reason as the node option: at the end it could be
    // taken for a function argument.
    args.insert(args.begin() + 1, "--json");
    const auto r = cast(std::move(args));
    Sent s{r.exitCode, json(), r.err};
    // Output is parsed only after success; otherwise err carries the reason and the receipt stays
    // null.
    if (r.exitCode == 0) s.receipt = json::parse(r.out);
    return s;
  }

  /// Sends `sig(args)` to `to` from development account `from`, with `value` WEI when given.
  static Sent send(std::size_t from, const std::string& to, const std::string& sig,
                   const std::vector<std::string>& args = {}, const std::string& value = {}) {
    // The options come first, then the destination, then the signature with its arguments. With an
    // empty sig the result is a plain transfer without call data, which is how the tests fund a
    // wallet.
    std::vector<std::string> a{"send", "--private-key", acct(from).privateKey};
    if (!value.empty()) a.insert(a.end(), {"--value", value});
    a.push_back(to);
    if (!sig.empty()) a.push_back(sig);
    a.insert(a.end(), args.begin(), args.end());
    return sendRaw(a);
  }

  /// Deploys a wallet from account 0; the wallet's address, or nothing when the creation is refused.
  static std::optional<std::string> deploy(const std::vector<std::string>& owners, const std::string& required,
                                           const std::string& dailyLimit, const std::string& value = {}) {
    // Builds cast's array notation, such as [a,b]. No owners give [], which the constructor limits
    // test needs.
    std::string list = "[";
    for (std::size_t i = 0; i < owners.size(); ++i) list += (i ? "," : "") + owners[i];
    list += "]";
    std::vector<std::string> a{"send", "--private-key", acct(0).privateKey};
    if (!value.empty()) a.insert(a.end(), {"--value", value});
    // --create takes everything after it as code, signature and arguments, so the key and --value
    // must already be in the list.
    a.insert(a.end(), {"--create", std::string(TallyvaneWithDailyLimitBin), "constructor(address[],uint256,uint256)",
                       list, required, dailyLimit});
    const Sent s = sendRaw(a);
    // The return value can't carry a reason, so the error text is kept here for wallet() to
    // report. Each deployment overwrites it.
    lastDeployError_ = s.err;
    if (!s.mined()) return std::nullopt;
    // Lowered so that the address can be compared with what read() returns.
    return lower(s.receipt.at("contractAddress").get<std::string>());
  }

  /// Submits a wallet transaction from account `from`.
  static inline std::string lastDeployError_;

  static Sent submit(std::size_t from, const std::string& wallet, const std::string& destination,
                     const std::string& value, const std::string& data = "0x") {
    // value is the amount the wallet shall pay out later, passed as an argument; nothing is
    // attached to the owner's own transaction. The default data "0x" means empty bytes, which
    // matters because data keeps a payment from running under the daily limit.
    return send(from, wallet, "submitTransaction(address,uint256,bytes)", {destination, value, data});
  }
  static Sent confirm(std::size_t from, const std::string& wallet, unsigned id) {
    return send(from, wallet, "confirmTransaction(uint256)", {std::to_string(id)});
  }
  static Sent revoke(std::size_t from, const std::string& wallet, unsigned id) {
    return send(from, wallet, "revokeConfirmation(uint256)", {std::to_string(id)});
  }
  static Sent execute(std::size_t from, const std::string& wallet, unsigned id) {
    return send(from, wallet, "executeTransaction(uint256)", {std::to_string(id)});
  }

  /// The call data of `sig(args)`.
  static std::string calldata(const std::string& sig, const std::vector<std::string>& args = {}) {
    // Encoding needs no chain, so cast runs without the node option. The result serves as the data
    // of a wallet transaction that calls the wallet itself.
    std::vector<std::string> a{"calldata", sig};
    a.insert(a.end(), args.begin(), args.end());
    const auto r = cast(a, false);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // cast ends its output with a newline, which must not become part of the next command's
    // argument.
    return std::string(r.out.substr(0, r.out.find('\n')));
  }

  /// The decoded results of a constant call, as cast prints them in JSON (lower-cased).
  static json read(const std::string& wallet, const std::string& sig, const std::vector<std::string>& args = {}) {
    // sig names the result types in a second pair of parentheses, as in getOwners()(address[]), so
    // that cast can decode the answer. The JSON is an array with one entry per result, even when
    // there is just one.
    std::vector<std::string> a{"call", "--json", wallet, sig};
    a.insert(a.end(), args.begin(), args.end());
    const auto r = cast(a);
    EXPECT_EQ(r.exitCode, 0) << sig << ": " << r.err;
    // Lowering the text before parsing reaches addresses nested in arrays too. After a failed call
    // the null result makes a later at() throw.
    return r.exitCode == 0 ? json::parse(lower(r.out)) : json();
  }
  /// A uint256 result as decimal text (exact for any size).
  static std::string readUint(const std::string& wallet, const std::string& sig,
                              const std::vector<std::string>& args = {}) {
    // Plain output instead of JSON, because a JSON number beyond 64 bits would be parsed as a
    // floating-point value and lose digits.
    std::vector<std::string> a{"call", wallet, sig};
    a.insert(a.end(), args.begin(), args.end());
    const auto r = cast(a);
    EXPECT_EQ(r.exitCode, 0) << sig << ": " << r.err;
    // cast may put a short form in brackets after a large number, so the text is cut at the first
    // space or newline.
    return r.out.substr(0, r.out.find_first_of(" \n"));
  }
  static bool readBool(const std::string& wallet, const std::string& sig, const std::vector<std::string>& args = {}) {
    const json j = read(wallet, sig, args);
    // A failed call gives false here, but read() has already recorded the failure, so an
    // EXPECT_FALSE on this result can't hide it.
    return j.is_array() && !j.empty() && j[0] == true;
  }
  static json owners(const std::string& wallet) { return read(wallet, "getOwners()(address[])").at(0); }
  static json transaction(const std::string& wallet, unsigned id) {
    return read(wallet, "transactions(uint256)(address,uint256,bytes,bool)", {std::to_string(id)});
  }
  // Index 3 is the bool that closes the tuple of destination, value, data and executed flag.
  static bool executed(const std::string& wallet, unsigned id) { return transaction(wallet, id).at(3) == true; }
  static std::string spentToday(const std::string& wallet) { return readUint(wallet, "spentToday()(uint256)"); }

  static U256 balance(const std::string& address) { return U256(node().balance(address)); }
  static std::uint64_t blockTime(const Sent& s) {
    // The false asks for transaction hashes instead of full transaction objects; just the
    // timestamp is needed.
    const json block = node().rpc("eth_getBlockByNumber", {s.receipt.at("blockNumber"), false});
    // The node returns quantities as hex text, and stoull with base 16 accepts the 0x prefix.
    return std::stoull(block.at("timestamp").get<std::string>(), nullptr, 16);
  }

  /// A wallet of accounts 0..n-1 with requirement `required` and limit `dailyLimit`, funded with
  /// `funds` WEI from account 9.
  static std::string wallet(std::size_t n, unsigned required, const std::string& dailyLimit,
                            const std::string& funds = {}) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < n; ++i) list.push_back(addr(i));
    const auto w = deploy(list, std::to_string(required), dailyLimit);
    // Setup failures throw because a fatal gtest assertion needs a function returning void.
    // GoogleTest reports the exception as a failure of the running test.
    if (!w) throw std::runtime_error("deployment failed: " + lastDeployError_);
    // Funding is a separate transfer because the constructor refuses value. Account 9 stays
    // outside the owner list as long as n is at most 9.
    if (!funds.empty() && !send(9, *w, "", {}, funds).mined()) throw std::runtime_error("funding failed");
    return *w;
  }
};

TEST_F(WalletOnChain, ConstructionLimits) {
  std::vector<std::string> fifty, fiftyOne;
  // The first 50 addresses go to fifty and the last one to fiftyOne, which then gets the other 50
  // put in front.
  for (unsigned i = 0; i < 51; ++i) (i < 50 ? fifty : fiftyOne).push_back(syntheticAddress(i));
  fiftyOne.insert(fiftyOne.begin(), fifty.begin(), fifty.end());

  struct Case {
    const char* what;
    std::vector<std::string> owners;
    std::string required;
    bool accepted;
  };
  // Accepted and refused cases sit on both sides of each limit. The refused ones keep the rest
  // valid where they can: 51 owners come with requirement 1, and the repeated owner with
  // requirement 2, so the requirement can't be the cause.
  const std::vector<Case> cases = {
      {"one owner, requirement 1", {addr(0)}, "1", true},
      {"requirement equal to the owner count", {addr(0), addr(1), addr(2)}, "3", true},
      {"50 owners, requirement 50", fifty, "50", true},
      {"requirement above the owner count", {addr(0), addr(1)}, "3", false},
      {"requirement 0", {addr(0), addr(1)}, "0", false},
      {"no owners, requirement 0", {}, "0", false},
      {"no owners, requirement 1", {}, "1", false},
      {"51 owners", fiftyOne, "1", false},
      {"the zero address as owner", {addr(0), kZero}, "1", false},
      {"an owner twice", {addr(0), addr(1), addr(0)}, "2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto w = deploy(c.owners, c.required, "12345");
    // Must be fatal: the checks below dereference w. A deployment refused as expected has nothing
    // more to check and moves on to the next case.
    ASSERT_EQ(w.has_value(), c.accepted);
    if (!w) continue;
    json expected = json::array();
    for (const auto& o : c.owners) expected.push_back(lower(o));
    // JSON arrays compare element by element, so this also fixes the order of the owners as that
    // of the constructor argument.
    EXPECT_EQ(owners(*w), expected);
    EXPECT_EQ(readUint(*w, "required()(uint256)"), c.required);
    EXPECT_EQ(readUint(*w, "dailyLimit()(uint256)"), "12345");
    EXPECT_EQ(readUint(*w, "calcMaxWithdraw()(uint256)"), "12345");
    // lastDay stays 0 until a payment is first checked against the limit, and the full limit is
    // available until then.
    EXPECT_EQ(readUint(*w, "lastDay()(uint256)"), "0");
    EXPECT_EQ(spentToday(*w), "0");
    EXPECT_EQ(readUint(*w, "transactionCount()(uint256)"), "0");
    EXPECT_EQ(readUint(*w, "MAX_OWNER_COUNT()(uint256)"), "50");
    EXPECT_TRUE(readBool(*w, "isOwner(address)(bool)", {c.owners.back()}));
    EXPECT_FALSE(readBool(*w, "isOwner(address)(bool)", {addr(9)}));
  }
  // The constructor takes no value.
  EXPECT_FALSE(deploy({addr(0)}, "1", "0", "1").has_value());
}

TEST_F(WalletOnChain, SubmitConfirmExecuteAtRequiredCount) {
  // A daily limit of 0 leaves confirmations as the one way to pay out, so each execution below is
  // due to the required count.
  const std::string w = wallet(3, 2, "0", orl(5));
  const std::string payee = syntheticAddress(7);

  // Rejected submissions: from a non-owner, to the zero address, with a value attached.
  EXPECT_EQ(submit(5, w, payee, orl(1)).exitCode, 1);
  EXPECT_EQ(submit(0, w, kZero, orl(1)).exitCode, 1);
  // Goes through send() because submit() has no way to attach value: the last "1" is attached,
  // while orl(1) is an argument.
  EXPECT_EQ(send(0, w, "submitTransaction(address,uint256,bytes)", {payee, orl(1), "0x"}, "1").exitCode, 1);
  // Refused submissions use up no ID, which is why the next one gets ID 0.
  EXPECT_EQ(readUint(w, "transactionCount()(uint256)"), "0");

  const Sent s = submit(0, w, payee, orl(1));
  ASSERT_TRUE(s.mined()) << s.err;
  // Submitting also confirms for the submitter, in the same transaction.
  EXPECT_EQ(s.events(), (Events{"Submission", "Confirmation"}));
  EXPECT_EQ(s.topic(0, 1), uintTopic(0));  // the new ID
  EXPECT_EQ(s.topic(1, 1), addressTopic(addr(0)));
  // read() gives amounts as JSON numbers. 10^18 still fits in 64 bits, so the comparison is exact;
  // amounts from 2^64 up need readUint().
  EXPECT_EQ(transaction(w, 0), json::array({payee, 1000000000000000000ull, "0x", false}));
  EXPECT_FALSE(readBool(w, "isConfirmed(uint256)(bool)", {"0"}));
  EXPECT_EQ(readUint(w, "getConfirmationCount(uint256)(uint256)", {"0"}), "1");
  EXPECT_EQ(balance(payee), 0);

  // Rejected confirmations: a non-owner, a second confirmation, an unknown ID.
  EXPECT_EQ(confirm(5, w, 0).exitCode, 1);
  EXPECT_EQ(confirm(0, w, 0).exitCode, 1);
  // One transaction exists at this point, so ID 1 is the first unknown one.
  EXPECT_EQ(confirm(1, w, 1).exitCode, 1);
  // Executing before the requirement is met does nothing.
  const Sent early = execute(0, w, 0);
  // The call is mined rather than reverted, so the missing events and the unset flag are what show
  // that nothing happened.
  ASSERT_TRUE(early.mined()) << early.err;
  EXPECT_EQ(early.events(), Events{});
  EXPECT_FALSE(executed(w, 0));

  // The confirmation that completes the requirement executes the transaction.
  const Sent c = confirm(1, w, 0);
  ASSERT_TRUE(c.mined()) << c.err;
  EXPECT_EQ(c.events(), (Events{"Confirmation", "Execution"}));
  // Log 1 is the Execution event, whose first indexed argument is the transaction ID.
  EXPECT_EQ(c.topic(1, 1), uintTopic(0));
  EXPECT_TRUE(executed(w, 0));
  EXPECT_TRUE(readBool(w, "isConfirmed(uint256)(bool)", {"0"}));
  EXPECT_EQ(balance(payee), U256(orl(1)));
  EXPECT_EQ(balance(w), U256(orl(4)));
  EXPECT_EQ(spentToday(w), "0");  // executed by confirmations, not under the limit

  // An executed transaction takes no further confirmation, revocation or execution.
  EXPECT_EQ(confirm(2, w, 0).exitCode, 1);
  EXPECT_EQ(revoke(0, w, 0).exitCode, 1);
  EXPECT_EQ(execute(0, w, 0).exitCode, 1);
  // Guards against a second payment by any of the three refused calls.
  EXPECT_EQ(balance(payee), U256(orl(1)));

  // With a requirement of 1 a submission executes at once.
  const std::string single = wallet(2, 1, "0", orl(1));
  const Sent now = submit(1, single, payee, "7");
  ASSERT_TRUE(now.mined()) << now.err;
  EXPECT_EQ(now.events(), (Events{"Submission", "Confirmation", "Execution"}));
  EXPECT_TRUE(executed(single, 0));
}

TEST_F(WalletOnChain, Revocation) {
  const std::string w = wallet(3, 2, "0", orl(1));
  const std::string payee = syntheticAddress(8);
  ASSERT_TRUE(submit(0, w, payee, "100").mined());

  EXPECT_EQ(revoke(1, w, 0).exitCode, 1);  // has not confirmed
  EXPECT_EQ(revoke(5, w, 0).exitCode, 1);  // not an owner
  const Sent r = revoke(0, w, 0);
  ASSERT_TRUE(r.mined()) << r.err;
  // The confirmation count drops from 1 to 0 here. Had it stayed at 1, the next confirmation would
  // reach the requirement of 2 and execute.
  EXPECT_EQ(r.events(), Events{"Revocation"});
  EXPECT_EQ(r.topic(0, 1), addressTopic(addr(0)));
  EXPECT_EQ(r.topic(0, 2), uintTopic(0));
  EXPECT_FALSE(readBool(w, "confirmations(uint256,address)(bool)", {"0", addr(0)}));
  EXPECT_EQ(readUint(w, "getConfirmationCount(uint256)(uint256)", {"0"}), "0");
  EXPECT_EQ(revoke(0, w, 0).exitCode, 1);   // already revoked
  EXPECT_EQ(execute(0, w, 0).exitCode, 1);  // no longer confirmed by the sender

  // One confirmation is not enough any more; the second executes.
  const Sent c1 = confirm(1, w, 0);
  ASSERT_TRUE(c1.mined());
  EXPECT_EQ(c1.events(), Events{"Confirmation"});
  const Sent c2 = confirm(0, w, 0);
  ASSERT_TRUE(c2.mined());
  EXPECT_EQ(c2.events(), (Events{"Confirmation", "Execution"}));
  EXPECT_EQ(balance(payee), 100);
}

TEST_F(WalletOnChain, FailingCallKeepsTheTransactionPending) {
  // Under the daily limit: a payment the wallet cannot cover fails, and the spending is undone.
  const std::string w = wallet(2, 2, orl(10), orl(1));
  const std::string payee = syntheticAddress(9);
  const Sent s = submit(0, w, payee, orl(2));
  ASSERT_TRUE(s.mined()) << s.err;
  EXPECT_EQ(s.events(), (Events{"Submission", "Confirmation", "ExecutionFailure"}));
  EXPECT_EQ(s.topic(2, 1), uintTopic(0));
  EXPECT_FALSE(executed(w, 0));
  EXPECT_EQ(spentToday(w), "0");
  // Just the amount is taken back. The new day, opened by this attempt because lastDay was 0,
  // stays in place with the block's timestamp.
  EXPECT_EQ(readUint(w, "lastDay()(uint256)"), std::to_string(blockTime(s)));
  EXPECT_EQ(balance(payee), 0);

  // Once the wallet holds enough, an owner who confirmed runs it again.
  ASSERT_TRUE(send(9, w, "", {}, orl(5)).mined());
  // The wallet now holds 1 + 5 = 6 ORL, enough for 2. One confirmation still suffices since the
  // payment goes under the limit.
  const Sent again = execute(0, w, 0);
  ASSERT_TRUE(again.mined()) << again.err;
  EXPECT_EQ(again.events(), Events{"Execution"});
  EXPECT_TRUE(executed(w, 0));
  EXPECT_EQ(spentToday(w), orl(2));
  // 10 - 2 = 8 ORL are left for the day.
  EXPECT_EQ(readUint(w, "calcMaxWithdraw()(uint256)"), orl(8));
  EXPECT_EQ(balance(payee), U256(orl(2)));

  // By confirmations: a call the destination rejects (the wallet adding an existing owner).
  const Sent bad = submit(0, w, w, "0", calldata("addOwner(address)", {addr(1)}));
  ASSERT_TRUE(bad.mined());
  const Sent c = confirm(1, w, 1);
  ASSERT_TRUE(c.mined()) << c.err;
  EXPECT_EQ(c.events(), (Events{"Confirmation", "ExecutionFailure"}));
  EXPECT_FALSE(executed(w, 1));
  // Execution by confirmations leaves the day's spending alone, whether the call succeeds or
  // fails.
  EXPECT_EQ(spentToday(w), orl(2));
  EXPECT_EQ(owners(w).size(), 2u);
}

TEST_F(WalletOnChain, DailyLimitWindow) {
  // With two confirmations required, a submission that executes at once must have gone under the
  // limit.
  const std::string w = wallet(2, 2, orl(3), orl(10));
  const std::string payee = syntheticAddress(10);
  struct Step {
    const char* what;
    std::string value;
    std::string data;
    bool runs;
    std::string spent;    // spentToday after the step
    std::string maxDraw;  // calcMaxWithdraw after the step
  };
  // The steps build on each other, and a step's index is also its transaction ID. Of 3 ORL, the
  // first payment takes 2 and leaves 1; another 2 doesn't fit; 1 WEI with data would fit but
  // waits; the last 1 ORL brings spending to exactly 3, so the limit itself is still allowed.
  const std::vector<Step> steps = {
      {"a payment under the limit runs with one confirmation", orl(2), "0x", true, orl(2), orl(1)},
      {"a payment over what is left waits", orl(2), "0x", false, orl(2), orl(1)},
      {"a call with data never runs under the limit", "1", "0x01", false, orl(2), orl(1)},
      {"exactly what is left runs", orl(1), "0x", true, orl(3), "0"},
  };
  for (unsigned i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].what);
    const Sent s = submit(0, w, payee, steps[i].value, steps[i].data);
    ASSERT_TRUE(s.mined()) << s.err;
    // A payment over the limit isn't tried at all, so its last event is Confirmation and not
    // ExecutionFailure.
    EXPECT_EQ(s.events().back(), steps[i].runs ? "Execution" : "Confirmation");
    EXPECT_EQ(executed(w, i), steps[i].runs);
    EXPECT_EQ(spentToday(w), steps[i].spent);
    EXPECT_EQ(readUint(w, "calcMaxWithdraw()(uint256)"), steps[i].maxDraw);
  }
  const std::string dayStart = readUint(w, "lastDay()(uint256)");
  EXPECT_NE(dayStart, "0");

  // A day later the whole limit is available again and the waiting payment runs.
  node().increaseTime(86401);
  // Mining puts the moved clock into a block before the next read.
  node().mine();
  // No transaction has run since the last step, so spentToday still stores 3 ORL;
  // calcMaxWithdraw() takes the elapsed day into account by itself.
  EXPECT_EQ(readUint(w, "calcMaxWithdraw()(uint256)"), orl(3));
  // ID 1 is the second step, the 2 ORL that didn't fit the day before. It brings the payee to 2 +
  // 1 + 2 = 5 ORL.
  const Sent later = execute(0, w, 1);
  ASSERT_TRUE(later.mined()) << later.err;
  EXPECT_EQ(later.events(), Events{"Execution"});
  EXPECT_EQ(spentToday(w), orl(2));
  // The new window starts at the time of the block that first spends in it, not at a calendar
  // midnight.
  EXPECT_EQ(readUint(w, "lastDay()(uint256)"), std::to_string(blockTime(later)));
  EXPECT_EQ(balance(payee), U256(orl(5)));

  // Lowering the limit below today's spending leaves nothing to withdraw today.
  ASSERT_TRUE(submit(0, w, w, "0", calldata("changeDailyLimit(uint256)", {orl(1)})).mined());
  // The four steps used IDs 0 to 3, so the limit change has ID 4 and the small payment below has
  // ID 5.
  const Sent lowered = confirm(1, w, 4);
  ASSERT_TRUE(lowered.mined()) << lowered.err;
  // DailyLimitChange comes from the inner call, so it precedes the Execution event logged once
  // that call has succeeded.
  EXPECT_EQ(lowered.events(), (Events{"Confirmation", "DailyLimitChange", "Execution"}));
  EXPECT_EQ(readUint(w, "dailyLimit()(uint256)"), orl(1));
  // With 2 ORL spent and a limit of 1 the difference would be negative; the contract must answer 0
  // instead of failing on the subtraction.
  EXPECT_EQ(readUint(w, "calcMaxWithdraw()(uint256)"), "0");
  const Sent small = submit(0, w, payee, "1");
  ASSERT_TRUE(small.mined());
  EXPECT_FALSE(executed(w, 5));
}

TEST_F(WalletOnChain, DailyLimitSumPastTheTopDoesNotFit) {
  // spentToday + amount past 2^256 - 1 must count as over the limit, not abort the submission.
  const std::vector<std::string> list{addr(0), addr(1)};
  const auto w = deploy(list, "2", kMaxU256);
  ASSERT_TRUE(w);
  ASSERT_TRUE(send(9, *w, "", {}, "10").mined());
  // This payment makes spentToday 1, without which the sum below would not overflow: 1 + (2^256 -
  // 1) is 2^256, which wraps to 0 and would look like a sum under the limit.
  ASSERT_TRUE(submit(0, *w, syntheticAddress(11), "1").mined());
  ASSERT_TRUE(executed(*w, 0));
  EXPECT_EQ(spentToday(*w), "1");
  const Sent huge = submit(0, *w, syntheticAddress(11), kMaxU256);
  ASSERT_TRUE(huge.mined()) << huge.err;
  // The missing ExecutionFailure shows that the payment was held back by the limit and not tried
  // against the balance of 9 WEI.
  EXPECT_EQ(huge.events(), (Events{"Submission", "Confirmation"}));
  EXPECT_FALSE(executed(*w, 1));
  EXPECT_EQ(spentToday(*w), "1");
}

TEST_F(WalletOnChain, SelfAdministrationOnlyFromTheWallet) {
  // Accounts 0 and 1 own the wallet; 2, 3 and 4 join later.
  const std::string w = wallet(2, 1, "0");
  struct Direct {
    const char* sig;
    std::vector<std::string> args;
  };
  // The arguments would be acceptable from the wallet itself, so the sender is the reason for each
  // refusal.
  const std::vector<Direct> direct = {
      {"addOwner(address)", {addr(2)}},
      {"removeOwner(address)", {addr(1)}},
      {"replaceOwner(address,address)", {addr(1), addr(2)}},
      {"changeRequirement(uint256)", {"2"}},
      {"changeDailyLimit(uint256)", {"5"}},
  };
  for (const auto& d : direct) {
    SCOPED_TRACE(d.sig);
    EXPECT_EQ(send(0, w, d.sig, d.args).exitCode, 1);  // an owner, but not the wallet
  }

  struct Change {
    const char* what;
    std::string sig;
    std::vector<std::string> args;
    Events events;  // after Submission and Confirmation
    // Development account indexes in the order the contract stores the owners, so a change of
    // position counts as a difference.
    std::vector<std::size_t> ownersAfter;
    unsigned requiredAfter;
  };
  const Events failed{"ExecutionFailure"};
  // Each row starts from the state the previous one left, so their order matters. Account 0
  // submits them all and must stay an owner throughout, and the row that raises the requirement to
  // 3 must come last, because after it one confirmation no longer executes anything.
  const std::vector<Change> changes = {
      {"add an owner", "addOwner(address)", {addr(2)}, {"OwnerAddition", "Execution"}, {0, 1, 2}, 1},
      {"add an existing owner", "addOwner(address)", {addr(2)}, failed, {0, 1, 2}, 1},
      {"add the zero address", "addOwner(address)", {kZero}, failed, {0, 1, 2}, 1},
      {"replace an owner in place",
       "replaceOwner(address,address)",
       {addr(1), addr(3)},
       {"OwnerRemoval", "OwnerAddition", "Execution"},
       {0, 3, 2},
       1},
      {"replace a non-owner", "replaceOwner(address,address)", {addr(1), addr(4)}, failed, {0, 3, 2}, 1},
      {"replace with an owner", "replaceOwner(address,address)", {addr(0), addr(2)}, failed, {0, 3, 2}, 1},
      {"replace with the zero address", "replaceOwner(address,address)", {addr(0), kZero}, failed, {0, 3, 2}, 1},
      {"remove a non-owner", "removeOwner(address)", {addr(4)}, failed, {0, 3, 2}, 1},
      {"requirement above the owner count", "changeRequirement(uint256)", {"4"}, failed, {0, 3, 2}, 1},
      {"requirement 0", "changeRequirement(uint256)", {"0"}, failed, {0, 3, 2}, 1},
      {"requirement 3", "changeRequirement(uint256)", {"3"}, {"RequirementChange", "Execution"}, {0, 3, 2}, 3},
  };
  for (unsigned id = 0; id < changes.size(); ++id) {
    const auto& c = changes[id];
    SCOPED_TRACE(c.what);
    const Sent s = submit(0, w, w, "0", calldata(c.sig, c.args));
    ASSERT_TRUE(s.mined()) << s.err;
    Events expected{"Submission", "Confirmation"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(s.events(), expected);
    json want = json::array();
    for (auto i : c.ownersAfter) want.push_back(addr(i));
    // The order is part of the check: replacing account 1 by 3 has to give 0, 3, 2, with the new
    // owner in the old one's place.
    EXPECT_EQ(owners(w), want);
    EXPECT_EQ(readUint(w, "required()(uint256)"), std::to_string(c.requiredAfter));
  }
  EXPECT_FALSE(readBool(w, "isOwner(address)(bool)", {addr(1)}));
  EXPECT_TRUE(readBool(w, "isOwner(address)(bool)", {addr(3)}));

  // Removing the first owner moves the last one into its place and lowers the requirement.
  const unsigned removal = unsigned(changes.size());
  ASSERT_TRUE(submit(0, w, w, "0", calldata("removeOwner(address)", {addr(0)})).mined());
  // The requirement is 3 by now, so the submission by account 0 needs confirmations from both 3
  // and 2.
  ASSERT_TRUE(confirm(3, w, removal).mined());
  const Sent done = confirm(2, w, removal);
  ASSERT_TRUE(done.mined()) << done.err;
  // Two owners can't meet a requirement of 3, so it drops to 2 within the same call. Its event
  // comes before OwnerRemoval, which is therefore log 2.
  EXPECT_EQ(done.events(), (Events{"Confirmation", "RequirementChange", "OwnerRemoval", "Execution"}));
  EXPECT_EQ(done.topic(2, 1), addressTopic(addr(0)));
  // From 0, 3, 2 the last entry moves into the freed first place, giving 2, 3.
  EXPECT_EQ(owners(w), json::array({addr(2), addr(3)}));
  EXPECT_EQ(readUint(w, "required()(uint256)"), "2");

  // The daily limit changes at the new requirement.
  ASSERT_TRUE(submit(2, w, w, "0", calldata("changeDailyLimit(uint256)", {"777"})).mined());
  const Sent limit = confirm(3, w, removal + 1);
  ASSERT_TRUE(limit.mined());
  EXPECT_EQ(limit.events(), (Events{"Confirmation", "DailyLimitChange", "Execution"}));
  EXPECT_EQ(readUint(w, "dailyLimit()(uint256)"), "777");

  // Limits: the last owner stays, and no 51st owner joins.
  const std::string lone = wallet(1, 1, "0");
  EXPECT_EQ(submit(0, lone, lone, "0", calldata("removeOwner(address)", {addr(0)})).events().back(),
            "ExecutionFailure");
  EXPECT_EQ(owners(lone), json::array({addr(0)}));
  std::vector<std::string> full{addr(0)};
  // Account 0 and the 49 synthetic addresses make exactly 50. Account 1 is not among them, so
  // adding it below can fail on the owner count alone.
  for (unsigned i = 1; i < 50; ++i) full.push_back(syntheticAddress(i));
  const auto big = deploy(full, "1", "0");
  ASSERT_TRUE(big);
  EXPECT_EQ(submit(0, *big, *big, "0", calldata("addOwner(address)", {addr(1)})).events().back(), "ExecutionFailure");
  EXPECT_EQ(owners(*big).size(), 50u);
}

TEST_F(WalletOnChain, Deposits) {
  const std::string w = wallet(1, 1, "0");
  const Sent d = send(4, w, "", {}, "12345");
  ASSERT_TRUE(d.mined()) << d.err;
  ASSERT_EQ(d.events(), Events{"Deposit"});
  EXPECT_EQ(d.topic(0, 1), addressTopic(addr(4)));
  // The amount isn't indexed, so it is in the log's data instead of a topic, as a single 32-byte
  // word.
  EXPECT_EQ(d.receipt.at("logs").at(0).at("data"), uintTopic(12345));
  EXPECT_EQ(balance(w), 12345);

  // Nothing sent, nothing recorded; unknown call data lands in the fallback too.
  const Sent empty = send(4, w, "", {});
  // Without a value the transfer still succeeds, but it leaves no Deposit event.
  ASSERT_TRUE(empty.mined());
  EXPECT_EQ(empty.events(), Events{});
  const Sent unknown = sendRaw({"send", "--private-key", acct(4).privateKey, "--value", "5", w, "0x12345678"});
  ASSERT_TRUE(unknown.mined()) << unknown.err;
  EXPECT_EQ(unknown.events(), Events{"Deposit"});
  // 12345 + 5: the value sent with the unknown call data is kept.
  EXPECT_EQ(balance(w), 12350);

  // Named functions take no value.
  EXPECT_EQ(send(0, w, "required()", {}, "1").exitCode, 1);
  EXPECT_EQ(send(0, w, "confirmTransaction(uint256)", {"0"}, "1").exitCode, 1);
}

TEST_F(WalletOnChain, Counting) {
  const std::string w = wallet(3, 2, "0", orl(1));
  const std::string payee = syntheticAddress(12);
  // IDs 0 and 2 execute, 1 and 3 stay pending; 3 carries data.
  ASSERT_TRUE(submit(0, w, payee, "1").mined());
  ASSERT_TRUE(submit(0, w, payee, "2").mined());
  ASSERT_TRUE(submit(1, w, payee, "3").mined());
  ASSERT_TRUE(submit(2, w, payee, "4", "0xdeadbeef").mined());
  ASSERT_TRUE(confirm(1, w, 0).mined());
  ASSERT_TRUE(confirm(2, w, 2).mined());

  EXPECT_EQ(readUint(w, "transactionCount()(uint256)"), "4");
  struct CountCase {
    std::string pending, executed, count;
  };
  // The two flags select pending and executed transactions independently: two of each here, so
  // both flags give 4 and neither gives 0.
  for (const auto& c : std::vector<CountCase>{
           {"true", "true", "4"}, {"true", "false", "2"}, {"false", "true", "2"}, {"false", "false", "0"}}) {
    EXPECT_EQ(readUint(w, "getTransactionCount(bool,bool)(uint256)", {c.pending, c.executed}), c.count)
        << c.pending << " " << c.executed;
  }
  struct IdsCase {
    std::vector<std::string> args;
    json ids;
  };
  // The arguments are from, to, pending and executed. The range counts positions in the filtered
  // list, with to excluded, and not IDs: among executed transactions the list is 0, 2, so from 1
  // to 2 gives ID 2. A range that runs backwards or starts past the end gives an empty list.
  const std::vector<IdsCase> idCases = {
      {{"0", "4", "true", "true"}, {0, 1, 2, 3}},  {{"1", "3", "true", "true"}, {1, 2}},
      {{"0", "2", "true", "false"}, {1, 3}},       {{"1", "2", "false", "true"}, {2}},
      {{"0", "100", "false", "true"}, {0, 2}},  // cut at the end
      {{"3", "1", "true", "true"}, json::array()}, {{"5", "9", "true", "true"}, json::array()},
  };
  for (const auto& c : idCases) {
    EXPECT_EQ(read(w, "getTransactionIds(uint256,uint256,bool,bool)(uint256[])", c.args).at(0), c.ids)
        << c.args[0] << ".." << c.args[1];
  }

  EXPECT_EQ(transaction(w, 3), json::array({payee, 4, "0xdeadbeef", false}));
  EXPECT_EQ(transaction(w, 2), json::array({payee, 3, "0x", true}));
  EXPECT_EQ(transaction(w, 9), json::array({kZero, 0, "0x", false}));  // no such ID: all empty
  EXPECT_EQ(read(w, "getConfirmations(uint256)(address[])", {"2"}).at(0), json::array({addr(1), addr(2)}));
  EXPECT_EQ(read(w, "getConfirmations(uint256)(address[])", {"3"}).at(0), json::array({addr(2)}));
  EXPECT_TRUE(readBool(w, "confirmations(uint256,address)(bool)", {"0", addr(1)}));
  EXPECT_FALSE(readBool(w, "confirmations(uint256,address)(bool)", {"1", addr(1)}));
  EXPECT_EQ(read(w, "owners(uint256)(address)", {"2"}).at(0), addr(2));

  // Confirmations count among the current owners only.
  ASSERT_TRUE(submit(0, w, w, "0", calldata("replaceOwner(address,address)", {addr(2), addr(5)})).mined());
  // This is ID 4, executed by the confirmations of accounts 0 and 1; it puts account 5 in the
  // place of account 2.
  ASSERT_TRUE(confirm(1, w, 4).mined());
  // ID 2 had two confirmations when it ran. Account 2's no longer counts, which leaves the one
  // from account 1.
  EXPECT_EQ(readUint(w, "getConfirmationCount(uint256)(uint256)", {"2"}), "1");
  EXPECT_EQ(read(w, "getConfirmations(uint256)(address[])", {"2"}).at(0), json::array({addr(1)}));
  EXPECT_FALSE(readBool(w, "isConfirmed(uint256)(bool)", {"3"}));
}

TEST_F(WalletOnChain, EverySelectorReachesItsFunction) {
  // With all-zero arguments from a stranger, every function either answers with data (the
  // constant ones) or rejects the call; only the fallback answers a call with nothing.
  const std::string w = wallet(1, 1, "0");
  // Asks the node directly to tell an empty answer, "0x", from a rejected call, which comes back
  // as nothing. Account 7 is not an owner of this wallet.
  const auto call = [&](const std::string& data) -> std::optional<std::string> {
    try {
      const json request = {{"from", addr(7)}, {"to", w}, {"data", data}};
      return node().rpc("eth_call", json::array({request, "latest"})).get<std::string>();
    } catch (const std::runtime_error&) {
      return std::nullopt;  // reverted
    }
  };
  // 256 hex digits are 128 bytes, or four 32-byte words: enough for getTransactionIds(), which
  // takes four arguments.
  const std::string zeros(2 * 32 * 4, '0');
  // Sets the baseline: the fallback answers an unknown selector with no data. A function whose
  // selector isn't dispatched would give this same answer and fail the checks in the loop.
  EXPECT_EQ(call("0x12345678" + zeros), "0x");
  unsigned functions = 0;
  for (const auto& e : json::parse(TallyvaneWithDailyLimitABI)) {
    if (e.at("type") != "function") continue;
    ++functions;
    std::string sig = e.at("name").get<std::string>() + "(";
    for (std::size_t i = 0; i < e.at("inputs").size(); ++i)
      sig += (i ? "," : "") + e.at("inputs")[i].at("type").get<std::string>();
    sig += ")";
    const auto h = eth::keccak256(sig);
    // The selector is the first 4 bytes of the signature's hash, followed by the zero arguments.
    const auto answer = call("0x" + eth::toHex(ByteView(h.data(), 4)) + zeros);
    if (e.at("stateMutability") == "view") {
      ASSERT_TRUE(answer.has_value()) << sig;
      // "0x" alone is 2 characters, so a longer answer means that data was returned.
      EXPECT_GT(answer->size(), 2u) << sig;
    } else {
      EXPECT_FALSE(answer.has_value()) << sig << " accepted from a stranger";
    }
  }
  // Makes sure the loop covered the whole interface; a function added to or dropped from the
  // contract has to change this number.
  EXPECT_EQ(functions, 26u);
}

}  // namespace
}  // namespace tallyvane
