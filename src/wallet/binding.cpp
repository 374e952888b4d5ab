// The typed binding of the wallet contract over the binding facility.
#include "wallet/binding.hpp"

#include <cctype>

#include "base/result_chain.hpp"
#include "eth/hex.hpp"

namespace tallyvane {

namespace {

// Joins the kind names of all outputs, so outputs of kinds a and b wanted as an integer read "abi:
// cannot unmarshal (a,b) into integer"; no outputs at all give "()". Returning the bare unexpected
// value, not a Result of one type, lets decoders with different value types return it directly.
std::unexpected<Error> wrongOutput(const char* want, const eth::AbiList& outputs) {
  std::string got;
  // The separator depends on what has been gathered so far: it is left out while the text is
  // empty, so the first kind has no comma before it.
  for (const auto& v : outputs) got += (got.empty() ? "" : ",") + v.kindName();
  return fail(std::string("abi: cannot unmarshal (") + got + ") into " + want);
}

// Decodes a call that must yield exactly one value. The getter returns a pointer to the value held
// inside the output, or null when the output is of another kind, so a wrong count and a wrong kind
// end in the same error. There is no conversion between kinds.
template <class T, class Get>
Result<T> one(const eth::AbiList& outputs, const char* want, Get get) {
  // Has to come before the indexing below: with an empty list outputs[0] would be undefined
  // behaviour.
  if (outputs.size() != 1) return wrongOutput(want, outputs);
  const auto* v = get(outputs[0]);
  if (v == nullptr) return wrongOutput(want, outputs);
  // The pointer leads into the caller's list, so the value is copied out and the result does not
  // depend on how long that list lives.
  return T(*v);
}

// Decodes a call whose single output is itself a list, all of whose elements must be of one kind.
// It is all or nothing: a mismatch at the third element drops the two already gathered and returns
// an error. An empty list is a success and gives an empty vector.
template <class T, class Get>
Result<std::vector<T>> many(const eth::AbiList& outputs, const char* want, Get get) {
  // Counts the outputs of the method, not the elements: a method returning five addresses still
  // has one output here, the list that holds them.
  if (outputs.size() != 1) return wrongOutput(want, outputs);
  const eth::AbiList* list = outputs.front().list();
  if (list == nullptr) return wrongOutput(want, outputs);
  std::vector<T> out;
  out.reserve(list->size());
  for (const eth::AbiValue& e : *list) {
    const auto* v = get(e);
    // The error is built from the outer outputs, so it names the kind of the list as a whole and
    // not the element that did not fit.
    if (v == nullptr) return wrongOutput(want, outputs);
    out.push_back(*v);
  }
  return out;
}

}  // namespace

// --- Decoding -----------------------------------------------------------------------------------

Result<BigInt> unpackInteger(const eth::AbiList& outputs) {
  // Has the shape andThen expects of a next step, a function from the output list to a Result, so
  // the callers below pass it by name. The other single-value and list decoders follow the same
  // pattern and differ in the getter and in the wording of the error.
  return one<BigInt>(outputs, "integer", [](const eth::AbiValue& v) { return v.integer(); });
}

// Only a value for which boolean() gives a pointer is accepted; an integer 0 or 1 is not turned
// into a bool here.
Result<bool> unpackBool(const eth::AbiList& outputs) {
  return one<bool>(outputs, "bool", [](const eth::AbiValue& v) { return v.boolean(); });
}

// The lambda's return type fixes what the template dereferences: a pointer to an address, copied
// into the Result.
Result<eth::Address> unpackAddress(const eth::AbiList& outputs) {
  return one<eth::Address>(outputs, "address", [](const eth::AbiValue& v) { return v.address(); });
}

// The getter runs on the elements, not on the output itself, which is why it is the same lambda as
// for a single address.
Result<std::vector<eth::Address>> unpackAddresses(const eth::AbiList& outputs) {
  return many<eth::Address>(outputs, "address list", [](const eth::AbiValue& v) { return v.address(); });
}

// Keeps the order in which the contract returned the numbers; nothing is sorted and duplicates
// stay.
Result<std::vector<BigInt>> unpackIntegers(const eth::AbiList& outputs) {
  return many<BigInt>(outputs, "integer list", [](const eth::AbiValue& v) { return v.integer(); });
}

// Fills the record by output name instead of position. The decoded values carry no names here, so
// the ABI of the method is looked up for them, and value i is taken to belong to output i of that
// method. Reordering the outputs in the ABI does no harm, while renaming one makes decoding fail.
Result<TallyvaneWithDailyLimitTransactions> unpackTransactions(const eth::Abi& abi, const eth::AbiList& outputs) {
  const eth::AbiMethod* m = abi.method("transactions");
  if (m == nullptr) return fail("method 'transactions' not found");
  // Guards the loop below, which uses one index for both lists. The count is compared with the
  // ABI's own output list, so a shorter or longer answer is refused before any name is read.
  if (outputs.size() != m->outputs.size()) return wrongOutput("transaction record", outputs);
  TallyvaneWithDailyLimitTransactions rec;
  // Each output goes into the field named like it, first letter capitalised.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // A copy, because the first letter is changed next and the ABI is const.
    std::string field = m->outputs[i].name;
    // For example "destination" becomes "Destination". An empty name has no first letter to change
    // and ends in the error below, as it matches no field. The cast to unsigned char is needed
    // because toupper is undefined for negative values, which a plain char may hold.
    if (!field.empty()) field[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(field[0])));
    const eth::AbiValue& v = outputs[i];
    // Set only when name and kind both fit. An unknown name, an empty name and a known name with a
    // value of the wrong kind therefore all reach the same error.
    bool ok = false;
    // The name is tested first and the getter second, so the dereference in the branch is reached
    // only with a non-null pointer. A new field needs a branch of its own here, or its output is
    // refused.
    if (field == "Destination" && v.address() != nullptr) {
      rec.Destination = *v.address();
      ok = true;
    } else if (field == "Value" && v.integer() != nullptr) {
      rec.Value = *v.integer();
      ok = true;
    } else if (field == "Data" && v.bytes() != nullptr) {
      rec.Data = *v.bytes();
      ok = true;
    } else if (field == "Executed" && v.boolean() != nullptr) {
      rec.Executed = *v.boolean();
      ok = true;
    }
    // One output that does not fit fails the whole record; a partly filled one is never returned.
    if (!ok)
      return fail("abi: cannot unmarshal " + v.kindName() + " into field '" + field + "' of the transaction record");
  }
  return rec;
}

