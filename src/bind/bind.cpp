// Constant calls, transactions and deployment.
#include "bind/bind.hpp"

#include <algorithm>
#include <limits>

namespace tallyvane::bind {

namespace {

// Turns method calls on one contract into node requests and decodes what comes back. A constant
// call is packed, sent, then decoded by finishCall, which CallBatch shares, so single and batched
// calls treat empty answers alike. Transactions and deployments meet in SendTransaction, which
// takes the sender's lock, gathers the node's answers, runs the options' hooks, settles nonce,
// fees and gas, then signs and sends. That order matters: the nonce must be read under the lock,
// and the hooks may change the chain ID on which the fee form depends. Failures travel back as
// Result values, a few with a prefix naming the failed step.
std::unexpected<Error> wrap(const char* what, const Error& e) { return fail(std::string(what) + e.message()); }

}  // namespace

// --- BoundContract ------------------------------------------------------------------------------

BoundContract::BoundContract(eth::Abi abi, const eth::Address& address, std::shared_ptr<ContractCaller> caller,
                             std::shared_ptr<ContractTransactor> transactor, std::shared_ptr<ContractFilterer> filterer)
    : abi_(std::move(abi)),
      address_(address),
      caller_(std::move(caller)),
      transactor_(std::move(transactor)),
      filterer_(std::move(filterer)) {}

Result<Bytes> BoundContract::packCall(std::string_view method, const eth::AbiList& args) const {
  return abi_.pack(method, args);
}

CallMsg BoundContract::callMsg(const CallOpts* opts, Bytes data) const {
  CallMsg msg;
  if (opts != nullptr) msg.from = opts->from;
  msg.to = address_;
  msg.data = std::move(data);
  return msg;
}

// Null options mean the latest block. The call, the code check in finishCall and CallBatch::run
// take their selector from here, so a call and its code check ask about the same state.
std::string BoundContract::callBlock(const CallOpts* opts) {
  return opts != nullptr && opts->pending ? eth::kPending : eth::kLatest;
}

// Does not test whether the backend has a pending state: callers that fetch the output themselves
// with pending options must do that first, as call and CallBatch::messages do.
Result<eth::AbiList> BoundContract::finishCall(const CallOpts* opts, std::string_view method,
                                               const Result<Bytes>& output) const {
  if (!output) return std::unexpected(output.error());
  if (output->empty()) {
    // No answer at all usually means there is nothing to call: tell that apart from a contract
    // that returned nothing.
    const eth::Context ctx = opts != nullptr ? opts->context : eth::Context();
    // This second request is made only for an empty answer, so a call that returns data costs one
    // question. With code present, the empty bytes go on to unpack, which decides whether the
    // method's outputs allow them.
    auto code = caller_->codeAt(ctx, address_, callBlock(opts));
    if (!code) return std::unexpected(code.error());
    if (code->empty()) return fail(errNoCode);
  }
  return abi_.unpack(method, *output);
}

Result<eth::AbiList> BoundContract::call(const CallOpts* opts, std::string_view method,
                                         const eth::AbiList& args) const {
  auto data = packCall(method, args);
  if (!data) return std::unexpected(data.error());
  // Comes after packing and before any request, so bad arguments are reported first and an
  // unsupported pending call never reaches the node.
  if (opts != nullptr && opts->pending && !caller_->supportsPendingState()) return fail(errNoPendingState);
  const eth::Context ctx = opts != nullptr ? opts->context : eth::Context();
  auto output = caller_->callContract(ctx, callMsg(opts, std::move(*data)), callBlock(opts));
  return finishCall(opts, method, output);
}

Result<eth::Tx> BoundContract::transact(const TransactOpts& opts, std::string_view method,
                                        const eth::AbiList& args) const {
  auto data = packCall(method, args);
  if (!data) return std::unexpected(data.error());
  return rawTransact(opts, std::move(*data));
}

Result<eth::Tx> BoundContract::rawTransact(const TransactOpts& opts, Bytes data) const {
  return SendTransaction(*transactor_, opts, address_, std::move(data));
}

// The amount comes from opts.value. With gasLimit 0 this path still demands code at the address,
// because it goes through the same estimate step as a method call.
Result<eth::Tx> BoundContract::transfer(const TransactOpts& opts) const { return rawTransact(opts, {}); }

// --- The transaction operation --------------------------------------------------------------------

Error gasPriceAboveCeiling(const U256& suggested, const U256& ceiling) {
  return Error("the node's gas price of " + suggested.str() + " WEI is above the ceiling of " + ceiling.str() +
               " WEI (maxGasPrice), nothing was signed; to pay it anyway, give --maxGasPrice " + suggested.str() +
               " or set maxGasPrice in the configuration file");
}

// Only builds the text; the caller has already compared the figures. With a base fee of 30 and a
// tip of 2 it names a max fee of 62, and 62 is also the --maxGasPrice it suggests.
Error maxFeeAboveCeiling(const U256& maxFee, const U256& baseFee, const U256& tip, const U256& ceiling) {
  return Error("the node's fees give a max fee per gas of twice the base fee of " + baseFee.str() +
               " WEI plus the priority fee of " + tip.str() + " WEI; that max fee of " + maxFee.str() +
               " WEI is above the ceiling of " + ceiling.str() +
               " WEI (maxGasPrice), nothing was signed; to pay it anyway, give --maxGasPrice " + maxFee.str() +
               " or set maxGasPrice in the configuration file");
}

namespace {

/// The node's answers to what a transaction needs: those asked ahead (`ContractTransactor::askAhead`),
/// else each asked by itself when it is needed.
class NodeAnswers {
public:
  // The transactor and the context are held by reference and must outlive this object; only the
  // facts are owned. Answers fetched by the fallbacks are not stored, so asking twice for
  // something not asked ahead makes two requests.
  NodeAnswers(ContractTransactor& transactor, const eth::Context& ctx, TxFacts facts)
      : transactor_(transactor), ctx_(ctx), facts_(std::move(facts)) {}

