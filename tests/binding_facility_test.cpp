// The contract-binding facility on a local chain: deployment, the order of a transaction's steps
// and the queries it leaves out, the signer's place, the signing scheme, constant calls without
// code, and the two waits with their deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bind/bind.hpp"
#include "eth/hex.hpp"
#include "support/anvil.hpp"
#include "support/binding.hpp"
#include "wallet/binding.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using testsupport::devAddress;
using testsupport::devOpts;
using testsupport::dialNode;
using testsupport::kOrl;
using testsupport::RecordingBackend;
using Calls = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

class FacilityTest : public testsupport::AnvilSuite {
protected:
  void SetUp() override {
    client = dialNode(node());
    rec = std::make_shared<RecordingBackend>(client);
  }

  bind::TransactOpts optsFor(std::size_t account) const { return devOpts(node(), account); }

  // A wallet of accounts 0, 1 and 2 needing two confirmations, bound over the recording backend.
  std::shared_ptr<TallyvaneWithDailyLimit> deployWallet() {
    auto d = DeployTallyvaneWithDailyLimit(
        optsFor(0), client, {devAddress(node(), 0), devAddress(node(), 1), devAddress(node(), 2)}, 2, kOrl);
    EXPECT_TRUE(d.has_value()) << d.error().message();
    bind::RpcBackend backend(client);
    auto deployed = bind::WaitDeployed(eth::Context(), backend, d->tx);
    EXPECT_TRUE(deployed.has_value()) << deployed.error().message();
    auto wallet = NewTallyvaneWithDailyLimit(d->address, std::shared_ptr<bind::ContractBackend>(rec));
    EXPECT_TRUE(wallet.has_value());
    rec->clear();
    return *wallet;
  }

  eth::Receipt mined(const eth::LegacyTx& tx) {
    bind::RpcBackend backend(client);
    auto receipt = bind::WaitMined(eth::Context().withTimeout(30s), backend, tx);
    EXPECT_TRUE(receipt.has_value()) << receipt.error().message();
    return receipt ? *receipt : eth::Receipt{};
  }

  std::uint64_t pendingNonce(std::size_t account) {
    auto n = client->pendingNonceAt(eth::Context(), devAddress(node(), account));
    EXPECT_TRUE(n.has_value());
    return n.value_or(0);
  }

  std::shared_ptr<eth::RpcClient> client;
  std::shared_ptr<RecordingBackend> rec;
};

TEST_F(FacilityTest, DeploymentAddressComesFromSenderAndNonce) {
  const std::uint64_t nonce = pendingNonce(0);
  const std::vector<eth::Address> owners = {devAddress(node(), 0), devAddress(node(), 1)};
  auto d = DeployTallyvaneWithDailyLimit(optsFor(0), std::shared_ptr<bind::ContractBackend>(rec), owners, 1, 0);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  // A creation asks for no code before its gas estimate.
  EXPECT_EQ(rec->calls, (Calls{"pendingNonceAt", "suggestGasPrice", "estimateGas", "sendTransaction"}));
  EXPECT_FALSE(d->tx.to.has_value());
  EXPECT_EQ(d->tx.nonce, nonce);
  EXPECT_EQ(d->address, eth::contractAddress(devAddress(node(), 0), nonce));

  auto cast = testsupport::runProcess({testsupport::npmTool("cast").string(), "compute-address", "--nonce",
                                       std::to_string(nonce), devAddress(node(), 0).checksum()});
  ASSERT_EQ(cast.exitCode, 0) << cast.err;
  EXPECT_NE(cast.out.find(d->address.checksum()), std::string::npos) << cast.out;

  rec->clear();
  auto address = bind::WaitDeployed(eth::Context().withTimeout(30s), *rec, d->tx);
  ASSERT_TRUE(address.has_value()) << address.error().message();
  EXPECT_EQ(*address, d->address);
  EXPECT_EQ(rec->calls.back(), "codeAt:latest");

  // The returned binding works on the new address.
  auto got = d->contract->GetOwners(nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, owners);
}