// --- Read-only operations -----------------------------------------------------------------------

Result<BigInt> TallyvaneWithDailyLimitCaller::MAXOWNERCOUNT(const bind::CallOpts* opts) const {
  // The pattern of the readers below: call the method by its ABI name with its arguments in order,
  // then hand the outputs to the decoder for its return type. The string is the contract's
  // spelling, underscores included, and differs from the C++ name; a wrong one is not noticed by
  // the compiler.
  return andThen(contract->call(opts, "MAX_OWNER_COUNT", {}), unpackInteger);
}

Result<BigInt> TallyvaneWithDailyLimitCaller::CalcMaxWithdraw(const bind::CallOpts* opts) const {
  return andThen(contract->call(opts, "calcMaxWithdraw", {}), unpackInteger);
}

// Takes the transaction first and the owner second, and the braces pass them on in that order.
// Both turn into ABI values there, so swapping them inside the braces would still compile.
Result<bool> TallyvaneWithDailyLimitCaller::Confirmations(const bind::CallOpts* opts, const BigInt& transactionId,
                                                          const eth::Address& owner) const {
  return andThen(contract->call(opts, "confirmations", {transactionId, owner}), unpackBool);
}

Result<BigInt> TallyvaneWithDailyLimitCaller::DailyLimit(const bind::CallOpts* opts) const {
  return andThen(contract->call(opts, "dailyLimit", {}), unpackInteger);
}

Result<BigInt> TallyvaneWithDailyLimitCaller::GetConfirmationCount(const bind::CallOpts* opts,
                                                                   const BigInt& transactionId) const {
  return andThen(contract->call(opts, "getConfirmationCount", {transactionId}), unpackInteger);
}

// Returns the addresses themselves, unlike GetConfirmationCount, which returns a number; hence the
// list decoder.
Result<std::vector<eth::Address>> TallyvaneWithDailyLimitCaller::GetConfirmations(const bind::CallOpts* opts,
                                                                                  const BigInt& transactionId) const {
  return andThen(contract->call(opts, "getConfirmations", {transactionId}), unpackAddresses);
}

Result<std::vector<eth::Address>> TallyvaneWithDailyLimitCaller::GetOwners(const bind::CallOpts* opts) const {
  return andThen(contract->call(opts, "getOwners", {}), unpackAddresses);
}

