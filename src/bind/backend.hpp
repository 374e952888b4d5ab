// What the contract-binding facility needs of a node, in three roles: the caller (constant calls,
// code lookup), the transactor (nonce, gas price or fees, gas estimate, pending code, sending) and the
// filterer (log queries and log subscriptions), plus what the two waits need (receipts, code).
//
// `RpcBackend` fills every role with one JSON-RPC client; tests can put a recording or failing
// backend in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/address.hpp"
#include "eth/keccak.hpp"
#include "eth/rpc/client.hpp"
#include "eth/rpc/context.hpp"
#include "eth/transaction.hpp"

namespace tallyvane::bind {

using eth::CallMsg;
using eth::Context;

/// Constant calls and code lookups. `block` is a block selector: eth::kLatest, eth::kPending or a
/// number as eth::blockTag makes it.
class ContractCaller {
public:
  virtual ~ContractCaller() = default;

  /// The code at `account` (empty when there is none).
  [[nodiscard]] virtual Result<Bytes> codeAt(const Context& ctx, const eth::Address& account,
                                             const std::string& block) = 0;
  /// eth_call: the bytes the call returned.
  [[nodiscard]] virtual Result<Bytes> callContract(const Context& ctx, const CallMsg& msg,
                                                   const std::string& block) = 0;
  /// Several eth_calls against the same block; results in the order of `msgs`. The default makes
  /// them one at a time; a backend over a node that takes batches sends them as one request.
  [[nodiscard]] virtual std::vector<Result<Bytes>> batchCallContract(const Context& ctx, std::span<const CallMsg> msgs,
                                                                     const std::string& block);
  /// Whether calls and code lookups against the pending state are possible.
  [[nodiscard]] virtual bool supportsPendingState() const { return true; }
};

/// The latest block, as far as a transaction needs it.
struct LatestBlock {
  std::optional<U256> baseFee;            ///< none where blocks have none: transactions are legacy
  std::optional<std::uint64_t> gasLimit;  ///< none when the backend cannot tell
};

/// What a transaction may need from the node, to be asked ahead and together (`askAhead`).
struct TxQuestions {
  eth::Address from;      ///< the sender, for the pending nonce
  bool chainId = false;   ///< eth_chainId
  bool nonce = false;     ///< the sender's pending nonce
  bool block = false;     ///< the latest block (base fee, gas limit)
  bool gasPrice = false;  ///< the gas price suggestion
  bool tip = false;       ///< the priority fee suggestion
  /// The gas estimate of `msg`, and (when it has a destination) the code there in the pending state.
  bool estimate = false;
  CallMsg msg;
  /// Constant calls against the latest block, asked with the rest: what the sender's command
  /// checks before it signs.
  std::vector<CallMsg> calls;
};

/// The node's answers to `TxQuestions`: each one asked ahead is here, its value or its error; one
/// not asked ahead is absent and asked by itself when it is needed.
struct TxFacts {
  std::optional<Result<U256>> chainId;
  std::optional<Result<std::uint64_t>> pendingNonce;
  std::optional<Result<LatestBlock>> latestBlock;
  std::optional<Result<U256>> gasPrice;
  std::optional<Result<U256>> tip;
  std::optional<Result<Bytes>> pendingCode;
  std::optional<Result<std::uint64_t>> gasEstimate;
  /// The outputs of `TxQuestions::calls`, in their order; absent when they were not asked ahead.
  std::optional<std::vector<Result<Bytes>>> calls;
};

/// What making and sending a transaction needs.
class ContractTransactor {
public:
  virtual ~ContractTransactor() = default;

  /// Asks the node, ahead and together, what `questions` lists (one request where the node takes
  /// batches); the answers may be used in place of the single questions below. The default asks
  /// nothing ahead, so that each value is asked by itself when it is needed. A question whose
  /// answer may be given some other way (the priority fee) may be left out of the facts.
  [[nodiscard]] virtual TxFacts askAhead(const Context&, const TxQuestions&) { return {}; }
  /// The node's chain ID (eth_chainId).
  [[nodiscard]] virtual Result<U256> chainID(const Context&) {
    return std::unexpected(Error("chain ID lookup not supported"));
  }
  /// The latest block's base fee and gas limit. The default takes the base fee from
  /// `latestBaseFee` and leaves the gas limit unknown.
  [[nodiscard]] virtual Result<LatestBlock> latestBlock(const Context& ctx);

