// The wallet binding's event filters and watchers on a local chain, over WebSocket and IPC: rule
// lists and block ranges, a range without matches, a full log queue closed early, a decoding
// failure that sticks, values that cannot become topics, watches delivering in order, a full sink
// holding the delivery, and cancelling a watch while it is blocked and a second time.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bind/bind.hpp"
#include "bind/events.hpp"
#include "eth/rpc/client.hpp"
#include "support/anvil.hpp"
#include "support/binding.hpp"
#include "wallet/binding.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using testsupport::devAddress;
using testsupport::kOrl;

template <class T>
T ok(Result<T> r) {
  EXPECT_TRUE(r.has_value()) << r.error().message();
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

/// The wallet's interface with the amount of `Deposit` declared indexed: a real Deposit log then
/// has one topic too few and cannot be decoded.
eth::Abi skewedAbi() {
  std::string text(TallyvaneWithDailyLimitABI);
  const std::string from = R"({"indexed":false,"name":"value","type":"uint256"})";
  auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("Deposit's value not found in the interface text");
  text.replace(at, from.size(), R"({"indexed":true,"name":"value","type":"uint256"})");
  return ok(eth::Abi::parse(text));
}

/// A wallet (owners: accounts 0, 1, 2; two confirmations; 1 ORL a day) on a fresh node, driven
/// through the binding over the transport under test.
class EventsTest : public testsupport::AnvilSuite, public ::testing::WithParamInterface<std::string> {
protected:
  void SetUp() override {
    const std::string endpoint = GetParam() == "ws" ? node().wsUrl() : node().ipcPath().string();
    client = ok(eth::RpcClient::dial(endpoint));
    backend = bind::NewRpcBackend(client);
    for (std::size_t i = 0; i < 3; ++i) owner[i] = devAddress(node(), i);
    auto d = ok(DeployTallyvaneWithDailyLimit(opts(0), std::shared_ptr<bind::ContractBackend>(backend),
                                              {owner[0], owner[1], owner[2]}, 2, kOrl));
    deployBlock = ok(bind::WaitMined(eth::Context().withTimeout(30s), *backend, d.tx)).blockNumber;
    address = d.address;
    wallet = d.contract;
  }

  bind::TransactOpts opts(std::size_t account, std::uint64_t value = 0) const {
    bind::TransactOpts o = testsupport::devOpts(node(), account);
    o.chainId = U256(node().chainId());
    if (value != 0) o.value = U256(value);
    return o;
  }

  /// The block the transaction was mined in.
  std::uint64_t mined(const Result<eth::LegacyTx>& tx) {
    auto receipt = ok(bind::WaitMined(eth::Context().withTimeout(30s), *backend, ok(Result<eth::LegacyTx>(tx))));
    EXPECT_EQ(receipt.status, 1u);
    return receipt.blockNumber;
  }
  std::uint64_t deposit(std::size_t account, std::uint64_t wei) {
    return mined(wallet->Contract()->transfer(opts(account, wei)));
  }
  std::uint64_t submit(std::size_t account) {
    return mined(wallet->SubmitTransaction(opts(account), devAddress(node(), 5), BigInt(100), {}));
  }

  std::shared_ptr<eth::RpcClient> client;
  std::shared_ptr<bind::RpcBackend> backend;
  eth::Address owner[3];
  eth::Address address;
  std::uint64_t deployBlock = 0;
  std::shared_ptr<TallyvaneWithDailyLimit> wallet;
};

/// With a history: deposits of 1000, 1001, 1002 WEI from accounts 0, 1, 2; transaction 0 submitted
/// by 0; transaction 1 submitted by 1.
class EventFilterTest : public EventsTest {
protected:
  void SetUp() override {
    EventsTest::SetUp();
    if (HasFatalFailure()) return;
    for (std::size_t i = 0; i < 3; ++i) block["deposit" + std::to_string(i)] = deposit(i, 1000 + i);
    // 5 ORL from account 9, for the payment that transaction 0 makes.
    node().sendTransaction(node().accounts()[9].address, address.lowerHex(), "0x4563918244f40000");
    SCOPED_TRACE("submit0");
    block["submit0"] = submit(0);
    SCOPED_TRACE("submit1");
    block["submit1"] = submit(1);
  }

  using Pairs = std::vector<std::pair<eth::Address, BigInt>>;
  Pairs confirmations(const bind::FilterOpts* o, const std::vector<eth::Address>& senders,
                      const std::vector<BigInt>& ids) {
    auto it = ok(wallet->FilterConfirmation(o, senders, ids));
    Pairs out;
    while (it->Next()) out.emplace_back(it->Event->Sender, it->Event->TransactionId);
    EXPECT_FALSE(it->Error().has_value());
    EXPECT_TRUE(it->Close().has_value());
    return out;
  }

  std::map<std::string, std::uint64_t> block;
};

TEST_P(EventFilterTest, RuleListsAndBlockRanges) {
  const auto& [a0, a1, a2] = owner;
  struct Case {
    std::vector<eth::Address> senders;
    std::vector<BigInt> ids;
    Pairs want;
  };
  const std::vector<Case> cases = {
      {{}, {}, {{a0, 0}, {a1, 1}}},     {{a1}, {}, {{a1, 1}}}, {{a0, a1}, {1}, {{a1, 1}}},
      {{}, {0, 1}, {{a0, 0}, {a1, 1}}}, {{a2}, {}, {}},        {{a0, a2}, {1}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(confirmations(nullptr, c.senders, c.ids), c.want)
        << c.senders.size() << " senders, " << c.ids.size() << " ids";
  }

  bind::FilterOpts only;
  only.start = block["submit0"];
  only.end = block["submit0"];
  EXPECT_EQ(confirmations(&only, {}, {}), (Pairs{{a0, 0}}));
  bind::FilterOpts later;
  later.start = block["submit1"];
  EXPECT_EQ(confirmations(&later, {}, {}), (Pairs{{a1, 1}}));

  // Deposits: the amount comes from the data, the sender from a topic; the raw log is kept.
  auto deposits = ok(wallet->FilterDeposit(nullptr, {a0, a2}));
  std::vector<std::pair<eth::Address, BigInt>> got;
  while (deposits->Next()) {
    const auto& ev = *deposits->Event;
    got.emplace_back(ev.Sender, ev.Value);
    EXPECT_EQ(ev.Raw.address, address);
    EXPECT_EQ(ev.Raw.topics.at(0), wallet->Contract()->abi().event("Deposit")->topic());
    EXPECT_FALSE(ev.Raw.removed);
  }
  EXPECT_EQ(got, (Pairs{{a0, 1000}, {a2, 1002}}));
  EXPECT_FALSE(deposits->Error().has_value());

  // The other events, each with all values accepted.
  auto ids = [](auto it) {
    std::vector<BigInt> out;
    while (it->Next()) out.push_back(it->Event->TransactionId);
    EXPECT_FALSE(it->Error().has_value());
    return out;
  };
  EXPECT_EQ(ids(ok(wallet->FilterSubmission(nullptr, {}))), (std::vector<BigInt>{0, 1}));
  EXPECT_EQ(ids(ok(wallet->FilterSubmission(nullptr, {1, 7}))), (std::vector<BigInt>{1}));
  // Payments under the daily limit run at once on submission.
  EXPECT_EQ(ids(ok(wallet->FilterExecution(nullptr, {}))), (std::vector<BigInt>{0, 1}));
  // The same operations on the wallet handle the commands use.
  const SimpleRegistry registry(*wallet);
  EXPECT_EQ(ids(ok(registry.FilterSubmission(nullptr, {0}))), (std::vector<BigInt>{0}));
  EXPECT_EQ(ids(ok(wallet->FilterExecutionFailure(nullptr, {}))), (std::vector<BigInt>{}));
  EXPECT_FALSE(ok(wallet->FilterRevocation(nullptr, {a1}, {}))->Next());
  // Events without indexed parameters take no rule lists; none happened here.
  EXPECT_FALSE(ok(wallet->FilterDailyLimitChange(nullptr))->Next());
  EXPECT_FALSE(ok(wallet->FilterRequirementChange(nullptr))->Next());
}

TEST_P(EventFilterTest, RangeWithoutMatchesAndCloseTwice) {
  bind::FilterOpts before;
  before.end = deployBlock - 1;
  auto it = ok(wallet->FilterConfirmation(&before, {}, {}));
  EXPECT_FALSE(it->Next());
  EXPECT_FALSE(it->Error().has_value());
  EXPECT_FALSE(it->Next());
  EXPECT_TRUE(it->Close().has_value());
  EXPECT_TRUE(it->Close().has_value());
  EXPECT_FALSE(it->Next());
  EXPECT_FALSE(it->Error().has_value());
}

TEST_P(EventFilterTest, DecodingFailureSticks) {
  auto skewed = std::make_shared<bind::BoundContract>(skewedAbi(), address, backend, backend, backend);
  TallyvaneWithDailyLimitFilterer filterer(skewed);
  auto it = ok(filterer.FilterDeposit(nullptr, {}));
  EXPECT_FALSE(it->Next());
  ASSERT_TRUE(it->Error().has_value());
  const Error first = *it->Error();
  EXPECT_NE(first.message().find("topics"), std::string::npos) << first.message();
  EXPECT_FALSE(it->Next());  // two more deposits are still queued
  EXPECT_FALSE(it->Next());
  EXPECT_EQ(it->Error(), first);
  EXPECT_TRUE(it->Close().has_value());
}

TEST_P(EventFilterTest, ValuesThatCannotBecomeTopics) {
  auto list = bind::FilterLogs(wallet->Contract(), nullptr, "Confirmation", {{eth::AbiValue(eth::AbiList{})}});
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message(), "unsupported indexed type: list");
  // An ID outside uint256 is refused rather than wrapped around.
  EXPECT_FALSE(wallet->FilterSubmission(nullptr, {BigInt(-1)}).has_value());
  EXPECT_FALSE(wallet->FilterSubmission(nullptr, {BigInt(1) << 256}).has_value());
}

// More logs than the queue holds: the feeding worker waits for room; closing it early ends the
// iteration after what was already queued, without an error.
TEST_P(EventsTest, FullLogQueueClosedEarly) {
  node().rpc("evm_setAutomine", nlohmann::json::array({false}));
  const std::size_t total = bind::kEventQueueLength + 22;
  for (std::size_t i = 0; i < total; ++i) {
    nlohmann::json tx = {{"from", node().accounts()[9].address},
                         {"to", address.lowerHex()},
                         {"value", eth::toQuantity(static_cast<std::uint64_t>(i + 1))}};
    node().rpc("eth_sendTransaction", nlohmann::json::array({tx}));
  }
  node().mine();
  node().rpc("evm_setAutomine", nlohmann::json::array({true}));

  auto all = ok(wallet->FilterDeposit(nullptr, {}));
  std::size_t n = 0;
  while (all->Next()) {
    EXPECT_EQ(all->Event->Value, BigInt(++n)) << "order";
  }
  EXPECT_EQ(n, total);

  auto it = ok(wallet->FilterDeposit(nullptr, {}));
  ASSERT_TRUE(it->Next());
  for (int i = 0; i < 500 && it->logs->size() < bind::kEventQueueLength; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(it->logs->size(), bind::kEventQueueLength);
  EXPECT_TRUE(it->Close().has_value());
  std::size_t after = 0;
  while (it->Next()) ++after;
  EXPECT_LE(after, bind::kEventQueueLength + 1);
  EXPECT_FALSE(it->Error().has_value());
  EXPECT_TRUE(it->sub->Done());
}

TEST_P(EventsTest, WatchesDeliverInOrder) {
  auto submissions = bind::MakeSink<TallyvaneWithDailyLimitSubmission>(16);
  auto second = bind::MakeSink<TallyvaneWithDailyLimitSubmission>(16);
  auto confirmations = bind::MakeSink<TallyvaneWithDailyLimitConfirmation>(16);
  auto subAll = ok(wallet->WatchSubmission(nullptr, submissions, {}));
  auto subOne = ok(wallet->WatchSubmission(nullptr, second, {1}));
  auto subConf = ok(wallet->WatchConfirmation(nullptr, confirmations, {owner[0]}, {}));

  std::vector<std::uint64_t> blocks;
  for (int i = 0; i < 3; ++i) blocks.push_back(submit(0));
  (void)submit(1);  // confirmed by account 1: not accepted by the confirmation watch

  for (int i = 0; i < 4; ++i) {
    auto rec = submissions->popFor(10s);
    ASSERT_TRUE(rec.has_value()) << i;
    EXPECT_EQ((*rec)->TransactionId, i);
    if (i < 3) {
      EXPECT_EQ((*rec)->Raw.blockNumber, blocks[static_cast<std::size_t>(i)]);
    }
  }
  for (int i = 0; i < 3; ++i) {
    auto rec = confirmations->popFor(10s);
    ASSERT_TRUE(rec.has_value()) << i;
    EXPECT_EQ((*rec)->Sender, owner[0]);
    EXPECT_EQ((*rec)->TransactionId, i);
  }
  auto one = second->popFor(10s);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ((*one)->TransactionId, 1);
  EXPECT_FALSE(second->popFor(300ms).has_value());
  EXPECT_FALSE(confirmations->popFor(10ms).has_value());

  for (auto* sub : {&subAll, &subOne, &subConf}) {
    EXPECT_FALSE((*sub)->Done());
    (*sub)->Unsubscribe();
    EXPECT_TRUE((*sub)->Done());
    EXPECT_FALSE((*sub)->Err().has_value());
    (*sub)->Unsubscribe();  // does nothing
  }
}

TEST_P(EventsTest, FullSinkHoldsDeliveryAndCancelWhileBlocked) {
  auto sink = bind::MakeSink<TallyvaneWithDailyLimitDeposit>(1);
  auto sub = ok(wallet->WatchDeposit(nullptr, sink, {}));
  for (std::uint64_t v = 1; v <= 3; ++v) (void)deposit(v - 1, v);

  // One record in the sink; the next ones wait for it to be taken, none is lost or reordered.
  for (int i = 0; i < 100 && sink->size() == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink->size(), 1u);
  for (std::uint64_t v = 1; v <= 3; ++v) {
    auto rec = sink->popFor(10s);
    ASSERT_TRUE(rec.has_value()) << v;
    EXPECT_EQ((*rec)->Value, v);
    EXPECT_EQ((*rec)->Sender, owner[v - 1]);
  }

  // Fill the sink and leave the worker holding the next record, then cancel.
  (void)deposit(0, 4);
  (void)deposit(0, 5);
  for (int i = 0; i < 100 && sink->size() == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  sub->Unsubscribe();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  EXPECT_TRUE(sub->Done());
  EXPECT_FALSE(sub->Err().has_value());
  sub->Unsubscribe();
  EXPECT_TRUE(sub->Done());

  auto rec = sink->popFor(1s);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ((*rec)->Value, 4);
  EXPECT_FALSE(sink->popFor(300ms).has_value()) << "nothing is delivered after the cancel";
}

TEST_P(EventsTest, DecodingFailureEndsTheWatch) {
  auto skewed = std::make_shared<bind::BoundContract>(skewedAbi(), address, backend, backend, backend);
  TallyvaneWithDailyLimitFilterer filterer(skewed);
  auto sink = bind::MakeSink<TallyvaneWithDailyLimitDeposit>(4);
  auto sub = ok(filterer.WatchDeposit(nullptr, sink, {}));
  (void)deposit(0, 7);
  ASSERT_TRUE(sub->Wait(eth::Context().withTimeout(10s)));
  ASSERT_TRUE(sub->Err().has_value());
  EXPECT_NE(sub->Err()->message().find("topics"), std::string::npos) << sub->Err()->message();
  EXPECT_EQ(sink->size(), 0u);
  sub->Unsubscribe();
  sub->Unsubscribe();
}

INSTANTIATE_TEST_SUITE_P(Transports, EventsTest, ::testing::Values("ws", "ipc"));
INSTANTIATE_TEST_SUITE_P(Transports, EventFilterTest, ::testing::Values("ws", "ipc"));

// Watching needs notifications, which plain HTTP does not carry.
TEST(EventsOverHttpTest, WatchFailsWithoutNotifications) {
  testsupport::AnvilNode node;
  auto http = testsupport::dialNode(node);
  auto wallet = ok(NewTallyvaneWithDailyLimit(devAddress(node, 0), http));
  auto sub = wallet->WatchSubmission(nullptr, bind::MakeSink<TallyvaneWithDailyLimitSubmission>(1), {});
  ASSERT_FALSE(sub.has_value());
  EXPECT_EQ(sub.error(), eth::errNotificationsNotSupported);
  EXPECT_EQ(sub.error().message(), "notifications not supported");
  // Filters work over HTTP.
  auto it = ok(wallet->FilterSubmission(nullptr, {}));
  EXPECT_FALSE(it->Next());
  EXPECT_FALSE(it->Error().has_value());
}

}  // namespace
}  // namespace tallyvane