// Two adjacent bools: the compiler cannot tell them apart, so callers have to keep to the order
// pending, executed.
Result<BigInt> TallyvaneWithDailyLimitCaller::GetTransactionCount(const bind::CallOpts* opts, bool pending,
                                                                  bool executed) const {
  return andThen(contract->call(opts, "getTransactionCount", {pending, executed}), unpackInteger);
}

// Four arguments, two of them integers and two bools, go through unchanged. No check is made here
// that from lies below to or that either is within the number of transactions.
Result<std::vector<BigInt>> TallyvaneWithDailyLimitCaller::GetTransactionIds(const bind::CallOpts* opts,
                                                                             const BigInt& from, const BigInt& to,
                                                                             bool pending, bool executed) const {
  return andThen(contract->call(opts, "getTransactionIds", {from, to, pending, executed}), unpackIntegers);
}

Result<bool> TallyvaneWithDailyLimitCaller::IsConfirmed(const bind::CallOpts* opts, const BigInt& transactionId) const {
  return andThen(contract->call(opts, "isConfirmed", {transactionId}), unpackBool);
}

// Asks about one address and decodes a bool, so the owner list need not be fetched and searched.
Result<bool> TallyvaneWithDailyLimitCaller::IsOwner(const bind::CallOpts* opts, const eth::Address& account) const {
  return andThen(contract->call(opts, "isOwner", {account}), unpackBool);
}

Result<BigInt> TallyvaneWithDailyLimitCaller::LastDay(const bind::CallOpts* opts) const {
  return andThen(contract->call(opts, "lastDay", {}), unpackInteger);
}

// Reads one entry by its index, without a range check on this side, and decodes a single address;
// GetOwners fetches the whole list in one call.
Result<eth::Address> TallyvaneWithDailyLimitCaller::Owners(const bind::CallOpts* opts, const BigInt& index) const {
  return andThen(contract->call(opts, "owners", {index}), unpackAddress);
}

Result<BigInt> TallyvaneWithDailyLimitCaller::Required(const bind::CallOpts* opts) const {
  return andThen(contract->call(opts, "required", {}), unpackInteger);
}

Result<BigInt> TallyvaneWithDailyLimitCaller::SpentToday(const bind::CallOpts* opts) const {
  return andThen(contract->call(opts, "spentToday", {}), unpackInteger);
}

Result<BigInt> TallyvaneWithDailyLimitCaller::TransactionCount(const bind::CallOpts* opts) const {
  return andThen(contract->call(opts, "transactionCount", {}), unpackInteger);
}

// The one reader with several outputs, so it uses the record decoder and not a single-value one.
Result<TallyvaneWithDailyLimitTransactions> TallyvaneWithDailyLimitCaller::Transactions(
    const bind::CallOpts* opts, const BigInt& transactionId) const {
  // A lambda is needed because unpackTransactions also takes the ABI, from which it learns the
  // output names. Capturing by reference is enough: the decoder has to run before this method can
  // return its Result.
  return andThen(contract->call(opts, "transactions", {transactionId}),
                 [&](const eth::AbiList& outputs) { return unpackTransactions(contract->abi(), outputs); });
}

// --- State-changing operations ------------------------------------------------------------------

Result<eth::LegacyTx> TallyvaneWithDailyLimitTransactor::AddOwner(const bind::TransactOpts& opts,
                                                                  const eth::Address& owner) const {
  // The pattern of the writing methods: method name and arguments go to transact, and its Result
  // is returned untouched, so an error from it reaches the caller as it is. What comes back is the
  // transaction, not a value returned by the contract method, so there is no decoding step.
  return contract->transact(opts, "addOwner", {owner});
}

Result<eth::LegacyTx> TallyvaneWithDailyLimitTransactor::ChangeDailyLimit(const bind::TransactOpts& opts,
                                                                          const BigInt& dailyLimit) const {
  return contract->transact(opts, "changeDailyLimit", {dailyLimit});
}

// The new number is passed on as given; it is not compared with the number of owners here.
Result<eth::LegacyTx> TallyvaneWithDailyLimitTransactor::ChangeRequirement(const bind::TransactOpts& opts,
                                                                           const BigInt& required) const {
  return contract->transact(opts, "changeRequirement", {required});
}

