// The typed binding of the wallet contract: its read-only functions as constant calls, its
// state-changing functions as signed transactions, deployment, and `SimpleRegistry`, the handle on
// the configured wallet that every command uses.
//
//   auto wallet = NewTallyvaneWithDailyLimit(address, client);       // no node contact yet
//   auto count = (*wallet)->GetTransactionCount(nullptr, true, true); // Result<BigInt>
//   auto tx = (*wallet)->ConfirmTransaction(opts, id);                 // Result<eth::LegacyTx>
//
// Read-only operations take call options first (nullptr: latest block, no sender, no
// cancellation), state-changing ones transaction options; integers are WEI amounts, IDs or counts.
// Every error comes unchanged from the interface parser, the binding facility or the node.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "bind/bind.hpp"
#include "bind/events.hpp"
#include "eth/abi/abi.hpp"
#include "eth/address.hpp"
#include "eth/rpc/client.hpp"
#include "eth/transaction.hpp"
#include "wallet/code.hpp"

namespace tallyvane {

/// One wallet transaction as `Transactions` returns it.
struct TallyvaneWithDailyLimitTransactions {
  eth::Address Destination;
  BigInt Value;  ///< WEI
  Bytes Data;    ///< the call data the wallet sends along
  bool Executed = false;

  friend bool operator==(const TallyvaneWithDailyLimitTransactions&,
                         const TallyvaneWithDailyLimitTransactions&) = default;
};

/// The read-only operations.
class TallyvaneWithDailyLimitCaller {
public:
  explicit TallyvaneWithDailyLimitCaller(std::shared_ptr<bind::BoundContract> handle) : contract(std::move(handle)) {}

  [[nodiscard]] Result<BigInt> MAXOWNERCOUNT(const bind::CallOpts* opts) const;
  [[nodiscard]] Result<BigInt> CalcMaxWithdraw(const bind::CallOpts* opts) const;
  [[nodiscard]] Result<bool> Confirmations(const bind::CallOpts* opts, const BigInt& transactionId,
                                           const eth::Address& owner) const;
  [[nodiscard]] Result<BigInt> DailyLimit(const bind::CallOpts* opts) const;
  [[nodiscard]] Result<BigInt> GetConfirmationCount(const bind::CallOpts* opts, const BigInt& transactionId) const;
  [[nodiscard]] Result<std::vector<eth::Address>> GetConfirmations(const bind::CallOpts* opts,
                                                                   const BigInt& transactionId) const;
  [[nodiscard]] Result<std::vector<eth::Address>> GetOwners(const bind::CallOpts* opts) const;
  [[nodiscard]] Result<BigInt> GetTransactionCount(const bind::CallOpts* opts, bool pending, bool executed) const;
  [[nodiscard]] Result<std::vector<BigInt>> GetTransactionIds(const bind::CallOpts* opts, const BigInt& from,
                                                              const BigInt& to, bool pending, bool executed) const;
  [[nodiscard]] Result<bool> IsConfirmed(const bind::CallOpts* opts, const BigInt& transactionId) const;
  [[nodiscard]] Result<bool> IsOwner(const bind::CallOpts* opts, const eth::Address& account) const;
  [[nodiscard]] Result<BigInt> LastDay(const bind::CallOpts* opts) const;
  [[nodiscard]] Result<eth::Address> Owners(const bind::CallOpts* opts, const BigInt& index) const;
  [[nodiscard]] Result<BigInt> Required(const bind::CallOpts* opts) const;
  [[nodiscard]] Result<BigInt> SpentToday(const bind::CallOpts* opts) const;
  [[nodiscard]] Result<BigInt> TransactionCount(const bind::CallOpts* opts) const;
  [[nodiscard]] Result<TallyvaneWithDailyLimitTransactions> Transactions(const bind::CallOpts* opts,
                                                                         const BigInt& transactionId) const;

protected:
  std::shared_ptr<bind::BoundContract> contract;
};

/// The state-changing operations: each returns the signed transaction that was sent.
class TallyvaneWithDailyLimitTransactor {
public:
  explicit TallyvaneWithDailyLimitTransactor(std::shared_ptr<bind::BoundContract> handle)
      : contract(std::move(handle)) {}

