// The node roles over the JSON-RPC client.
#include "bind/backend.hpp"

#include "base/text.hpp"
#include "eth/hex.hpp"

namespace tallyvane::bind {

// Makes one call per message and waits for each in turn. A failure stays in its own slot, so the
// later messages are still asked and result k belongs to message k.
std::vector<Result<Bytes>> ContractCaller::batchCallContract(const Context& ctx, std::span<const CallMsg> msgs,
                                                             const std::string& block) {
  std::vector<Result<Bytes>> out;
  out.reserve(msgs.size());
  for (const auto& m : msgs) out.push_back(callContract(ctx, m, block));
  return out;
}

Result<LatestBlock> ContractTransactor::latestBlock(const Context& ctx) {
  auto fee = latestBaseFee(ctx);
  if (!fee) return std::unexpected(fee.error());
  return LatestBlock{*fee, std::nullopt};
}

namespace {

/// The base fee and gas limit of a block as the node reports it (eth_getBlockByNumber).
Result<LatestBlock> blockOf(const eth::Json& block) {
  // Also covers a null answer, which would otherwise have no fields to look up.
  if (!block.is_object()) return fail("invalid latest block: not an object");
  LatestBlock out;
  // A missing or null fee leaves the optional empty, which callers read as a chain with legacy
  // transactions. A fee that is present but unreadable is an error instead, so that a malformed
  // answer is not mistaken for such a chain.
  if (auto fee = block.find("baseFeePerGas"); fee != block.end() && !fee->is_null()) {
    auto v = eth::parseQuantity(*fee);
    if (!v) return fail("invalid base fee: " + v.error().message());
    out.baseFee = *v;
  }
  if (auto limit = block.find("gasLimit"); limit != block.end() && !limit->is_null()) {
    auto v = eth::parseQuantity64(*limit);
    if (!v) return fail("invalid block gas limit: " + v.error().message());
    out.gasLimit = *v;
  }
  return out;
}

/// Code as eth_getCode answers it.
Result<Bytes> codeOf(const eth::Json& code) {
  // The type is tested before get_ref, which throws when the value is not a string.
  if (!code.is_string()) return fail("invalid hex data: not a string");
  const auto& text = code.get_ref<const std::string&>();
  if (!text.starts_with("0x") && !text.starts_with("0X")) return fail("invalid hex data: missing 0x prefix");
  return eth::fromHex(text);
}

/// A node's answer read by `parse`, or its error.
template <class T>
Result<T> read(const Result<eth::Json>& answer, Result<T> (*parse)(const eth::Json&)) {
  // T is deduced from both arguments, so the parser's result type becomes the type of the answer.
  // The parser runs only on a successful answer; a node or transport error is copied through
  // unchanged.
  if (!answer) return std::unexpected(answer.error());
  return parse(*answer);
}

/// What an eth_call returned, or its error.
Result<Bytes> callOutput(const Result<eth::Json>& answer) {
  if (!answer) return std::unexpected(answer.error());
  // The node chose this text, so it is escaped before it goes into a message that may be printed.
  if (!answer->is_string()) return fail("invalid eth_call result: " + escapeControls(answer->dump()));
  return eth::fromHex(answer->get<std::string>());
}

}  // namespace

Result<Bytes> RpcBackend::codeAt(const Context& ctx, const eth::Address& account, const std::string& block) {
  return client_->codeAt(ctx, account, block);
}

Result<Bytes> RpcBackend::callContract(const Context& ctx, const CallMsg& msg, const std::string& block) {
  return client_->callContract(ctx, msg, block);
}

// Builds one eth_call per message, all with the same block selector, and reads each answer
// separately: one call that fails leaves the others usable. The results keep the order of the
// client's answers.
std::vector<Result<Bytes>> RpcBackend::batchCallContract(const Context& ctx, std::span<const CallMsg> msgs,
                                                         const std::string& block) {
  std::vector<eth::BatchCall> calls;
  calls.reserve(msgs.size());
  for (const auto& m : msgs) calls.push_back({"eth_call", eth::Json::array({eth::toJson(m), block})});
  auto answers = client_->batchCall(ctx, calls);
  std::vector<Result<Bytes>> out;
  out.reserve(answers.size());
  for (auto& a : answers) out.push_back(callOutput(a));
  return out;
}

Result<Bytes> RpcBackend::pendingCodeAt(const Context& ctx, const eth::Address& account) {
  return client_->codeAt(ctx, account, eth::kPending);
}

Result<std::uint64_t> RpcBackend::pendingNonceAt(const Context& ctx, const eth::Address& account) {
  return client_->pendingNonceAt(ctx, account);
}

Result<U256> RpcBackend::suggestGasPrice(const Context& ctx) { return client_->suggestGasPrice(ctx); }

Result<std::optional<U256>> RpcBackend::latestBaseFee(const Context& ctx) { return client_->latestBaseFee(ctx); }

Result<U256> RpcBackend::suggestGasTipCap(const Context& ctx) { return client_->suggestGasTipCap(ctx); }

Result<std::uint64_t> RpcBackend::estimateGas(const Context& ctx, const CallMsg& msg) {
  return client_->estimateGas(ctx, msg);
}

Result<U256> RpcBackend::chainID(const Context& ctx) { return client_->chainId(ctx); }

Result<LatestBlock> RpcBackend::latestBlock(const Context& ctx) {
  // The false asks for transaction hashes only instead of full transaction objects, which keeps
  // the answer small; blockOf needs nothing but the header fields.
  auto block = client_->call(ctx, "eth_getBlockByNumber", eth::Json::array({eth::kLatest, false}));
  return read(block, blockOf);
}

// Gathers the wanted questions into a single batch and then sorts the answers back into their
// fields. An error is stored in the field of its own question, except for the tip, which is left
// absent on failure.
TxFacts RpcBackend::askAhead(const Context& ctx, const TxQuestions& q) {
  enum class What { ChainId, Nonce, Block, GasPrice, Tip, Code, Estimate, Call };
  std::vector<eth::BatchCall> calls;
  std::vector<What> what;
  // Both vectors grow together here and nowhere else, so what[k] always names the question behind
  // calls[k]; the loop over the answers relies on that.
  auto ask = [&](What w, std::string method, eth::Json params) {
    calls.push_back({std::move(method), std::move(params)});
    what.push_back(w);
  };
  if (q.chainId) ask(What::ChainId, "eth_chainId", eth::Json::array());
  if (q.nonce) ask(What::Nonce, "eth_getTransactionCount", eth::Json::array({q.from.lowerHex(), eth::kPending}));
  if (q.block) ask(What::Block, "eth_getBlockByNumber", eth::Json::array({eth::kLatest, false}));
  if (q.gasPrice) ask(What::GasPrice, "eth_gasPrice", eth::Json::array());
  if (q.tip) ask(What::Tip, "eth_maxPriorityFeePerGas", eth::Json::array());
  if (q.estimate) {
    // A contract creation has no destination, so there is no code to look up and only the estimate
    // is asked.
    if (q.msg.to) ask(What::Code, "eth_getCode", eth::Json::array({q.msg.to->lowerHex(), eth::kPending}));
    ask(What::Estimate, "eth_estimateGas", eth::Json::array({eth::toJson(q.msg)}));
  }
  // These come last and in the order given, so pushing their answers one after another reproduces
  // the order of q.calls.
  for (const auto& m : q.calls) ask(What::Call, "eth_call", eth::Json::array({eth::toJson(m), eth::kLatest}));
  TxFacts facts;
  // The optional must hold a vector before the answers are read, because the Call case pushes
  // straight into it. With no calls asked it stays absent.
  if (!q.calls.empty()) facts.calls.emplace();
  if (calls.empty()) return facts;
  auto answers = client_->batchCall(ctx, calls);
  // Bounded by both lengths: should fewer answers come back than were asked, the single-valued
  // facts without one stay absent, which tells the caller to ask for them separately.
  for (std::size_t k = 0; k < answers.size() && k < what.size(); ++k) {
    const auto& a = answers[k];
    switch (what[k]) {
      case What::ChainId: facts.chainId = read(a, eth::parseQuantity); break;
      case What::Nonce: facts.pendingNonce = read(a, eth::parseQuantity64); break;
      case What::Block: facts.latestBlock = read(a, blockOf); break;
      case What::GasPrice: facts.gasPrice = read(a, eth::parseQuantity); break;
      case What::Tip:
        // A node without eth_maxPriorityFeePerGas is asked for its fee history later, and only
        // when the priority fee is needed.
        if (auto tip = read(a, eth::parseQuantity)) facts.tip = *tip;
        break;
      case What::Code: facts.pendingCode = read(a, codeOf); break;
      case What::Estimate: facts.gasEstimate = read(a, eth::parseQuantity64); break;
      case What::Call: facts.calls->push_back(callOutput(a)); break;
    }
  }
  return facts;
}

Status RpcBackend::sendTransaction(const Context& ctx, const eth::LegacyTx& tx) {
  // The client's returned value is dropped; success means that the node accepted the transaction,
  // not that it was mined.
  auto sent = client_->sendRawTransaction(ctx, tx.encode());
  if (!sent) return std::unexpected(sent.error());
  return {};
}

Result<std::vector<eth::Log>> RpcBackend::filterLogs(const Context& ctx, const eth::FilterQuery& query) {
  return client_->filterLogs(ctx, query);
}

Result<std::shared_ptr<eth::Subscription>> RpcBackend::subscribeFilterLogs(const Context& ctx,
                                                                           const eth::FilterQuery& query) {
  return client_->subscribeLogs(ctx, query);
}

Result<std::uint64_t> RpcBackend::blockNumber(const Context& ctx) {
  auto answer = client_->call(ctx, "eth_blockNumber");
  if (!answer) return std::unexpected(answer.error());
  return eth::parseQuantity64(*answer);
}

Result<std::optional<eth::Receipt>> RpcBackend::transactionReceipt(const Context& ctx, const eth::Hash32& txHash) {
  return client_->transactionReceipt(ctx, txHash);
}

// Has three outcomes: a null receipt gives an empty result, a readable one is returned with the
// code answer, and anything else falls back to asking for the receipt alone, with the code left
// absent.
Result<ReceiptWithCode> RpcBackend::receiptWithCode(const Context& ctx, const eth::Hash32& txHash,
                                                    const eth::Address& account) {
  const std::vector<eth::BatchCall> calls{
      {"eth_getTransactionReceipt", eth::Json::array({eth::toHex0x(txHash)})},
      {"eth_getCode", eth::Json::array({account.lowerHex(), eth::kLatest})},
  };
  auto answers = client_->batchCall(ctx, calls);
  ReceiptWithCode out;
  // Null means the node has no receipt yet. The code answer is dropped with it, since it says
  // nothing yet about what the transaction left.
  if (answers.size() == 2 && answers[0] && answers[0]->is_null()) return out;
  auto receipt = answers.size() == 2 && answers[0] ? eth::parseReceipt(*answers[0]) : fail("no receipt");
  if (!receipt) {
    // No receipt in the batch that can be taken: asked alone, so that its failure reads as ever.
    auto alone = transactionReceipt(ctx, txHash);
    if (!alone) return std::unexpected(alone.error());
    return ReceiptWithCode{std::move(*alone), std::nullopt};
  }
  out.receipt = std::move(*receipt);
  // Index 1 exists here, because a receipt is only parsed when there are two answers. A failed
  // code lookup is kept inside out.code and does not cost the caller the receipt.
  out.code = read(answers[1], codeOf);
  return out;
}

Result<TxLookup> RpcBackend::transactionByHash(const Context& ctx, const eth::Hash32& txHash) {
  auto r = client_->call(ctx, "eth_getTransactionByHash", eth::Json::array({eth::toHex0x(txHash)}));
  if (!r) return std::unexpected(r.error());
  TxLookup out;
  // An unknown transaction is a successful answer with known left false, so that a wait can tell
  // it apart from a lookup that failed.
  if (r->is_null()) return out;
  if (!r->is_object()) return std::unexpected(Error("invalid transaction: not an object"));
  out.known = true;
  // Sender and nonce serve only to recognise a replacement: an unreadable one is left unknown.
  if (auto from = r->find("from"); from != r->end() && from->is_string()) {
    if (auto a = eth::parseAddress(from->get<std::string>())) out.from = *a;
  }
  if (auto nonce = r->find("nonce"); nonce != r->end()) {
    if (auto n = eth::parseQuantity64(*nonce)) out.nonce = *n;
  }
  return out;
}

Result<std::uint64_t> RpcBackend::nonceAt(const Context& ctx, const eth::Address& account) {
  // Uses the latest block, unlike pendingNonceAt, so transactions still waiting in the pool are
  // not counted.
  auto r = client_->call(ctx, "eth_getTransactionCount", eth::Json::array({account.lowerHex(), eth::kLatest}));
  if (!r) return std::unexpected(r.error());
  return eth::parseQuantity64(*r);
}

Result<std::shared_ptr<eth::Subscription>> RpcBackend::subscribeNewHeads(const Context& ctx) {
  // Tested before subscribing, so the caller gets the same error value as from the DeployBackend
  // default and can fall back to polling.
  if (!client_->supportsNotifications()) return std::unexpected(eth::errNotificationsNotSupported);
  return client_->subscribe(ctx, eth::Json::array({"newHeads"}));
}

std::shared_ptr<RpcBackend> NewRpcBackend(std::shared_ptr<eth::RpcClient> client) {
  return std::make_shared<RpcBackend>(std::move(client));
}

}  // namespace tallyvane::bind
