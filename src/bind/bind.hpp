// The contract-binding facility: a handle on one deployed contract (its parsed interface, its
// address and a node in the caller, transactor and filterer roles), constant calls, transactions,
// deployment and the two waits. Nothing in it is process-wide: the chain ID a transaction is
// signed for travels in its options, and the limits of a wait with the wait.
//
//   auto backend = bind::NewRpcBackend(client);
//   bind::BoundContract wallet(std::move(abi), address, backend, backend, backend);
//   auto owners = wallet.call(nullptr, "getOwners", {});            // Result<eth::AbiList>
//   bind::TransactOpts opts{.from = me, .signer = eth::keySigner(key)};
//   auto tx = wallet.transact(opts, "confirmTransaction", {id});    // Result<eth::Tx>
//   auto receipt = bind::WaitMined(eth::Context(), *backend, *tx);
//
// Several constant calls can go to the node in one request through `CallBatch`, or by hand with
// `packCall` / `callMsg` and `finishCall`.
//
// Errors: node errors are passed on unchanged; the facility's own messages are the fixed values
// below (recognise them with ==) and the formatted "failed to ...: <node's text>" errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "bind/backend.hpp"
#include "bind/wait_limits.hpp"
#include "eth/abi/abi.hpp"
#include "eth/address.hpp"
#include "eth/rpc/client.hpp"
#include "eth/rpc/context.hpp"
#include "eth/transaction.hpp"

namespace tallyvane::bind {

/// A constant call found no return data and no code at the contract's address, or a transaction
/// to an address without code needed a gas estimate.
inline const Error errNoCode{"no contract code at given address"};
/// A call against the pending state on a backend without one.
inline const Error errNoPendingState{"backend does not support pending state"};
/// Transaction options without a signer.
inline const Error errNoSigner{"no signer to authorize the transaction with"};
/// `WaitDeployed` on a transaction that has a destination.
inline const Error errNotContractCreation{"tx is not contract creation"};
/// A deployment receipt without a contract address.
inline const Error errZeroAddress{"zero address"};
/// No code at the new contract's address after the deployment was mined.
inline const Error errNoCodeAfterDeploy{"no contract code after deployment"};

/// Options of a constant call. Absent options (nullptr) mean: latest block, no sender, no
/// cancellation.
struct CallOpts {
  bool pending = false;              ///< call against the pending state instead of the latest block
  std::optional<eth::Address> from;  ///< the sender the call is made as
  eth::Context context;              ///< bounds the wait for the node (background: no bound)
};

/// Options of a transaction.
struct TransactOpts {
  eth::Address from;                   ///< the sender
  eth::SignerFn signer;                ///< signs for `from`; empty: none
  std::optional<std::uint64_t> nonce;  ///< none: the sender's pending nonce from the node
  std::optional<U256> value;           ///< WEI sent along; none: 0
  /// A legacy gas price; given, the transaction is legacy (type 0). None: the node's suggestion.
  std::optional<U256> gasPrice;
  /// Type 2: the most paid per gas; none: 2 x the latest base fee + the priority fee.
  std::optional<U256> maxFeePerGas;
  /// Type 2: the tip per gas; none: the node's (eth_maxPriorityFeePerGas, else eth_feeHistory).
  std::optional<U256> maxPriorityFeePerGas;
  /// The chain ID the transaction is signed for, under EIP-155; none: the pre-EIP-155 scheme.
  /// `prepare` may set it from the node's answer.
  eth::ChainId chainId;
  /// Make a legacy transaction even where the node reports a base fee. Otherwise a type-2
  /// (EIP-1559) transaction is made whenever the latest block has a base fee, a chain ID is set
  /// for signing and no `gasPrice` is given.
  bool legacy = false;
  std::uint64_t gasLimit = 0;  ///< 0: the node's estimate
  eth::Context context;        ///< bounds every wait for the node (background: no bound)
  /// The highest gas price (legacy) or max fee per gas (type 2) taken from the node's figures; a
  /// higher one is refused before anything is signed. None: no ceiling. A gas price or max fee
  /// given in the options is never checked.
  std::optional<U256> maxGasPrice;
  /// Held from choosing the nonce until the transaction is sent, so that two processes sending
  /// from one account do not take the same nonce; empty: none. Gives a guard that releases the
  /// lock when dropped, or an error that stops the transaction before anything is sent.
  std::function<Result<std::shared_ptr<void>>()> senderLock;
  /// Ask the node, together with the rest, also its chain ID, and the sender's pending nonce and
  /// the latest block even where the options make them needless: for `prepare`.
  bool askNodeFacts = false;
  /// Called with the node's answers asked ahead (see `ContractTransactor::askAhead`; those of a
  /// backend that asks nothing ahead are absent) and the chain ID to sign for (`chainId` at first),
  /// before the nonce, the form, the fees and the gas are chosen: to take the node's chain ID for
  /// signing, or to check what the node says. An error stops the transaction before anything is
  /// signed. Empty: none.
  std::function<Status(const TxFacts&, eth::ChainId& chainId)> prepare;
  /// Constant calls asked together with the node's answers (`TxFacts::calls`, absent where the
  /// backend asks nothing ahead), for `check`.
  std::vector<CallMsg> checkCalls;
  /// Called first once the node's answers are in: what the sender's command checks of the state
  /// it acts on (the outputs of `checkCalls`). An error stops the transaction before anything
  /// else is taken from the answers. Empty: none.
  std::function<Status(const TxFacts&)> check;
  /// Called after `check` and before `prepare`: the signer's own work begun while the node was
  /// asked (deriving the key) is finished here, and its failure is the transaction's, reported
  /// before anything else the node said. Empty: none.
  std::function<Status()> ready;
};

/// The refusal of a suggested gas price above `TransactOpts::maxGasPrice`.
[[nodiscard]] Error gasPriceAboveCeiling(const U256& suggested, const U256& ceiling);
/// The refusal of a max fee per gas made from the node's figures (twice the base fee plus the
/// priority fee) above `TransactOpts::maxGasPrice`.
[[nodiscard]] Error maxFeeAboveCeiling(const U256& maxFee, const U256& baseFee, const U256& tip, const U256& ceiling);
/// Options with a type-2 fee (max fee or priority fee) and a legacy gas price or `legacy`.
inline const Error errFeesOfBothForms{
    "a max fee or priority fee is for a type-2 transaction, not with a gas price or a legacy transaction"};
/// Options with a type-2 fee where the node reports no base fee.
inline const Error errNoBaseFee{
    "the node reports no base fee, so the transaction is legacy: give a gas price instead of a max fee or "
    "priority fee"};

/// The handle on one contract: parsed interface, address and node roles. Immutable once made;
/// share it.
class BoundContract {
public:
  BoundContract(eth::Abi abi, const eth::Address& address, std::shared_ptr<ContractCaller> caller,
                std::shared_ptr<ContractTransactor> transactor, std::shared_ptr<ContractFilterer> filterer);