Result<eth::LegacyTx> TallyvaneWithDailyLimitTransactor::ConfirmTransaction(const bind::TransactOpts& opts,
                                                                            const BigInt& transactionId) const {
  return contract->transact(opts, "confirmTransaction", {transactionId});
}

Result<eth::LegacyTx> TallyvaneWithDailyLimitTransactor::ExecuteTransaction(const bind::TransactOpts& opts,
                                                                            const BigInt& transactionId) const {
  return contract->transact(opts, "executeTransaction", {transactionId});
}

Result<eth::LegacyTx> TallyvaneWithDailyLimitTransactor::RemoveOwner(const bind::TransactOpts& opts,
                                                                     const eth::Address& owner) const {
  return contract->transact(opts, "removeOwner", {owner});
}

// Both parameters have the same type, so the order matters: the owner to be replaced comes first,
// the new one second. Swapped addresses would compile.
Result<eth::LegacyTx> TallyvaneWithDailyLimitTransactor::ReplaceOwner(const bind::TransactOpts& opts,
                                                                      const eth::Address& owner,
                                                                      const eth::Address& newOwner) const {
  return contract->transact(opts, "replaceOwner", {owner, newOwner});
}

// Takes the same single argument as ConfirmTransaction and ExecuteTransaction; the method name
// string alone tells the three calls apart.
Result<eth::LegacyTx> TallyvaneWithDailyLimitTransactor::RevokeConfirmation(const bind::TransactOpts& opts,
                                                                            const BigInt& transactionId) const {
  return contract->transact(opts, "revokeConfirmation", {transactionId});
}

// The argument list mixes three kinds, address, integer and bytes, each converted to an ABI value
// in the order destination, value, data.
Result<eth::LegacyTx> TallyvaneWithDailyLimitTransactor::SubmitTransaction(const bind::TransactOpts& opts,
                                                                           const eth::Address& destination,
                                                                           const BigInt& value,
                                                                           const Bytes& data) const {
  return contract->transact(opts, "submitTransaction", {destination, value, data});
}

// --- Construction and deployment ----------------------------------------------------------------

Result<std::shared_ptr<bind::BoundContract>> bindTallyvaneWithDailyLimit(
    const eth::Address& address, std::shared_ptr<bind::ContractCaller> caller,
    std::shared_ptr<bind::ContractTransactor> transactor, std::shared_ptr<bind::ContractFilterer> filterer) {
  // Parsed anew on each call, so the parsed ABI can be moved into the contract and is not shared
  // between handles. A parse error is returned before a contract object exists.
  auto abi = eth::Abi::parse(TallyvaneWithDailyLimitABI);
  if (!abi) return std::unexpected(abi.error());
  return std::make_shared<bind::BoundContract>(std::move(*abi), address, std::move(caller), std::move(transactor),
                                               std::move(filterer));
}

// Binds to an address without making a call to the contract here: success says that the ABI
// parsed, not that a wallet exists at that address.
Result<std::shared_ptr<TallyvaneWithDailyLimit>> NewTallyvaneWithDailyLimit(
    const eth::Address& address, const std::shared_ptr<bind::ContractBackend>& backend) {
  // One backend fills all three roles. The shared pointer converts to each of the three
  // interfaces, and all of them share ownership of the same object, so it lives as long as the
  // contract holds it.
  auto handle = bindTallyvaneWithDailyLimit(address, backend, backend, backend);
  if (!handle) return std::unexpected(handle.error());
  return std::make_shared<TallyvaneWithDailyLimit>(*handle);
}

// For callers that have only an RPC client: wraps it in a backend and continues in the overload
// above.
Result<std::shared_ptr<TallyvaneWithDailyLimit>> NewTallyvaneWithDailyLimit(
    const eth::Address& address, const std::shared_ptr<eth::RpcClient>& client) {
  // Naming the pointer type makes the argument an exact match for the backend overload, whatever
  // pointer type NewRpcBackend returns.
  return NewTallyvaneWithDailyLimit(address, std::shared_ptr<bind::ContractBackend>(bind::NewRpcBackend(client)));
}