  [[nodiscard]] const TxFacts& facts() const noexcept { return facts_; }
  Result<std::uint64_t> pendingNonce(const eth::Address& from) {
    return facts_.pendingNonce ? *facts_.pendingNonce : transactor_.pendingNonceAt(ctx_, from);
  }
  Result<LatestBlock> latestBlock() { return facts_.latestBlock ? *facts_.latestBlock : transactor_.latestBlock(ctx_); }
  Result<U256> gasPrice() { return facts_.gasPrice ? *facts_.gasPrice : transactor_.suggestGasPrice(ctx_); }
  Result<U256> tip() { return facts_.tip ? *facts_.tip : transactor_.suggestGasTipCap(ctx_); }
  // An answer asked ahead is returned whatever address is passed, so `at` must be the destination
  // the questions were made for. The same holds for the sender in pendingNonce and the message in
  // gasEstimate.
  Result<Bytes> pendingCode(const eth::Address& at) {
    return facts_.pendingCode ? *facts_.pendingCode : transactor_.pendingCodeAt(ctx_, at);
  }
  Result<std::uint64_t> gasEstimate(const CallMsg& msg) {
    return facts_.gasEstimate ? *facts_.gasEstimate : transactor_.estimateGas(ctx_, msg);
  }

private:
  ContractTransactor& transactor_;
  const eth::Context& ctx_;
  TxFacts facts_;
};

// A legacy result fills gasPrice alone and a type-2 result the two per-gas fields; those of the
// other form stay 0 and are copied into the transaction as they are.
struct Fees {
  eth::TxType type = eth::TxType::legacy;
  U256 gasPrice = 0;
  U256 maxPriorityFeePerGas = 0;
  U256 maxFeePerGas = 0;
};

// The form and the fees of a transaction: type 2 where the latest block has a base fee (unless the
// options ask for legacy or give a gas price, or no chain ID is signed for), legacy otherwise.
Result<Fees> chooseFees(NodeAnswers& node, const TransactOpts& opts, const eth::ChainId& chainId) {
  const bool typeTwoFees = opts.maxFeePerGas || opts.maxPriorityFeePerGas;
  // Contradictory options are refused here, before this function takes any figure from the node.
  if (typeTwoFees && (opts.legacy || opts.gasPrice)) return fail(errFeesOfBothForms);
  Fees fees;
  std::optional<U256> baseFee;
  // An empty baseFee is the sign for the legacy form below. It stays empty when this block is
  // skipped as well as when the latest block has none.
  if (!opts.legacy && !opts.gasPrice && chainId) {
    auto b = node.latestBlock();
    if (!b) return wrap("failed to get the latest base fee: ", b.error());
    baseFee = b->baseFee;
  }
  if (!baseFee) {
    if (typeTwoFees) return fail(errNoBaseFee);
    if (opts.gasPrice) {
      fees.gasPrice = *opts.gasPrice;
      return fees;
    }
    auto p = node.gasPrice();
    if (!p) return wrap("failed to suggest gas price: ", p.error());
    // A node's word alone never makes the owner pay an absurd fee.
    if (opts.maxGasPrice && *p > *opts.maxGasPrice) return std::unexpected(gasPriceAboveCeiling(*p, *opts.maxGasPrice));
    fees.gasPrice = *p;
    return fees;
  }

  fees.type = eth::TxType::dynamicFee;
  if (opts.maxPriorityFeePerGas) {
    fees.maxPriorityFeePerGas = *opts.maxPriorityFeePerGas;
  } else {
    auto tip = node.tip();
    if (!tip) return wrap("failed to suggest priority fee: ", tip.error());
    // The owner's max fee bounds what the node's tip may take.
    fees.maxPriorityFeePerGas = opts.maxFeePerGas ? std::min(*tip, *opts.maxFeePerGas) : *tip;
  }
  if (opts.maxFeePerGas) {
    fees.maxFeePerGas = *opts.maxFeePerGas;
  } else {
    const U256& tip = fees.maxPriorityFeePerGas;
    // Name the figure that is out of bounds: the tip alone, or the base fee.
    const char* tipSource = opts.maxPriorityFeePerGas ? "the priority fee of " : "the node's priority fee of ";
    // Must precede the base fee test: once the tip is at most half the range, a sum that still
    // overflows is the base fee's doing, and the message blames the right figure.
    if (tip > std::numeric_limits<U256>::max() / 2)
      return fail(std::string(tipSource) + tip.str() + " WEI is too large");
    // Rearranged from 2 x base fee + tip > max so that the test itself cannot overflow. If the
    // maximum were 255 and the tip 55, the bound would be 100: 2 x 100 + 55 is exactly 255, while
    // 101 would give 257.
    if (*baseFee > (std::numeric_limits<U256>::max() - tip) / 2)
      return fail("the node's base fee of " + baseFee->str() + " WEI is too large");
    // Doubling leaves room for the base fee to climb before the transaction is mined. Under
    // EIP-1559 it rises by at most one eighth per block, so five full blocks bring it to about
    // 1.80 times and only the sixth passes 2.
    fees.maxFeePerGas = *baseFee * 2 + tip;
    // As with a gas price: the node's figures alone never make the owner pay an absurd fee.
    if (opts.maxGasPrice && fees.maxFeePerGas > *opts.maxGasPrice)
      return std::unexpected(maxFeeAboveCeiling(fees.maxFeePerGas, *baseFee, tip, *opts.maxGasPrice));
  }
  // Can fail only when both figures come from the options: a computed max fee already contains the
  // tip, and a node's tip was cut to the given max fee.
  if (fees.maxFeePerGas < fees.maxPriorityFeePerGas)
    return fail("the max fee per gas of " + fees.maxFeePerGas.str() + " WEI is below the priority fee of " +
                fees.maxPriorityFeePerGas.str() + " WEI");
  return fees;
}

/// What a transaction with these options will ask the node: everything at once, so that a distant
/// node costs one round trip rather than one for each question. A question the answers may make
/// needless (the gas price where the block has a base fee, the priority fee where it has none) is
/// asked all the same: within one request it costs nothing.
TxQuestions questionsFor(const TransactOpts& opts, const CallMsg& msg) {
  TxQuestions q;
  q.from = opts.from;
  const bool typeTwoFees = opts.maxFeePerGas || opts.maxPriorityFeePerGas;
  // Type 2 needs a chain ID to sign with: one already set, or the node's asked now.
  const bool mayBeTypeTwo = !opts.legacy && !opts.gasPrice && (opts.askNodeFacts || opts.chainId);
  q.chainId = opts.askNodeFacts;
  q.nonce = !opts.nonce || opts.askNodeFacts;
  q.block = mayBeTypeTwo || opts.askNodeFacts;
  // With a type-2 fee in the options, chooseFees either makes a type-2 transaction or fails, so a
  // gas price would never be read.
  q.gasPrice = !opts.gasPrice && !typeTwoFees;
  // Asked even when the owner gave a max fee, since that only caps the tip and does not replace
  // it.
  q.tip = mayBeTypeTwo && !opts.maxPriorityFeePerGas;
  q.estimate = opts.gasLimit == 0;
  if (q.estimate) q.msg = msg;
  q.calls = opts.checkCalls;
  return q;
}

}  // namespace

Result<eth::Tx> SendTransaction(ContractTransactor& transactor, const TransactOpts& opts,
                                const std::optional<eth::Address>& to, Bytes data) {
  const eth::Context& ctx = opts.context;
  const U256 value = opts.value.value_or(U256(0));

  // Declared ahead of everything that asks the node, so the nonce is read under the lock. The
  // guard is dropped when the function returns, on each error path as well as after sending.
  std::shared_ptr<void> senderHeld;
  if (opts.senderLock) {
    auto held = opts.senderLock();
    if (!held) return std::unexpected(held.error());
    senderHeld = std::move(*held);
  }

  CallMsg msg;
  msg.from = opts.from;
  msg.to = to;
  msg.value = value;
  // A copy, because the estimate further down may still need the message while `data` itself is
  // moved into the transaction.
  msg.data = data;
  NodeAnswers node(transactor, ctx, transactor.askAhead(ctx, questionsFor(opts, msg)));
  if (opts.check) {
    if (auto st = opts.check(node.facts()); !st) return std::unexpected(st.error());
  }
  if (opts.ready) {
    if (auto st = opts.ready(); !st) return std::unexpected(st.error());
  }
  // A local copy that `prepare` may change. The choice of form and the signer must both use this
  // one and not opts.chainId, or a type-2 transaction could be signed for a different chain than
  // was settled here.
  eth::ChainId chainId = opts.chainId;
  if (opts.prepare) {
    if (auto st = opts.prepare(node.facts(), chainId); !st) return std::unexpected(st.error());
  }

  std::uint64_t nonce = 0;
  if (opts.nonce) {
    nonce = *opts.nonce;
  } else {
    auto n = node.pendingNonce(opts.from);
    if (!n) return wrap("failed to retrieve account nonce: ", n.error());
    nonce = *n;
  }
  // The last nonce can never be used (EIP-2681): a node that offers it is wrong.
  if (nonce == std::numeric_limits<std::uint64_t>::max())
    return fail(std::string(opts.nonce ? "the nonce " : "the node's nonce ") + std::to_string(nonce) + " of " +
                opts.from.checksum() + " is 2^64-1, which no transaction can use; nothing was signed");

  auto fees = chooseFees(node, opts, chainId);
  if (!fees) return std::unexpected(fees.error());

  std::uint64_t gasLimit = opts.gasLimit;
  if (gasLimit == 0) {
    if (to) {
      // A call to an address without code succeeds in the EVM and does nothing, so the estimate
      // alone would not reveal a wrong address. Paying an account without code therefore needs an
      // explicit gasLimit, which skips this block.
      auto code = node.pendingCode(*to);
      if (!code) return std::unexpected(code.error());
      if (code->empty()) return fail(errNoCode);
    }
    auto g = node.gasEstimate(msg);
    if (!g) return wrap("failed to estimate gas needed: ", g.error());
    // No block can hold more gas than its limit: a larger estimate is not signed.
    auto block = node.latestBlock();
    if (!block) return wrap("failed to get the latest block's gas limit: ", block.error());
    // Compared only when the block reports a limit. An estimate of 40,000,000 against a limit of
    // 30,000,000 is refused; one equal to the limit passes.
    if (block->gasLimit && *g > *block->gasLimit)
      return fail("the node's gas estimate of " + std::to_string(*g) + " is above the latest block's gas limit of " +
                  std::to_string(*block->gasLimit) + ", so no block could hold the transaction; nothing was signed");
    gasLimit = *g;
  }

  eth::Tx tx;
  tx.type = fees->type;
  tx.nonce = nonce;
  tx.gasPrice = fees->gasPrice;
  tx.maxPriorityFeePerGas = fees->maxPriorityFeePerGas;
  tx.maxFeePerGas = fees->maxFeePerGas;
  tx.gasLimit = gasLimit;
  tx.to = to;
  tx.value = value;
  tx.data = std::move(data);

  if (!opts.signer) return fail(errNoSigner);
  auto signedTx = opts.signer(chainId, opts.from, tx);
  if (!signedTx) return std::unexpected(signedTx.error());

  // The signed transaction is returned only once the node has taken it. It carries the nonce
  // actually used, which DeployContract reads.
  if (auto sent = transactor.sendTransaction(ctx, *signedTx); !sent) return std::unexpected(sent.error());
  return signedTx;
}

// --- CallBatch ----------------------------------------------------------------------------------

CallBatch::CallBatch(const BoundContract& contract, const CallOpts* opts) : contract_(contract) {
  // The options are copied, so the caller's may go away, but the contract is kept by reference and
  // must outlive the batch.
  if (opts != nullptr) opts_ = *opts;
}

// An encoding error is stored in the entry instead of returned, so the index is valid either way.
// Entries are never removed, which keeps earlier indexes good across several runs.
std::size_t CallBatch::add(std::string_view method, const eth::AbiList& args) {
  calls_.push_back(Entry{std::string(method), contract_.packCall(method, args), std::nullopt});
  return calls_.size() - 1;
}

void CallBatch::run() {
  auto msgs = messages();
  if (msgs.empty()) return;
  const eth::Context ctx = opts_ ? opts_->context : eth::Context();
  take(contract_.caller()->batchCallContract(ctx, msgs, BoundContract::callBlock(opts_ ? &*opts_ : nullptr)));
}

// Each use starts a new list in asked_ and moves sent_ past all entries, so take must be called
// before messages is called again; otherwise the earlier calls keep no output and result reports
// them as not sent.
std::vector<CallMsg> CallBatch::messages() {
  const CallOpts* opts = opts_ ? &*opts_ : nullptr;
  std::vector<CallMsg> msgs;
  asked_.clear();
  msgs.reserve(calls_.size() - sent_);
  asked_.reserve(calls_.size() - sent_);
  for (std::size_t i = sent_; i < calls_.size(); ++i) {
    auto& e = calls_[i];
    if (!e.data) {
      e.output = std::unexpected(e.data.error());
    } else if (opts != nullptr && opts->pending && !contract_.caller()->supportsPendingState()) {
      e.output = fail(errNoPendingState);
    } else {
      msgs.push_back(contract_.callMsg(opts, *e.data));
      // Links a message's position to its entry. If call 1 of three fails to encode, asked_ is {0,
      // 2} and the second output belongs to call 2.
      asked_.push_back(i);
    }
  }
  sent_ = calls_.size();
  return msgs;
}

void CallBatch::take(std::vector<Result<Bytes>> outputs) {
  for (std::size_t k = 0; k < asked_.size(); ++k) {
    // A list shorter than the questions gives the remaining calls an error of their own, and
    // surplus outputs are ignored.
    calls_[asked_[k]].output = k < outputs.size() ? std::move(outputs[k]) : Result<Bytes>(fail("no answer in batch"));
  }
  // Makes a repeated take harmless: with no entries waiting, it changes nothing.
  asked_.clear();
}

// Decoding happens here on each request for a result, and an empty output makes finishCall ask the
// node for the code, so this can wait on the node even after run.
Result<eth::AbiList> CallBatch::result(std::size_t index) const {
  if (index >= calls_.size()) return fail("no call " + std::to_string(index) + " in batch");
  const auto& e = calls_[index];
  if (!e.output) return fail("call " + std::to_string(index) + " of batch not sent");
  return contract_.finishCall(opts_ ? &*opts_ : nullptr, e.method, *e.output);
}

// --- Deployment ---------------------------------------------------------------------------------

Result<Deployment> DeployContract(const TransactOpts& opts, const eth::Abi& abi, ByteView bytecode,
                                  const std::shared_ptr<ContractBackend>& backend, const eth::AbiList& args) {
  auto ctorArgs = abi.packConstructor(args);
  if (!ctorArgs) return std::unexpected(ctorArgs.error());
  Bytes data(bytecode.begin(), bytecode.end());
  // Creation code finds its constructor arguments directly after its own bytes, so they are
  // appended without a selector.
  data.insert(data.end(), ctorArgs->begin(), ctorArgs->end());
  auto tx = SendTransaction(*backend, opts, std::nullopt, std::move(data));
  if (!tx) return std::unexpected(tx.error());
  // Uses the nonce of the sent transaction, since opts.nonce may be absent and the nonce chosen by
  // the node. The address is right only if opts.from is the account that really signed.
  const eth::Address address = eth::contractAddress(opts.from, tx->nonce);
  // The handle exists before the contract does: until the deployment is mined, a call that gets no
  // bytes back from the latest block ends in errNoCode.
  auto contract = std::make_shared<BoundContract>(abi, address, backend, backend, backend);
  return Deployment{address, std::move(*tx), std::move(contract)};
}

}  // namespace tallyvane::bind
