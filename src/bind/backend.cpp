// The node roles over the JSON-RPC client.
#include "bind/backend.hpp"

#include "base/text.hpp"
#include "eth/hex.hpp"

namespace tallyvane::bind {

std::vector<Result<Bytes>> ContractCaller::batchCallContract(const Context& ctx, std::span<const CallMsg> msgs,
                                                             const std::string& block) {
  std::vector<Result<Bytes>> out;
  out.reserve(msgs.size());
  for (const auto& m : msgs) out.push_back(callContract(ctx, m, block));
  return out;
}

Result<Bytes> RpcBackend::codeAt(const Context& ctx, const eth::Address& account, const std::string& block) {
  return client_->codeAt(ctx, account, block);
}

Result<Bytes> RpcBackend::callContract(const Context& ctx, const CallMsg& msg, const std::string& block) {
  return client_->callContract(ctx, msg, block);
}

std::vector<Result<Bytes>> RpcBackend::batchCallContract(const Context& ctx, std::span<const CallMsg> msgs,
                                                         const std::string& block) {
  std::vector<eth::BatchCall> calls;
  calls.reserve(msgs.size());
  for (const auto& m : msgs) calls.push_back({"eth_call", eth::Json::array({eth::toJson(m), block})});
  auto answers = client_->batchCall(ctx, calls);
  std::vector<Result<Bytes>> out;
  out.reserve(answers.size());
  for (auto& a : answers) {
    if (!a) {
      out.emplace_back(std::unexpected(a.error()));
    } else if (!a->is_string()) {
      out.emplace_back(fail("invalid eth_call result: " + escapeControls(a->dump())));
    } else {
      out.push_back(eth::fromHex(a->get<std::string>()));
    }
  }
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

Result<std::optional<std::uint64_t>> RpcBackend::latestGasLimit(const Context& ctx) {
  auto block = client_->call(ctx, "eth_getBlockByNumber", eth::Json::array({eth::kLatest, false}));
  if (!block) return std::unexpected(block.error());
  if (!block->is_object()) return fail("invalid latest block: not an object");
  auto limit = block->find("gasLimit");
  if (limit == block->end() || limit->is_null()) return std::optional<std::uint64_t>();
  auto v = eth::parseQuantity64(*limit);
  if (!v) return fail("invalid block gas limit: " + v.error().message());
  return std::optional<std::uint64_t>(*v);
}

Result<std::uint64_t> RpcBackend::estimateGas(const Context& ctx, const CallMsg& msg) {
  return client_->estimateGas(ctx, msg);
}

Status RpcBackend::sendTransaction(const Context& ctx, const eth::LegacyTx& tx) {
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

Result<std::optional<eth::Receipt>> RpcBackend::transactionReceipt(const Context& ctx, const eth::Hash32& txHash) {
  return client_->transactionReceipt(ctx, txHash);
}

Result<TxLookup> RpcBackend::transactionByHash(const Context& ctx, const eth::Hash32& txHash) {
  auto r = client_->call(ctx, "eth_getTransactionByHash", eth::Json::array({eth::toHex0x(txHash)}));
  if (!r) return std::unexpected(r.error());
  TxLookup out;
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
  auto r = client_->call(ctx, "eth_getTransactionCount", eth::Json::array({account.lowerHex(), eth::kLatest}));
  if (!r) return std::unexpected(r.error());
  return eth::parseQuantity64(*r);
}

std::shared_ptr<RpcBackend> NewRpcBackend(std::shared_ptr<eth::RpcClient> client) {
  return std::make_shared<RpcBackend>(std::move(client));
}

}  // namespace tallyvane::bind