// Prepares everything that can fail locally first: the ABI is parsed and the bytecode decoded from
// hex before DeployContract is called, so an error in either means no deployment was attempted.
// The result holds the address, the transaction and a handle ready for use.
Result<TallyvaneWithDailyLimitDeployment> DeployTallyvaneWithDailyLimit(
    const bind::TransactOpts& opts, const std::shared_ptr<bind::ContractBackend>& backend,
    const std::vector<eth::Address>& owners, const BigInt& required, const BigInt& dailyLimit) {
  auto abi = eth::Abi::parse(TallyvaneWithDailyLimitABI);
  if (!abi) return std::unexpected(abi.error());
  auto code = eth::fromHex(TallyvaneWithDailyLimitBin);
  if (!code) return std::unexpected(code.error());
  // Wraps the addresses as ABI values in one list, which then counts as a single constructor
  // argument. With two owners the constructor still gets three arguments, not four: the list,
  // required and dailyLimit, in that order.
  eth::AbiList ownerList(owners.begin(), owners.end());
  auto deployed = bind::DeployContract(opts, *abi, *code, backend, {std::move(ownerList), required, dailyLimit});
  if (!deployed) return std::unexpected(deployed.error());
  // Reuses the contract that DeployContract has already bound, so there is no second parse of the
  // ABI and no call of NewTallyvaneWithDailyLimit.
  return TallyvaneWithDailyLimitDeployment{deployed->address, std::move(deployed->tx),
                                           std::make_shared<TallyvaneWithDailyLimit>(deployed->contract)};
}

// Same deployment for callers with an RPC client; the arguments pass through unchanged to the
// overload above.
Result<TallyvaneWithDailyLimitDeployment> DeployTallyvaneWithDailyLimit(const bind::TransactOpts& opts,
                                                                        const std::shared_ptr<eth::RpcClient>& client,
                                                                        const std::vector<eth::Address>& owners,
                                                                        const BigInt& required,
                                                                        const BigInt& dailyLimit) {
  return DeployTallyvaneWithDailyLimit(opts, std::shared_ptr<bind::ContractBackend>(bind::NewRpcBackend(client)),
                                       owners, required, dailyLimit);
}

// --- Events -------------------------------------------------------------------------------------

namespace {

// One overload per field type; the type of the record's field picks it inside unpackEvent. The
// field is written only after the kind has been checked, so it keeps its old value on failure. An
// event field of a new type needs another overload, declared above unpackEvent so that the
// template finds it.
Status unpackField(const char* event, const eth::AbiValue& v, eth::Address& field) {
  const eth::Address* a = v.address();
  if (a == nullptr) return fail(std::string("abi: cannot unmarshal ") + v.kindName() + " into address of " + event);
  field = *a;
  return {};
}

// The integer counterpart, with the same rule: a value of another kind is an error and leaves the
// field alone.
Status unpackField(const char* event, const eth::AbiValue& v, BigInt& field) {
  const BigInt* i = v.integer();
  if (i == nullptr) return fail(std::string("abi: cannot unmarshal ") + v.kindName() + " into integer of " + event);
  field = *i;
  return {};
}

// Decodes an event's values into the record fields passed to it, matching by position. The callers
// must list the fields in the event's parameter order: two fields of the same type in the wrong
// order would be filled without an error.
template <class... Fields>
Status unpackEvent(const char* event, std::span<const std::optional<eth::AbiValue>> values, Fields&... fields) {
  // Ensures that values[i] below stays in range. One value for the two fields of Confirmation
  // gives "abi: 1 values for the 2 parameters of Confirmation".
  if (values.size() != sizeof...(Fields))
    return fail(std::string("abi: ") + std::to_string(values.size()) + " values for the " +
                std::to_string(sizeof...(Fields)) + " parameters of " + event);
  // Starts as success and keeps the first error, since later fields are skipped once it is set.
  Status st;
  // Shared by the calls of the lambda through its reference capture. This relies on the comma fold
  // below running strictly from left to right, so that field and index move together.
  std::size_t i = 0;
  // Fields in parameter order; an absent value leaves its field zero.
  auto one = [&](auto& field) {
    // Tests the optional before dereferencing it. After a failure the remaining fields are not
    // written, but those stored earlier keep their new values, so a record must not be used when
    // the status is an error.
    if (st && values[i]) st = unpackField(event, *values[i], field);
    // Stands outside the condition so that an absent value still uses up its place: with the first
    // value absent and the second 7, Sender is left alone and TransactionId becomes 7.
    ++i;
  };
  (one(fields), ...);
  return st;
}

// Turns typed filter values into ABI values, so that address and integer filters can sit side by
// side in one list of rules. An empty input stays an empty list and keeps its position, which is
// left to the bind layer to interpret.
template <class T>
std::vector<eth::AbiValue> ruleList(const std::vector<T>& values) {
  return std::vector<eth::AbiValue>(values.begin(), values.end());
}

}  // namespace