  [[nodiscard]] Result<eth::LegacyTx> AddOwner(const bind::TransactOpts& opts, const eth::Address& owner) const;
  [[nodiscard]] Result<eth::LegacyTx> ChangeDailyLimit(const bind::TransactOpts& opts, const BigInt& dailyLimit) const;
  [[nodiscard]] Result<eth::LegacyTx> ChangeRequirement(const bind::TransactOpts& opts, const BigInt& required) const;
  [[nodiscard]] Result<eth::LegacyTx> ConfirmTransaction(const bind::TransactOpts& opts,
                                                         const BigInt& transactionId) const;
  [[nodiscard]] Result<eth::LegacyTx> ExecuteTransaction(const bind::TransactOpts& opts,
                                                         const BigInt& transactionId) const;
  [[nodiscard]] Result<eth::LegacyTx> RemoveOwner(const bind::TransactOpts& opts, const eth::Address& owner) const;
  [[nodiscard]] Result<eth::LegacyTx> ReplaceOwner(const bind::TransactOpts& opts, const eth::Address& owner,
                                                   const eth::Address& newOwner) const;
  [[nodiscard]] Result<eth::LegacyTx> RevokeConfirmation(const bind::TransactOpts& opts,
                                                         const BigInt& transactionId) const;
  [[nodiscard]] Result<eth::LegacyTx> SubmitTransaction(const bind::TransactOpts& opts, const eth::Address& destination,
                                                        const BigInt& value, const Bytes& data) const;

protected:
  std::shared_ptr<bind::BoundContract> contract;
};

// --- Events ---------------------------------------------------------------------------------------
//
// One record per event of the wallet: its parameters in order, then `Raw`, the log it was decoded
// from. `Unpack` fills the parameters from the values `bind::UnpackLog` gives (a parameter the log
// does not carry stays zero).

struct TallyvaneWithDailyLimitDailyLimitChange {
  BigInt DailyLimit;  ///< WEI
  eth::Log Raw;

  [[nodiscard]] static Status Unpack(TallyvaneWithDailyLimitDailyLimitChange& rec,
                                     std::span<const std::optional<eth::AbiValue>> values);
};
using TallyvaneWithDailyLimitDailyLimitChangeIterator = bind::EventIterator<TallyvaneWithDailyLimitDailyLimitChange>;

struct TallyvaneWithDailyLimitConfirmation {
  eth::Address Sender;
  BigInt TransactionId;
  eth::Log Raw;

  [[nodiscard]] static Status Unpack(TallyvaneWithDailyLimitConfirmation& rec,
                                     std::span<const std::optional<eth::AbiValue>> values);
};
using TallyvaneWithDailyLimitConfirmationIterator = bind::EventIterator<TallyvaneWithDailyLimitConfirmation>;

struct TallyvaneWithDailyLimitRevocation {
  eth::Address Sender;
  BigInt TransactionId;
  eth::Log Raw;

  [[nodiscard]] static Status Unpack(TallyvaneWithDailyLimitRevocation& rec,
                                     std::span<const std::optional<eth::AbiValue>> values);
};
using TallyvaneWithDailyLimitRevocationIterator = bind::EventIterator<TallyvaneWithDailyLimitRevocation>;

struct TallyvaneWithDailyLimitSubmission {
  BigInt TransactionId;
  eth::Log Raw;

  [[nodiscard]] static Status Unpack(TallyvaneWithDailyLimitSubmission& rec,
                                     std::span<const std::optional<eth::AbiValue>> values);
};
using TallyvaneWithDailyLimitSubmissionIterator = bind::EventIterator<TallyvaneWithDailyLimitSubmission>;

struct TallyvaneWithDailyLimitExecution {
  BigInt TransactionId;
  eth::Log Raw;