TEST_F(FacilityTest, OptionsThatCarryValuesSkipTheirQueries) {
  auto wallet = deployWallet();
  auto suggested = client->suggestGasPrice(eth::Context());
  ASSERT_TRUE(suggested.has_value());

  struct Case {
    const char* name;
    bool nonce, gasPrice, gasLimit;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {"nothing given",
       false,
       false,
       false,
       {"pendingNonceAt", "suggestGasPrice", "pendingCodeAt", "estimateGas", "sendTransaction"}},
      {"all given", true, true, true, {"sendTransaction"}},
      {"gas limit given", false, false, true, {"pendingNonceAt", "suggestGasPrice", "sendTransaction"}},
      {"nonce given", true, false, false, {"suggestGasPrice", "pendingCodeAt", "estimateGas", "sendTransaction"}},
      {"gas price given", false, true, false, {"pendingNonceAt", "pendingCodeAt", "estimateGas", "sendTransaction"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opts = optsFor(0);
    const std::uint64_t nonce = pendingNonce(0);
    if (c.nonce) opts.nonce = nonce;
    if (c.gasPrice) opts.gasPrice = *suggested + 7;
    if (c.gasLimit) opts.gasLimit = 400000;
    rec->clear();
    auto tx = wallet->SubmitTransaction(opts, devAddress(node(), 7), 1, Bytes{});
    ASSERT_TRUE(tx.has_value()) << tx.error().message();
    EXPECT_EQ(rec->calls, c.calls);
    EXPECT_EQ(tx->nonce, nonce);
    if (c.gasPrice) {
      EXPECT_EQ(tx->gasPrice, *suggested + 7);
    }
    if (c.gasLimit) {
      EXPECT_EQ(tx->gasLimit, 400000u);
    }
    EXPECT_EQ(tx->to, wallet->Contract()->address());
    EXPECT_EQ(mined(*tx).status, 1u);
  }
  auto count = wallet->TransactionCount(nullptr);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, cases.size());
}

TEST_F(FacilityTest, SignerComesLastAndItsErrorStopsEverything) {
  auto wallet = deployWallet();
  const std::uint64_t nonce = pendingNonce(0);

  // A signer that records what it is given and refuses, as the offline build's signer does.
  const Error refusal("no sign transactor");
  std::optional<eth::LegacyTx> seen;
  eth::ChainId seenScheme = U256(1);
  eth::Address seenFrom;
  auto opts = optsFor(0);
  opts.signer = [&](const eth::ChainId& scheme, const eth::Address& from,
                    const eth::LegacyTx& tx) -> Result<eth::LegacyTx> {
    seen = tx;
    seenScheme = scheme;
    seenFrom = from;
    return fail(refusal);
  };
  auto tx = wallet->SubmitTransaction(opts, devAddress(node(), 7), 3, Bytes{'h', 'i'});
  ASSERT_FALSE(tx.has_value());
  EXPECT_TRUE(tx.error() == refusal) << tx.error().message();  // the same error value, unchanged
  EXPECT_EQ(rec->count("sendTransaction"), 0u);
  // The signer saw the complete unsigned transaction that the node's answers filled in.
  ASSERT_TRUE(seen.has_value());
  EXPECT_FALSE(seen->isSigned());
  EXPECT_EQ(seen->nonce, nonce);
  EXPECT_GT(seen->gasLimit, 0u);
  EXPECT_GT(seen->gasPrice, 0);
  EXPECT_EQ(seen->to, wallet->Contract()->address());
  EXPECT_EQ(seen->value, 0);
  EXPECT_EQ(eth::toHex(seen->data), eth::toHex(*wallet->Contract()->packCall(
                                        "submitTransaction", {devAddress(node(), 7), 3, Bytes{'h', 'i'}})));
  EXPECT_EQ(seenFrom, devAddress(node(), 0));
  EXPECT_FALSE(seenScheme.has_value());
  EXPECT_EQ(pendingNonce(0), nonce);  // nothing reached the node

  // No signer at all: the same place, the facility's own message.
  opts.signer = nullptr;
  rec->clear();
  tx = wallet->SubmitTransaction(opts, devAddress(node(), 7), 3, Bytes{'h', 'i'});
  ASSERT_FALSE(tx.has_value());
  EXPECT_TRUE(tx.error() == bind::errNoSigner);
  EXPECT_EQ(tx.error().message(), "no signer to authorize the transaction with");
  EXPECT_EQ(rec->calls, (Calls{"pendingNonceAt", "suggestGasPrice", "pendingCodeAt", "estimateGas"}));
}

TEST_F(FacilityTest, SigningNetworkIdChoosesTheScheme) {
  auto wallet = deployWallet();
  const U256 chainId = node().chainId();
  struct Case {
    const char* name;
    std::optional<U256> networkId;
    U256 vLow;
  };
  const std::vector<Case> cases = {
      {"unset: pre-EIP-155", std::nullopt, 27},
      {"set: EIP-155", chainId, chainId * 2 + 35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bind::TransactOpts opts = optsFor(1);
    opts.chainId = c.networkId;
    auto tx = wallet->SubmitTransaction(opts, devAddress(node(), 7), 0, Bytes{});
    ASSERT_TRUE(tx.has_value()) << tx.error().message();
    EXPECT_TRUE(tx->v == c.vLow || tx->v == c.vLow + 1) << tx->v;
    EXPECT_EQ(*eth::recoverSender(*tx), devAddress(node(), 1));
    EXPECT_EQ(mined(*tx).status, 1u);
    // The node holds the transaction with the same v.
    auto held = node().rpc("eth_getTransactionByHash", {eth::toHex0x(tx->hash())});
    EXPECT_EQ(*eth::parseQuantity(held["v"]), tx->v);
  }
}

TEST_F(FacilityTest, NoContractCodeAtTheAddress) {
  const auto empty = *eth::parseAddress("0x00000000000000000000000000000000000dead1");
  auto wallet = NewTallyvaneWithDailyLimit(empty, std::shared_ptr<bind::ContractBackend>(rec));
  ASSERT_TRUE(wallet.has_value());
  EXPECT_TRUE(rec->calls.empty());  // making the binding contacts no node

  auto required = (*wallet)->Required(nullptr);
  ASSERT_FALSE(required.has_value());
  EXPECT_TRUE(required.error() == bind::errNoCode);
  EXPECT_EQ(required.error().message(), "no contract code at given address");
  EXPECT_EQ(rec->calls, (Calls{"callContract:latest", "codeAt:latest"}));
  EXPECT_FALSE((*wallet)->Transactions(nullptr, 0).has_value());

  // Against the pending state the code is looked up there too.
  rec->clear();
  bind::CallOpts pending;
  pending.pending = true;
  EXPECT_TRUE((*wallet)->IsOwner(&pending, devAddress(node(), 0)).error() == bind::errNoCode);
  EXPECT_EQ(rec->calls, (Calls{"callContract:pending", "codeAt:pending"}));
  rec->pendingState = false;
  rec->clear();
  auto noPending = (*wallet)->IsOwner(&pending, devAddress(node(), 0));
  EXPECT_EQ(noPending.error().message(), "backend does not support pending state");
  EXPECT_TRUE(rec->calls.empty());
  rec->pendingState = true;

  // A transaction without a gas limit stops before the estimate.
  rec->clear();
  auto tx = (*wallet)->SubmitTransaction(optsFor(0), devAddress(node(), 7), 0, Bytes{});
  ASSERT_FALSE(tx.has_value());
  EXPECT_TRUE(tx.error() == bind::errNoCode);
  EXPECT_EQ(rec->calls, (Calls{"pendingNonceAt", "suggestGasPrice", "pendingCodeAt"}));
}

TEST_F(FacilityTest, NodeFailuresNameTheFailedStep) {
  auto wallet = deployWallet();
  const Error boom("boom from the node");
  struct Case {
    std::string request;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"pendingNonceAt", "failed to retrieve account nonce: boom from the node"},
      {"suggestGasPrice", "failed to suggest gas price: boom from the node"},
      {"pendingCodeAt", "boom from the node"},
      {"estimateGas", "failed to estimate gas needed: boom from the node"},
      {"sendTransaction", "boom from the node"},
  };
  for (const auto& c : cases) {
    rec->faults = {{c.request, boom}};
    rec->clear();
    auto tx = wallet->SubmitTransaction(optsFor(1), devAddress(node(), 7), 0, Bytes{});
    ASSERT_FALSE(tx.has_value()) << c.request;
    EXPECT_EQ(tx.error().message(), c.message);
    EXPECT_EQ(rec->calls.back(), c.request);  // nothing after the failed step
  }
  rec->faults.clear();

  // The contract refuses: a non-owner's submission fails at the node's gas estimate.
  rec->clear();
  auto refused = wallet->SubmitTransaction(optsFor(5), devAddress(node(), 7), 0, Bytes{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("failed to estimate gas needed: ")) << refused.error().message();
  EXPECT_EQ(rec->count("sendTransaction"), 0u);

  // A constant call's node error comes back unchanged, with no code lookup.
  rec->faults = {{"callContract:latest", boom}};
  rec->clear();
  auto r = wallet->Required(nullptr);
  EXPECT_TRUE(r.error() == boom);
  EXPECT_EQ(rec->calls, (Calls{"callContract:latest"}));
}

// The waits on a backend whose answers the test controls (no node).
TEST(WaitMined, AsksAtOnceThenOnABackOff) {
  // Questions at 0, 50, 150, 350, 750 and 1550 ms, then once a second.
  eth::LegacyTx tx;
  {
    RecordingBackend fake;
    fake.receiptAtQuery = 3;
    fake.receipt.status = 1;
    const auto start = Clock::now();
    auto r = bind::WaitMined(eth::Context(), fake, tx);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(fake.count("transactionReceipt"), 3u);
    EXPECT_GE(took, 140ms);
    EXPECT_LT(took, 1000ms);
  }
  {
    // Never mined: the deadline ends the wait with the context's error.
    RecordingBackend fake;
    const auto start = Clock::now();
    auto r = bind::WaitMined(eth::Context().withTimeout(2500ms), fake, tx);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error() == eth::errDeadlineExceeded);
    EXPECT_EQ(fake.count("transactionReceipt"), 6u);
    EXPECT_GE(took, 2400ms);
    EXPECT_LT(took, 3400ms);
  }
  {
    // Failed queries are passed over, not reported.
    RecordingBackend fake;
    fake.faults = {{"transactionReceipt", Error("connection refused")}};
    auto r = bind::WaitMined(eth::Context().withTimeout(1500ms), fake, tx);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error() == eth::errDeadlineExceeded);
    EXPECT_EQ(fake.count("transactionReceipt"), 5u);
  }
  {
    // An ended context still gets one query.
    RecordingBackend fake;
    auto ctx = eth::Context().withCancel();
    ctx.cancel();
    auto r = bind::WaitMined(ctx, fake, tx);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error() == eth::errContextCanceled);
    EXPECT_EQ(fake.count("transactionReceipt"), 1u);
  }
}

