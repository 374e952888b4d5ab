// The typed wallet binding on a deployed wallet: every read-only operation, the state-changing
// operations through submission, confirmation, revocation and execution, a self-administration
// call carried by a submission, and constant calls batched into one request.
#include <gtest/gtest.h>

#include <chrono>

#include "bind/bind.hpp"
#include "eth/hex.hpp"
#include "support/anvil.hpp"
#include "support/binding.hpp"
#include "wallet/binding.hpp"
#include "wallet/calldata.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using testsupport::devAddress;
using testsupport::kOrl;

const std::string kSubmissionTopic = "0xc0ba8fe4b176c1714197d43b9cc6bcf797a4a7461c5fe8d0ef6e184ae7601e51";

class WalletBindingTest : public testsupport::AnvilSuite {
protected:
  void SetUp() override {
    client = testsupport::dialNode(node());
    rec = std::make_shared<testsupport::RecordingBackend>(client);
    owners = {devAddress(node(), 0), devAddress(node(), 1), devAddress(node(), 2)};
    auto d = DeployTallyvaneWithDailyLimit(opts(0), std::shared_ptr<bind::ContractBackend>(rec), owners, 2, kOrl);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    ASSERT_TRUE(bind::WaitDeployed(eth::Context().withTimeout(30s), *rec, d->tx).has_value());
    wallet = d->contract;
    // 5 ORL into the wallet through its fallback.
    node().sendTransaction(node().accounts()[9].address, d->address.lowerHex(), "0x4563918244f40000");
    rec->clear();
  }

  bind::TransactOpts opts(std::size_t account) const {
    bind::TransactOpts o = testsupport::devOpts(node(), account);
    o.chainId = U256(node().chainId());
    return o;
  }

  eth::Receipt mined(const Result<eth::LegacyTx>& tx) {
    EXPECT_TRUE(tx.has_value()) << tx.error().message();
    if (!tx) return {};
    auto receipt = bind::WaitMined(eth::Context().withTimeout(30s), *rec, *tx);
    EXPECT_TRUE(receipt.has_value()) << receipt.error().message();
    EXPECT_EQ(receipt->status, 1u);
    return receipt ? *receipt : eth::Receipt{};
  }

  BigInt balance(const eth::Address& a) { return BigInt(*client->balanceAt(eth::Context(), a)); }

  template <class T>
  static T ok(Result<T> r) {
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? std::move(*r) : T{};
  }

  std::shared_ptr<eth::RpcClient> client;
  std::shared_ptr<testsupport::RecordingBackend> rec;
  std::vector<eth::Address> owners;
  std::shared_ptr<TallyvaneWithDailyLimit> wallet;
};

TEST_F(WalletBindingTest, ReadOnlyOperationsOfAFreshWallet) {
  const auto& w = *wallet;
  EXPECT_EQ(ok(w.MAXOWNERCOUNT(nullptr)), 50);
  EXPECT_EQ(ok(w.GetOwners(nullptr)), owners);
  EXPECT_EQ(ok(w.Owners(nullptr, 2)), owners[2]);
  EXPECT_TRUE(ok(w.IsOwner(nullptr, owners[1])));
  EXPECT_FALSE(ok(w.IsOwner(nullptr, devAddress(node(), 5))));
  EXPECT_EQ(ok(w.Required(nullptr)), 2);
  EXPECT_EQ(ok(w.DailyLimit(nullptr)), kOrl);
  EXPECT_EQ(ok(w.CalcMaxWithdraw(nullptr)), kOrl);
  EXPECT_EQ(ok(w.SpentToday(nullptr)), 0);
  EXPECT_EQ(ok(w.LastDay(nullptr)), 0);
  EXPECT_EQ(ok(w.TransactionCount(nullptr)), 0);
  EXPECT_EQ(ok(w.GetTransactionCount(nullptr, true, true)), 0);
  EXPECT_TRUE(ok(w.GetTransactionIds(nullptr, 0, 0, true, true)).empty());
  // One constant call each, no code lookups.
  EXPECT_EQ(rec->count("callContract:latest"), rec->calls.size());

  // The node's refusal of a call (an owner index past the list) comes back as an error.
  EXPECT_FALSE(w.Owners(nullptr, 3).has_value());
  // Arguments the encoder refuses never reach the node.
  rec->clear();
  auto negative = w.IsConfirmed(nullptr, -1);
  EXPECT_FALSE(negative.has_value());
  EXPECT_TRUE(rec->calls.empty());

  // The handle as the commands hold it.
  SimpleRegistry registry(wallet);
  EXPECT_EQ(registry.Contract(), w.Contract());
  EXPECT_EQ(ok(registry.Required(nullptr)), 2);
}