// The pattern of the Filter methods: the record type and the event name are given side by side and
// must belong together, which the compiler does not check. This event offers no parameter to
// filter by, hence the empty rules.
Result<std::shared_ptr<TallyvaneWithDailyLimitDailyLimitChangeIterator>>
TallyvaneWithDailyLimitFilterer::FilterDailyLimitChange(const bind::FilterOpts* opts) const {
  return bind::FilterEvents<TallyvaneWithDailyLimitDailyLimitChange>(contract, opts, "DailyLimitChange", {});
}

// The pattern of the Watch methods: the same type, name and rules as the Filter method, plus a
// sink that is moved on because it was taken by value. Keep the rules of both methods equal when
// one changes.
Result<std::shared_ptr<bind::Subscription>> TallyvaneWithDailyLimitFilterer::WatchDailyLimitChange(
    const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitDailyLimitChange> sink) const {
  return bind::WatchEvents<TallyvaneWithDailyLimitDailyLimitChange>(contract, opts, "DailyLimitChange", std::move(sink),
                                                                    {});
}

// Connects the record to the generic decoder by naming its fields in order. The event name passed
// here is used only in error texts.
Status TallyvaneWithDailyLimitDailyLimitChange::Unpack(TallyvaneWithDailyLimitDailyLimitChange& rec,
                                                       std::span<const std::optional<eth::AbiValue>> values) {
  return unpackEvent("DailyLimitChange", values, rec.DailyLimit);
}

// Rules go by position, sender first and transaction id second, the same order as in Unpack.
// Sender A with ids 3 and 5 gives the rules {A} and {3, 5}. Once converted both have the same
// type, so a swap would still compile.
Result<std::shared_ptr<TallyvaneWithDailyLimitConfirmationIterator>>
TallyvaneWithDailyLimitFilterer::FilterConfirmation(const bind::FilterOpts* opts,
                                                    const std::vector<eth::Address>& sender,
                                                    const std::vector<BigInt>& transactionId) const {
  return bind::FilterEvents<TallyvaneWithDailyLimitConfirmation>(contract, opts, "Confirmation",
                                                                 {ruleList(sender), ruleList(transactionId)});
}

// The sink precedes the filter values in the parameter list, but the rules come last in the call
// to the bind layer.
Result<std::shared_ptr<bind::Subscription>> TallyvaneWithDailyLimitFilterer::WatchConfirmation(
    const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitConfirmation> sink,
    const std::vector<eth::Address>& sender, const std::vector<BigInt>& transactionId) const {
  return bind::WatchEvents<TallyvaneWithDailyLimitConfirmation>(contract, opts, "Confirmation", std::move(sink),
                                                                {ruleList(sender), ruleList(transactionId)});
}

// Two fields of different types, so both unpackField overloads come into play; values of the wrong
// kinds, as after a swap, are reported as errors.
Status TallyvaneWithDailyLimitConfirmation::Unpack(TallyvaneWithDailyLimitConfirmation& rec,
                                                   std::span<const std::optional<eth::AbiValue>> values) {
  return unpackEvent("Confirmation", values, rec.Sender, rec.TransactionId);
}

// Same shape as FilterConfirmation; the record type and the event name are all that differ, so
// both have to change when one is adapted from the other.
Result<std::shared_ptr<TallyvaneWithDailyLimitRevocationIterator>> TallyvaneWithDailyLimitFilterer::FilterRevocation(
    const bind::FilterOpts* opts, const std::vector<eth::Address>& sender,
    const std::vector<BigInt>& transactionId) const {
  return bind::FilterEvents<TallyvaneWithDailyLimitRevocation>(contract, opts, "Revocation",
                                                               {ruleList(sender), ruleList(transactionId)});
}

Result<std::shared_ptr<bind::Subscription>> TallyvaneWithDailyLimitFilterer::WatchRevocation(
    const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitRevocation> sink,
    const std::vector<eth::Address>& sender, const std::vector<BigInt>& transactionId) const {
  return bind::WatchEvents<TallyvaneWithDailyLimitRevocation>(contract, opts, "Revocation", std::move(sink),
                                                              {ruleList(sender), ruleList(transactionId)});
}