TEST(WaitDeployed, RefusesWhatIsNoDeployment) {
  eth::LegacyTx call;
  call.to = eth::Address{};
  RecordingBackend fake;
  auto r = bind::WaitDeployed(eth::Context(), fake, call);
  EXPECT_EQ(r.error().message(), "tx is not contract creation");
  EXPECT_TRUE(fake.calls.empty());

  eth::LegacyTx creation;
  fake.receiptAtQuery = 1;
  fake.receipt.contractAddress.reset();
  r = bind::WaitDeployed(eth::Context(), fake, creation);
  EXPECT_TRUE(r.error() == bind::errZeroAddress);

  fake.receipt.contractAddress = *eth::parseAddress("0x00000000000000000000000000000000000dead1");
  fake.code.clear();
  r = bind::WaitDeployed(eth::Context(), fake, creation);
  EXPECT_TRUE(r.error() == bind::errNoCodeAfterDeploy);
  EXPECT_EQ(r.error().message(), "no contract code after deployment");

  fake.code = {0x60, 0x00};
  r = bind::WaitDeployed(eth::Context(), fake, creation);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, *fake.receipt.contractAddress);
}

// A node that does not mine on its own: the deadline bounds the wait; a deployment whose
// constructor refuses its arguments is mined but leaves no code.
TEST(WaitOnNode, DeadlineAndFailedConstructor) {
  testsupport::AnvilNode anvil({.extraArgs = {"--no-mining"}});
  auto client = dialNode(anvil);
  auto backend = bind::NewRpcBackend(client);
  bind::TransactOpts opts = devOpts(anvil, 0);
  opts.gasLimit = 3000000;  // the estimate would refuse the constructor's arguments
  // A requirement of 0 is not valid: the constructor refuses.
  auto d = DeployTallyvaneWithDailyLimit(opts, std::shared_ptr<bind::ContractBackend>(backend), {devAddress(anvil, 0)},
                                         0, 0);
  ASSERT_TRUE(d.has_value()) << d.error().message();

  const auto start = Clock::now();
  auto r = bind::WaitDeployed(eth::Context().withTimeout(1500ms), *backend, d->tx);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error() == eth::errDeadlineExceeded) << r.error().message();
  EXPECT_LT(Clock::now() - start, 2500ms);

  anvil.mine();
  r = bind::WaitDeployed(eth::Context().withTimeout(10s), *backend, d->tx);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error() == bind::errNoCodeAfterDeploy) << r.error().message();

  // A context already past its deadline bounds the node requests of the transaction too.
  opts.context = eth::Context().withTimeout(0ms);
  auto late = DeployTallyvaneWithDailyLimit(opts, std::shared_ptr<bind::ContractBackend>(backend),
                                            {devAddress(anvil, 0)}, 1, 0);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "failed to retrieve account nonce: context deadline exceeded");
}

}  // namespace
}  // namespace tallyvane