  [[nodiscard]] static Status Unpack(TallyvaneWithDailyLimitExecution& rec,
                                     std::span<const std::optional<eth::AbiValue>> values);
};
using TallyvaneWithDailyLimitExecutionIterator = bind::EventIterator<TallyvaneWithDailyLimitExecution>;

struct TallyvaneWithDailyLimitExecutionFailure {
  BigInt TransactionId;
  eth::Log Raw;

  [[nodiscard]] static Status Unpack(TallyvaneWithDailyLimitExecutionFailure& rec,
                                     std::span<const std::optional<eth::AbiValue>> values);
};
using TallyvaneWithDailyLimitExecutionFailureIterator = bind::EventIterator<TallyvaneWithDailyLimitExecutionFailure>;

struct TallyvaneWithDailyLimitDeposit {
  eth::Address Sender;
  BigInt Value;  ///< WEI
  eth::Log Raw;

  [[nodiscard]] static Status Unpack(TallyvaneWithDailyLimitDeposit& rec,
                                     std::span<const std::optional<eth::AbiValue>> values);
};
using TallyvaneWithDailyLimitDepositIterator = bind::EventIterator<TallyvaneWithDailyLimitDeposit>;

struct TallyvaneWithDailyLimitOwnerAddition {
  eth::Address Owner;
  eth::Log Raw;

  [[nodiscard]] static Status Unpack(TallyvaneWithDailyLimitOwnerAddition& rec,
                                     std::span<const std::optional<eth::AbiValue>> values);
};
using TallyvaneWithDailyLimitOwnerAdditionIterator = bind::EventIterator<TallyvaneWithDailyLimitOwnerAddition>;

struct TallyvaneWithDailyLimitOwnerRemoval {
  eth::Address Owner;
  eth::Log Raw;

  [[nodiscard]] static Status Unpack(TallyvaneWithDailyLimitOwnerRemoval& rec,
                                     std::span<const std::optional<eth::AbiValue>> values);
};
using TallyvaneWithDailyLimitOwnerRemovalIterator = bind::EventIterator<TallyvaneWithDailyLimitOwnerRemoval>;

struct TallyvaneWithDailyLimitRequirementChange {
  BigInt Required;
  eth::Log Raw;

  [[nodiscard]] static Status Unpack(TallyvaneWithDailyLimitRequirementChange& rec,
                                     std::span<const std::optional<eth::AbiValue>> values);
};
using TallyvaneWithDailyLimitRequirementChangeIterator = bind::EventIterator<TallyvaneWithDailyLimitRequirementChange>;
/// The event filters and watchers. A filter returns an iterator over the event's logs in a block
/// range; a watch delivers new logs as records into the caller's sink until it is unsubscribed.
/// The lists after the options are the accepted values of the event's indexed parameters, in
/// order: empty accepts every value, several accept any of them.
class TallyvaneWithDailyLimitFilterer {
public:
  explicit TallyvaneWithDailyLimitFilterer(std::shared_ptr<bind::BoundContract> handle) : contract(std::move(handle)) {}