Status TallyvaneWithDailyLimitRevocation::Unpack(TallyvaneWithDailyLimitRevocation& rec,
                                                 std::span<const std::optional<eth::AbiValue>> values) {
  return unpackEvent("Revocation", values, rec.Sender, rec.TransactionId);
}

// Filters by transaction id alone, so there is one rule, at the first position.
Result<std::shared_ptr<TallyvaneWithDailyLimitSubmissionIterator>> TallyvaneWithDailyLimitFilterer::FilterSubmission(
    const bind::FilterOpts* opts, const std::vector<BigInt>& transactionId) const {
  return bind::FilterEvents<TallyvaneWithDailyLimitSubmission>(contract, opts, "Submission", {ruleList(transactionId)});
}

Result<std::shared_ptr<bind::Subscription>> TallyvaneWithDailyLimitFilterer::WatchSubmission(
    const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitSubmission> sink,
    const std::vector<BigInt>& transactionId) const {
  return bind::WatchEvents<TallyvaneWithDailyLimitSubmission>(contract, opts, "Submission", std::move(sink),
                                                              {ruleList(transactionId)});
}

// A single field: the decoder accepts exactly one value and refuses an event with none or two.
Status TallyvaneWithDailyLimitSubmission::Unpack(TallyvaneWithDailyLimitSubmission& rec,
                                                 std::span<const std::optional<eth::AbiValue>> values) {
  return unpackEvent("Submission", values, rec.TransactionId);
}

Result<std::shared_ptr<TallyvaneWithDailyLimitExecutionIterator>> TallyvaneWithDailyLimitFilterer::FilterExecution(
    const bind::FilterOpts* opts, const std::vector<BigInt>& transactionId) const {
  return bind::FilterEvents<TallyvaneWithDailyLimitExecution>(contract, opts, "Execution", {ruleList(transactionId)});
}

Result<std::shared_ptr<bind::Subscription>> TallyvaneWithDailyLimitFilterer::WatchExecution(
    const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitExecution> sink,
    const std::vector<BigInt>& transactionId) const {
  return bind::WatchEvents<TallyvaneWithDailyLimitExecution>(contract, opts, "Execution", std::move(sink),
                                                             {ruleList(transactionId)});
}

Status TallyvaneWithDailyLimitExecution::Unpack(TallyvaneWithDailyLimitExecution& rec,
                                                std::span<const std::optional<eth::AbiValue>> values) {
  return unpackEvent("Execution", values, rec.TransactionId);
}

// Has the same parameter and rule as FilterExecution, but a separate event and record type, so
// whoever wants both outcomes has to ask for both.
Result<std::shared_ptr<TallyvaneWithDailyLimitExecutionFailureIterator>>
TallyvaneWithDailyLimitFilterer::FilterExecutionFailure(const bind::FilterOpts* opts,
                                                        const std::vector<BigInt>& transactionId) const {
  return bind::FilterEvents<TallyvaneWithDailyLimitExecutionFailure>(contract, opts, "ExecutionFailure",
                                                                     {ruleList(transactionId)});
}

Result<std::shared_ptr<bind::Subscription>> TallyvaneWithDailyLimitFilterer::WatchExecutionFailure(
    const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitExecutionFailure> sink,
    const std::vector<BigInt>& transactionId) const {
  return bind::WatchEvents<TallyvaneWithDailyLimitExecutionFailure>(contract, opts, "ExecutionFailure", std::move(sink),
                                                                    {ruleList(transactionId)});
}

Status TallyvaneWithDailyLimitExecutionFailure::Unpack(TallyvaneWithDailyLimitExecutionFailure& rec,
                                                       std::span<const std::optional<eth::AbiValue>> values) {
  return unpackEvent("ExecutionFailure", values, rec.TransactionId);
}

// Offers a filter on the sender only. The deposited value is decoded by Unpack, but selecting by
// amount is left to the caller.
Result<std::shared_ptr<TallyvaneWithDailyLimitDepositIterator>> TallyvaneWithDailyLimitFilterer::FilterDeposit(
    const bind::FilterOpts* opts, const std::vector<eth::Address>& sender) const {
  return bind::FilterEvents<TallyvaneWithDailyLimitDeposit>(contract, opts, "Deposit", {ruleList(sender)});
}