  [[nodiscard]] const eth::Abi& abi() const noexcept { return abi_; }
  [[nodiscard]] const eth::Address& address() const noexcept { return address_; }
  [[nodiscard]] const std::shared_ptr<ContractCaller>& caller() const noexcept { return caller_; }
  [[nodiscard]] const std::shared_ptr<ContractTransactor>& transactor() const noexcept { return transactor_; }
  [[nodiscard]] const std::shared_ptr<ContractFilterer>& filterer() const noexcept { return filterer_; }

  // --- Constant calls -------------------------------------------------------------------------

  /// Calls read-only function `method` with `args` and decodes its outputs:
  /// encode (encoder error unchanged); eth_call at the latest block, or the pending state when the
  /// options ask (errNoPendingState without one); when the node returns no bytes, look up the code
  /// at the address in the same block and fail with errNoCode when there is none; decode (decoder
  /// error unchanged).
  [[nodiscard]] Result<eth::AbiList> call(const CallOpts* opts, std::string_view method,
                                          const eth::AbiList& args) const;

  /// The call data of `method` with `args` (selector and encoded arguments).
  [[nodiscard]] Result<Bytes> packCall(std::string_view method, const eth::AbiList& args) const;
  /// The eth_call message for call data made by `packCall`, with the options' sender.
  [[nodiscard]] CallMsg callMsg(const CallOpts* opts, Bytes data) const;
  /// The block selector the options ask for: eth::kPending or eth::kLatest.
  [[nodiscard]] static std::string callBlock(const CallOpts* opts);
  /// The second half of `call` for a node answer obtained elsewhere (for example in a batch): a
  /// node error is returned unchanged; empty output triggers the code check; then the output is
  /// decoded by `method`'s outputs.
  [[nodiscard]] Result<eth::AbiList> finishCall(const CallOpts* opts, std::string_view method,
                                                const Result<Bytes>& output) const;

  // --- Transactions ---------------------------------------------------------------------------