  /// The code at `account` in the pending state.
  [[nodiscard]] virtual Result<Bytes> pendingCodeAt(const Context& ctx, const eth::Address& account) = 0;
  /// The account's nonce in the pending state (eth_getTransactionCount "pending").
  [[nodiscard]] virtual Result<std::uint64_t> pendingNonceAt(const Context& ctx, const eth::Address& account) = 0;
  /// The node's gas price suggestion (eth_gasPrice).
  [[nodiscard]] virtual Result<U256> suggestGasPrice(const Context& ctx) = 0;
  /// The node's gas estimate for a message (eth_estimateGas).
  [[nodiscard]] virtual Result<std::uint64_t> estimateGas(const Context& ctx, const CallMsg& msg) = 0;
  /// The latest block's base fee; no value where blocks have none, and then transactions are
  /// legacy. The default (a backend that cannot tell) has none.
  [[nodiscard]] virtual Result<std::optional<U256>> latestBaseFee(const Context&) { return std::optional<U256>(); }
  /// The node's priority fee per gas suggestion for a type-2 transaction.
  [[nodiscard]] virtual Result<U256> suggestGasTipCap(const Context&) {
    return std::unexpected(Error("priority fee suggestion not supported"));
  }
  /// Sends a signed transaction (eth_sendRawTransaction).
  [[nodiscard]] virtual Status sendTransaction(const Context& ctx, const eth::LegacyTx& tx) = 0;
};

/// Log queries and subscriptions, for the event operations.
class ContractFilterer {
public:
  virtual ~ContractFilterer() = default;

  [[nodiscard]] virtual Result<std::vector<eth::Log>> filterLogs(const Context& ctx, const eth::FilterQuery& query) = 0;
  [[nodiscard]] virtual Result<std::shared_ptr<eth::Subscription>> subscribeFilterLogs(
      const Context& ctx, const eth::FilterQuery& query) = 0;
  /// The number of the node's latest block (eth_blockNumber), which a log query's range and a
  /// follower's catching up are measured against. A backend that cannot tell fails.
  [[nodiscard]] virtual Result<std::uint64_t> blockNumber(const Context&) {
    return std::unexpected(Error("block number lookup not supported"));
  }
};

/// All three roles in one.
class ContractBackend : public ContractCaller, public ContractTransactor, public ContractFilterer {};

/// What the node knows of a transaction (eth_getTransactionByHash).
struct TxLookup {
  bool known = false;                  ///< false: the node answered null
  std::optional<eth::Address> from;    ///< the sender, when known
  std::optional<std::uint64_t> nonce;  ///< the nonce, when known
};

/// A receipt asked together with the code at an address (`DeployBackend::receiptWithCode`).
struct ReceiptWithCode {
  std::optional<eth::Receipt> receipt;  ///< none while the node has none
  /// The code at the address at the latest block, asked after the receipt; absent when it was
  /// not asked with it.
  std::optional<Result<Bytes>> code;
};

/// What `WaitMined` and `WaitDeployed` need.
class DeployBackend {
public:
  virtual ~DeployBackend() = default;