Result<std::shared_ptr<bind::Subscription>> TallyvaneWithDailyLimitFilterer::WatchDeposit(
    const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitDeposit> sink,
    const std::vector<eth::Address>& sender) const {
  return bind::WatchEvents<TallyvaneWithDailyLimitDeposit>(contract, opts, "Deposit", std::move(sink),
                                                           {ruleList(sender)});
}

// Value is the second field and is decoded even though it has no rule: the values handed in must
// cover all parameters, not just those that can be filtered.
Status TallyvaneWithDailyLimitDeposit::Unpack(TallyvaneWithDailyLimitDeposit& rec,
                                              std::span<const std::optional<eth::AbiValue>> values) {
  return unpackEvent("Deposit", values, rec.Sender, rec.Value);
}

// The rule holds addresses, so it is built by the address version of ruleList; several owners go
// into the one rule and not into one rule each.
Result<std::shared_ptr<TallyvaneWithDailyLimitOwnerAdditionIterator>>
TallyvaneWithDailyLimitFilterer::FilterOwnerAddition(const bind::FilterOpts* opts,
                                                     const std::vector<eth::Address>& owner) const {
  return bind::FilterEvents<TallyvaneWithDailyLimitOwnerAddition>(contract, opts, "OwnerAddition", {ruleList(owner)});
}

Result<std::shared_ptr<bind::Subscription>> TallyvaneWithDailyLimitFilterer::WatchOwnerAddition(
    const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitOwnerAddition> sink,
    const std::vector<eth::Address>& owner) const {
  return bind::WatchEvents<TallyvaneWithDailyLimitOwnerAddition>(contract, opts, "OwnerAddition", std::move(sink),
                                                                 {ruleList(owner)});
}

Status TallyvaneWithDailyLimitOwnerAddition::Unpack(TallyvaneWithDailyLimitOwnerAddition& rec,
                                                    std::span<const std::optional<eth::AbiValue>> values) {
  return unpackEvent("OwnerAddition", values, rec.Owner);
}

Result<std::shared_ptr<TallyvaneWithDailyLimitOwnerRemovalIterator>>
TallyvaneWithDailyLimitFilterer::FilterOwnerRemoval(const bind::FilterOpts* opts,
                                                    const std::vector<eth::Address>& owner) const {
  return bind::FilterEvents<TallyvaneWithDailyLimitOwnerRemoval>(contract, opts, "OwnerRemoval", {ruleList(owner)});
}

// Delivers removals only; additions come through WatchOwnerAddition with a sink of its own record
// type.
Result<std::shared_ptr<bind::Subscription>> TallyvaneWithDailyLimitFilterer::WatchOwnerRemoval(
    const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitOwnerRemoval> sink,
    const std::vector<eth::Address>& owner) const {
  return bind::WatchEvents<TallyvaneWithDailyLimitOwnerRemoval>(contract, opts, "OwnerRemoval", std::move(sink),
                                                                {ruleList(owner)});
}

Status TallyvaneWithDailyLimitOwnerRemoval::Unpack(TallyvaneWithDailyLimitOwnerRemoval& rec,
                                                   std::span<const std::optional<eth::AbiValue>> values) {
  return unpackEvent("OwnerRemoval", values, rec.Owner);
}

// Like FilterDailyLimitChange it takes no filter values, so a caller interested in one particular
// requirement has to pick it out of the results.
Result<std::shared_ptr<TallyvaneWithDailyLimitRequirementChangeIterator>>
TallyvaneWithDailyLimitFilterer::FilterRequirementChange(const bind::FilterOpts* opts) const {
  return bind::FilterEvents<TallyvaneWithDailyLimitRequirementChange>(contract, opts, "RequirementChange", {});
}

Result<std::shared_ptr<bind::Subscription>> TallyvaneWithDailyLimitFilterer::WatchRequirementChange(
    const bind::WatchOpts* opts, bind::Sink<TallyvaneWithDailyLimitRequirementChange> sink) const {
  return bind::WatchEvents<TallyvaneWithDailyLimitRequirementChange>(contract, opts, "RequirementChange",
                                                                     std::move(sink), {});
}

// Required is an integer field, so the BigInt overload decodes it and a value of another kind is
// reported under this event's name.
Status TallyvaneWithDailyLimitRequirementChange::Unpack(TallyvaneWithDailyLimitRequirementChange& rec,
                                                        std::span<const std::optional<eth::AbiValue>> values) {
  return unpackEvent("RequirementChange", values, rec.Required);
}

}  // namespace tallyvane