  [[nodiscard]] Result<std::shared_ptr<TallyvaneWithDailyLimitDailyLimitChangeIterator>> FilterDailyLimitChange(
      const bind::FilterOpts* opts) const;
  [[nodiscard]] Result<std::shared_ptr<bind::Subscription>> WatchDailyLimitChange(
      const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitDailyLimitChange> sink) const;
  [[nodiscard]] Result<std::shared_ptr<TallyvaneWithDailyLimitConfirmationIterator>> FilterConfirmation(
      const bind::FilterOpts* opts, const std::vector<eth::Address>& sender,
      const std::vector<BigInt>& transactionId) const;
  [[nodiscard]] Result<std::shared_ptr<bind::Subscription>> WatchConfirmation(
      const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitConfirmation> sink,
      const std::vector<eth::Address>& sender, const std::vector<BigInt>& transactionId) const;
  [[nodiscard]] Result<std::shared_ptr<TallyvaneWithDailyLimitRevocationIterator>> FilterRevocation(
      const bind::FilterOpts* opts, const std::vector<eth::Address>& sender,
      const std::vector<BigInt>& transactionId) const;
  [[nodiscard]] Result<std::shared_ptr<bind::Subscription>> WatchRevocation(
      const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitRevocation> sink,
      const std::vector<eth::Address>& sender, const std::vector<BigInt>& transactionId) const;
  [[nodiscard]] Result<std::shared_ptr<TallyvaneWithDailyLimitSubmissionIterator>> FilterSubmission(
      const bind::FilterOpts* opts, const std::vector<BigInt>& transactionId) const;
  [[nodiscard]] Result<std::shared_ptr<bind::Subscription>> WatchSubmission(
      const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitSubmission> sink,
      const std::vector<BigInt>& transactionId) const;
  [[nodiscard]] Result<std::shared_ptr<TallyvaneWithDailyLimitExecutionIterator>> FilterExecution(
      const bind::FilterOpts* opts, const std::vector<BigInt>& transactionId) const;
  [[nodiscard]] Result<std::shared_ptr<bind::Subscription>> WatchExecution(
      const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitExecution> sink,
      const std::vector<BigInt>& transactionId) const;
  [[nodiscard]] Result<std::shared_ptr<TallyvaneWithDailyLimitExecutionFailureIterator>> FilterExecutionFailure(
      const bind::FilterOpts* opts, const std::vector<BigInt>& transactionId) const;
  [[nodiscard]] Result<std::shared_ptr<bind::Subscription>> WatchExecutionFailure(
      const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitExecutionFailure> sink,
      const std::vector<BigInt>& transactionId) const;
  [[nodiscard]] Result<std::shared_ptr<TallyvaneWithDailyLimitDepositIterator>> FilterDeposit(
      const bind::FilterOpts* opts, const std::vector<eth::Address>& sender) const;
  [[nodiscard]] Result<std::shared_ptr<bind::Subscription>> WatchDeposit(
      const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitDeposit> sink,
      const std::vector<eth::Address>& sender) const;
  [[nodiscard]] Result<std::shared_ptr<TallyvaneWithDailyLimitOwnerAdditionIterator>> FilterOwnerAddition(
      const bind::FilterOpts* opts, const std::vector<eth::Address>& owner) const;
  [[nodiscard]] Result<std::shared_ptr<bind::Subscription>> WatchOwnerAddition(
      const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitOwnerAddition> sink,
      const std::vector<eth::Address>& owner) const;
  [[nodiscard]] Result<std::shared_ptr<TallyvaneWithDailyLimitOwnerRemovalIterator>> FilterOwnerRemoval(
      const bind::FilterOpts* opts, const std::vector<eth::Address>& owner) const;
  [[nodiscard]] Result<std::shared_ptr<bind::Subscription>> WatchOwnerRemoval(
      const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitOwnerRemoval> sink,
      const std::vector<eth::Address>& owner) const;
  [[nodiscard]] Result<std::shared_ptr<TallyvaneWithDailyLimitRequirementChangeIterator>> FilterRequirementChange(
      const bind::FilterOpts* opts) const;
  [[nodiscard]] Result<std::shared_ptr<bind::Subscription>> WatchRequirementChange(
      const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitRequirementChange> sink) const;

protected:
  std::shared_ptr<bind::BoundContract> contract;
};

/// The binding of one wallet: the three parts over one shared contract handle.
class TallyvaneWithDailyLimit : public TallyvaneWithDailyLimitCaller,
                                public TallyvaneWithDailyLimitTransactor,
                                public TallyvaneWithDailyLimitFilterer {
public:
  explicit TallyvaneWithDailyLimit(const std::shared_ptr<bind::BoundContract>& handle)
      : TallyvaneWithDailyLimitCaller(handle),
        TallyvaneWithDailyLimitTransactor(handle),
        TallyvaneWithDailyLimitFilterer(handle) {}

  /// The facility's handle (for batches of constant calls, the address, the parsed interface).
  [[nodiscard]] const std::shared_ptr<bind::BoundContract>& Contract() const noexcept {
    return TallyvaneWithDailyLimitCaller::contract;
  }
};

/// The handle on the configured wallet: the binding under the name the commands use. Copies share
/// the same contract handle.
class SimpleRegistry : public TallyvaneWithDailyLimit {
public:
  explicit SimpleRegistry(const TallyvaneWithDailyLimit& binding) : TallyvaneWithDailyLimit(binding) {}
  explicit SimpleRegistry(const std::shared_ptr<TallyvaneWithDailyLimit>& binding)
      : TallyvaneWithDailyLimit(*binding) {}
};

/// Makes a binding on `address` with `backend` in all three roles. Contacts no node: whether a
/// contract exists there shows at the first call. Fails only when the interface text is malformed.
[[nodiscard]] Result<std::shared_ptr<TallyvaneWithDailyLimit>> NewTallyvaneWithDailyLimit(
    const eth::Address& address, const std::shared_ptr<bind::ContractBackend>& backend);
/// The same over a JSON-RPC client.
[[nodiscard]] Result<std::shared_ptr<TallyvaneWithDailyLimit>> NewTallyvaneWithDailyLimit(
    const eth::Address& address, const std::shared_ptr<eth::RpcClient>& client);
/// Parses the interface text and makes the facility's handle on (interface, address, roles).
[[nodiscard]] Result<std::shared_ptr<bind::BoundContract>> bindTallyvaneWithDailyLimit(
    const eth::Address& address, std::shared_ptr<bind::ContractCaller> caller,
    std::shared_ptr<bind::ContractTransactor> transactor, std::shared_ptr<bind::ContractFilterer> filterer);

/// What `DeployTallyvaneWithDailyLimit` yields.
struct TallyvaneWithDailyLimitDeployment {
  eth::Address address;  ///< from the sender and the nonce; known before the creation is mined
  eth::LegacyTx tx;      ///< the signed contract-creating transaction as sent
  std::shared_ptr<TallyvaneWithDailyLimit> contract;
};

/// Deploys a new wallet with (`owners`, `required`, `dailyLimit` in WEI) as constructor arguments.
[[nodiscard]] Result<TallyvaneWithDailyLimitDeployment> DeployTallyvaneWithDailyLimit(
    const bind::TransactOpts& opts, const std::shared_ptr<bind::ContractBackend>& backend,
    const std::vector<eth::Address>& owners, const BigInt& required, const BigInt& dailyLimit);
/// The same over a JSON-RPC client.
[[nodiscard]] Result<TallyvaneWithDailyLimitDeployment> DeployTallyvaneWithDailyLimit(
    const bind::TransactOpts& opts, const std::shared_ptr<eth::RpcClient>& client,
    const std::vector<eth::Address>& owners, const BigInt& required, const BigInt& dailyLimit);

// Decoding of the outputs of the read-only functions, for calls made in a batch
// (`bind::CallBatch` on `Contract()`): each takes the decoded outputs of one call.
[[nodiscard]] Result<BigInt> unpackInteger(const eth::AbiList& outputs);
[[nodiscard]] Result<bool> unpackBool(const eth::AbiList& outputs);
[[nodiscard]] Result<eth::Address> unpackAddress(const eth::AbiList& outputs);
[[nodiscard]] Result<std::vector<eth::Address>> unpackAddresses(const eth::AbiList& outputs);
[[nodiscard]] Result<std::vector<BigInt>> unpackIntegers(const eth::AbiList& outputs);
/// The outputs of `transactions`, mapped by the output names of `abi`'s `transactions` function.
[[nodiscard]] Result<TallyvaneWithDailyLimitTransactions> unpackTransactions(const eth::Abi& abi,
                                                                             const eth::AbiList& outputs);

}  // namespace tallyvane