TEST_F(WalletBindingTest, SubmitConfirmRevokeExecute) {
  const auto& w = *wallet;
  const eth::Address payee = devAddress(node(), 7);
  const BigInt before = balance(payee);

  // Submission: the first log is the Submission event with the new ID.
  auto receipt = mined(w.SubmitTransaction(opts(0), payee, 2 * kOrl, Bytes{'h', 'i'}));
  ASSERT_FALSE(receipt.logs.empty());
  ASSERT_GE(receipt.logs[0].topics.size(), 2u);
  EXPECT_EQ(eth::toHex0x(receipt.logs[0].topics[0]), kSubmissionTopic);
  EXPECT_EQ(eth::toHex(receipt.logs[0].topics[1]), std::string(64, '0'));

  EXPECT_EQ(ok(w.Transactions(nullptr, 0)), (TallyvaneWithDailyLimitTransactions{payee, 2 * kOrl, {'h', 'i'}, false}));
  EXPECT_EQ(ok(w.TransactionCount(nullptr)), 1);
  EXPECT_TRUE(ok(w.Confirmations(nullptr, 0, owners[0])));
  EXPECT_FALSE(ok(w.Confirmations(nullptr, 0, owners[1])));
  EXPECT_EQ(ok(w.GetConfirmationCount(nullptr, 0)), 1);
  EXPECT_EQ(ok(w.GetConfirmations(nullptr, 0)), std::vector<eth::Address>{owners[0]});
  EXPECT_FALSE(ok(w.IsConfirmed(nullptr, 0)));
  EXPECT_EQ(ok(w.GetTransactionIds(nullptr, 0, 1, true, false)), std::vector<BigInt>{0});

  // The second confirmation executes it.
  mined(w.ConfirmTransaction(opts(1), 0));
  EXPECT_TRUE(ok(w.Transactions(nullptr, 0)).Executed);
  EXPECT_TRUE(ok(w.IsConfirmed(nullptr, 0)));
  EXPECT_EQ(balance(payee), before + 2 * kOrl);
  EXPECT_EQ(ok(w.GetTransactionCount(nullptr, false, true)), 1);
  EXPECT_EQ(ok(w.GetTransactionCount(nullptr, true, false)), 0);

  // Revocation, then an execution that the contract refuses (the sender no longer confirms it):
  // it fails at the gas estimate and nothing is sent.
  mined(w.SubmitTransaction(opts(0), payee, kOrl, Bytes{'x'}));  // with data: not under the daily limit
  mined(w.RevokeConfirmation(opts(0), 1));
  EXPECT_FALSE(ok(w.Confirmations(nullptr, 1, owners[0])));
  rec->clear();
  auto refused = w.ExecuteTransaction(opts(0), 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("failed to estimate gas needed: ")) << refused.error().message();
  EXPECT_EQ(rec->count("sendTransaction"), 0u);

  // A payment without data under the daily limit executes at once.
  mined(w.SubmitTransaction(opts(2), payee, kOrl / 2, Bytes{}));
  EXPECT_TRUE(ok(w.Transactions(nullptr, 2)).Executed);
  EXPECT_EQ(ok(w.SpentToday(nullptr)), kOrl / 2);
  EXPECT_EQ(ok(w.CalcMaxWithdraw(nullptr)), kOrl / 2);
  EXPECT_GT(ok(w.LastDay(nullptr)), 0);

  // Confirm again and execute explicitly: the confirmation completing the requirement executes.
  mined(w.ConfirmTransaction(opts(0), 1));
  mined(w.ConfirmTransaction(opts(1), 1));
  EXPECT_TRUE(ok(w.Transactions(nullptr, 1)).Executed);
  auto again = w.ExecuteTransaction(opts(0), 1);
  EXPECT_FALSE(again.has_value());  // already executed: refused at the estimate
}