  /// Sends a call of state-changing function `method` to the contract as a signed transaction and
  /// returns the transaction as sent. What the node is to say (the chain ID with `askNodeFacts`,
  /// the nonce, the latest block, the fee suggestions, the code and the gas estimate) is asked
  /// ahead in one go where the backend can (`askAhead`) and taken from there; the options'
  /// `prepare` sees those answers first. Then, in this order: encode (error unchanged); value
  /// (options' or 0); nonce (options' or pending nonce: "failed to retrieve account nonce: %v");
  /// the form and fees: type 2 when the latest block has a base fee ("failed to get the latest
  /// base fee: %v"), no gas price is given, `legacy` is false and a chain ID is set, with
  /// the priority fee (options' or suggestion: "failed to suggest priority fee: %v") and the max fee
  /// (options' or 2 x base fee + priority fee, then checked against `maxGasPrice`); otherwise
  /// legacy with the gas price (options' or suggestion: "failed to suggest gas price: %v", then
  /// checked against `maxGasPrice`); gas limit (options'
  /// when not 0, else code must exist at the address in the pending state (errNoCode) and the
  /// node estimates: "failed to estimate gas needed: %v"); build; errNoSigner without a signer;
  /// sign under the chain ID's scheme (signer error unchanged, nothing sent); send
  /// (node error unchanged).
  [[nodiscard]] Result<eth::Tx> transact(const TransactOpts& opts, std::string_view method,
                                         const eth::AbiList& args) const;
  /// The same with ready call data.
  [[nodiscard]] Result<eth::Tx> rawTransact(const TransactOpts& opts, Bytes data) const;
  /// A plain payment to the contract (no data), for its fallback.
  [[nodiscard]] Result<eth::Tx> transfer(const TransactOpts& opts) const;

private:
  eth::Abi abi_;
  eth::Address address_;
  std::shared_ptr<ContractCaller> caller_;
  std::shared_ptr<ContractTransactor> transactor_;
  std::shared_ptr<ContractFilterer> filterer_;
};

/// Makes, signs and sends a transaction as `transact` does, to `to` or, without a destination, as
/// a contract creation (then no code check before the estimate).
[[nodiscard]] Result<eth::Tx> SendTransaction(ContractTransactor& transactor, const TransactOpts& opts,
                                              const std::optional<eth::Address>& to, Bytes data);

/// Several constant calls of one contract, sent to the node together (one request where the
/// backend batches) and decoded one by one, each with its own result or error.
///
///   bind::CallBatch batch(wallet);
///   auto owners = batch.add("getOwners", {});
///   auto required = batch.add("required", {});
///   batch.run();
///   auto r = batch.result(required);   // Result<eth::AbiList>
class CallBatch {
public:
  explicit CallBatch(const BoundContract& contract, const CallOpts* opts = nullptr);

  /// Adds a call and returns its index. An encoding error becomes that call's result.
  std::size_t add(std::string_view method, const eth::AbiList& args);
  /// Sends the calls added since the last run.
  void run();
  /// The calls added since the last run, as messages to ask elsewhere (with a transaction's
  /// questions); `take` then takes their outputs, in the same order, in place of `run`.
  [[nodiscard]] std::vector<CallMsg> messages();
  void take(std::vector<Result<Bytes>> outputs);
  /// The decoded outputs of call `index` (or its error); errNoCode as `call` gives it. Before
  /// `run` the result is an error.
  [[nodiscard]] Result<eth::AbiList> result(std::size_t index) const;
  [[nodiscard]] std::size_t size() const noexcept { return calls_.size(); }

private:
  struct Entry {
    std::string method;
    Result<Bytes> data;
    std::optional<Result<Bytes>> output;
  };
  const BoundContract& contract_;
  std::optional<CallOpts> opts_;
  std::vector<Entry> calls_;
  std::size_t sent_ = 0;
  std::vector<std::size_t> asked_;  ///< the entries of the messages last given out
};

/// What a deployment yields: the new contract's address (from the sender and the transaction's
/// nonce, known before the transaction is mined), the sent transaction and a handle on the address.
struct Deployment {
  eth::Address address;
  eth::Tx tx;
  std::shared_ptr<BoundContract> contract;
};

/// Deploys a contract: the constructor's arguments are encoded by `abi` and appended to
/// `bytecode`, and the result is sent as a contract-creating transaction (steps of `transact`).
[[nodiscard]] Result<Deployment> DeployContract(const TransactOpts& opts, const eth::Abi& abi, ByteView bytecode,
                                                const std::shared_ptr<ContractBackend>& backend,
                                                const eth::AbiList& args);

/// Waits until `tx` is mined and returns its receipt. Asks the node at once and then once a second
/// (a slow answer is followed at once by the next question). A missing receipt is asked again; so
/// is a failed query, until queries have failed for `WaitLimits::unreachable` in a row. The wait
/// also ends with an error, naming the hash:
///   - when the node answers with the receipt of another transaction;
///   - when another transaction of the same sender with the same nonce was mined (replaced);
///   - when the node has not known the transaction for `WaitLimits::unknown` in a row (dropped);
///   - with the context's error when the context ends; the context also bounds every query.
[[nodiscard]] Result<eth::Receipt> WaitMined(const eth::Context& ctx, DeployBackend& backend, const eth::Tx& tx,
                                             const WaitLimits& limits = {});
/// The same by transaction hash; the sender and nonce for the replacement check are learned from
/// the node while it knows the transaction.
[[nodiscard]] Result<eth::Receipt> WaitMined(const eth::Context& ctx, DeployBackend& backend, const eth::Hash32& txHash,
                                             const WaitLimits& limits = {});

/// Waits for a contract creation: errNotContractCreation when `tx` has a destination; the error
/// of `WaitMined` unchanged; errZeroAddress when the receipt names no contract; then the code at
/// the new address at the latest block: the node's error, or errNoCodeAfterDeploy when empty.
[[nodiscard]] Result<eth::Address> WaitDeployed(const eth::Context& ctx, DeployBackend& backend, const eth::Tx& tx,
                                                const WaitLimits& limits = {});

}  // namespace tallyvane::bind