  /// The receipt, or no value while the node has none.
  [[nodiscard]] virtual Result<std::optional<eth::Receipt>> transactionReceipt(const Context& ctx,
                                                                               const eth::Hash32& txHash) = 0;
  /// The receipt as `transactionReceipt` gives it and, in the same request, the code at
  /// `account`: what a creation left, learnt with its receipt. The default asks the receipt alone.
  [[nodiscard]] virtual Result<ReceiptWithCode> receiptWithCode(const Context& ctx, const eth::Hash32& txHash,
                                                                const eth::Address& /*account*/) {
    auto receipt = transactionReceipt(ctx, txHash);
    if (!receipt) return std::unexpected(receipt.error());
    return ReceiptWithCode{std::move(*receipt), std::nullopt};
  }
  [[nodiscard]] virtual Result<Bytes> codeAt(const Context& ctx, const eth::Address& account,
                                             const std::string& block) = 0;
  /// Whether the node knows the transaction. A backend that cannot tell fails, and then a wait
  /// never takes the transaction for dropped or replaced.
  [[nodiscard]] virtual Result<TxLookup> transactionByHash(const Context&, const eth::Hash32&) {
    return std::unexpected(Error("transaction lookup not supported"));
  }
  /// The account's nonce at the latest block: the number of its mined transactions.
  [[nodiscard]] virtual Result<std::uint64_t> nonceAt(const Context&, const eth::Address&) {
    return std::unexpected(Error("nonce lookup not supported"));
  }
  /// New blocks as the node announces them (eth_subscribe "newHeads"): a wait looks for the
  /// receipt when one comes. A backend without notifications fails, and the wait polls.
  [[nodiscard]] virtual Result<std::shared_ptr<eth::Subscription>> subscribeNewHeads(const Context&) {
    return std::unexpected(eth::errNotificationsNotSupported);
  }
};

/// Every role over one JSON-RPC client. Node errors pass through with the node's own text.
class RpcBackend final : public ContractBackend, public DeployBackend {
public:
  explicit RpcBackend(std::shared_ptr<eth::RpcClient> client) : client_(std::move(client)) {}

  [[nodiscard]] const std::shared_ptr<eth::RpcClient>& client() const noexcept { return client_; }

  Result<Bytes> codeAt(const Context& ctx, const eth::Address& account, const std::string& block) override;
  Result<Bytes> callContract(const Context& ctx, const CallMsg& msg, const std::string& block) override;
  std::vector<Result<Bytes>> batchCallContract(const Context& ctx, std::span<const CallMsg> msgs,
                                               const std::string& block) override;

  Result<Bytes> pendingCodeAt(const Context& ctx, const eth::Address& account) override;
  Result<std::uint64_t> pendingNonceAt(const Context& ctx, const eth::Address& account) override;
  Result<U256> suggestGasPrice(const Context& ctx) override;
  Result<std::uint64_t> estimateGas(const Context& ctx, const CallMsg& msg) override;
  Result<std::optional<U256>> latestBaseFee(const Context& ctx) override;
  Result<U256> suggestGasTipCap(const Context& ctx) override;
  Status sendTransaction(const Context& ctx, const eth::LegacyTx& tx) override;
  /// One batch request for all the questions asked.
  TxFacts askAhead(const Context& ctx, const TxQuestions& questions) override;
  Result<U256> chainID(const Context& ctx) override;
  Result<LatestBlock> latestBlock(const Context& ctx) override;

  Result<std::vector<eth::Log>> filterLogs(const Context& ctx, const eth::FilterQuery& query) override;
  Result<std::shared_ptr<eth::Subscription>> subscribeFilterLogs(const Context& ctx,
                                                                 const eth::FilterQuery& query) override;
  Result<std::uint64_t> blockNumber(const Context& ctx) override;

  Result<std::optional<eth::Receipt>> transactionReceipt(const Context& ctx, const eth::Hash32& txHash) override;
  /// One batch request.
  Result<ReceiptWithCode> receiptWithCode(const Context& ctx, const eth::Hash32& txHash,
                                          const eth::Address& account) override;
  Result<TxLookup> transactionByHash(const Context& ctx, const eth::Hash32& txHash) override;
  Result<std::uint64_t> nonceAt(const Context& ctx, const eth::Address& account) override;
  /// Over WebSocket and IPC only.
  Result<std::shared_ptr<eth::Subscription>> subscribeNewHeads(const Context& ctx) override;

private:
  std::shared_ptr<eth::RpcClient> client_;
};

/// A backend over `client` (shares the client).
[[nodiscard]] std::shared_ptr<RpcBackend> NewRpcBackend(std::shared_ptr<eth::RpcClient> client);

}  // namespace tallyvane::bind