TEST_F(WalletBindingTest, SelfAdministrationThroughSubmission) {
  const auto& w = *wallet;
  const eth::Address newcomer = devAddress(node(), 4);
  auto data = GetMethodData("addOwner", {newcomer});
  ASSERT_TRUE(data.has_value());
  mined(w.SubmitTransaction(opts(0), w.Contract()->address(), 0, *data));
  EXPECT_EQ(ok(w.GetOwners(nullptr)).size(), 3u);
  mined(w.ConfirmTransaction(opts(2), 0));
  auto now = ok(w.GetOwners(nullptr));
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now.back(), newcomer);

  // Sent directly, the wallet refuses: only the wallet itself may change its owners.
  auto direct = w.AddOwner(opts(0), devAddress(node(), 5));
  EXPECT_FALSE(direct.has_value());
  EXPECT_FALSE(w.ChangeRequirement(opts(0), 1).has_value());
  EXPECT_FALSE(w.ChangeDailyLimit(opts(0), 1).has_value());
  EXPECT_FALSE(w.RemoveOwner(opts(0), owners[0]).has_value());
  EXPECT_FALSE(w.ReplaceOwner(opts(0), owners[0], devAddress(node(), 5)).has_value());
}

TEST_F(WalletBindingTest, ConstantCallsInOneBatch) {
  mined(wallet->SubmitTransaction(opts(0), devAddress(node(), 7), kOrl, Bytes{'x'}));
  rec->clear();
  bind::CallBatch batch(*wallet->Contract());
  const auto iOwners = batch.add("getOwners", {});
  const auto iRequired = batch.add("required", {});
  const auto iTx = batch.add("transactions", {0});
  const auto iBad = batch.add("owners", {99});       // refused by the contract
  const auto iWrong = batch.add("isOwner", {true});  // refused by the encoder
  EXPECT_FALSE(batch.result(iOwners).has_value());   // not sent yet
  batch.run();
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"batchCallContract:4"}));

  EXPECT_EQ(ok(unpackAddresses(ok(batch.result(iOwners)))), owners);
  EXPECT_EQ(ok(unpackInteger(ok(batch.result(iRequired)))), 2);
  auto tx = ok(unpackTransactions(wallet->Contract()->abi(), ok(batch.result(iTx))));
  EXPECT_EQ(tx, (TallyvaneWithDailyLimitTransactions{devAddress(node(), 7), kOrl, {'x'}, false}));
  EXPECT_FALSE(batch.result(iBad).has_value());
  EXPECT_EQ(batch.result(iWrong).error().message(), "abi: cannot use bool as type address as argument");

  // A batch against an address without code reports the missing code per call.
  auto none = NewTallyvaneWithDailyLimit(*eth::parseAddress("0x00000000000000000000000000000000000dead2"),
                                         std::shared_ptr<bind::ContractBackend>(rec));
  bind::CallBatch empty(*(*none)->Contract());
  const auto i = empty.add("required", {});
  empty.run();
  EXPECT_TRUE(empty.result(i).error() == bind::errNoCode);
}

}  // namespace
}  // namespace tallyvane
