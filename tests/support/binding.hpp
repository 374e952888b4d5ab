// Helpers for the binding tests: a backend that records what the facility asks the node (and can
// fail chosen requests), and signers from anvil's development keys.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bind/backend.hpp"
#include "bind/bind.hpp"
#include "eth/address.hpp"
#include "eth/rpc/client.hpp"
#include "eth/secp256k1.hpp"
#include "eth/transaction.hpp"
#include "support/anvil.hpp"

namespace tallyvane::testsupport {

/// Forwards every request to a real node (when it has one) and writes down its name first.
/// A request named in `faults` fails with that error instead of reaching the node.
class RecordingBackend final : public bind::ContractBackend, public bind::DeployBackend {
public:
  explicit RecordingBackend(std::shared_ptr<eth::RpcClient> client = nullptr)
      : inner_(client ? bind::NewRpcBackend(std::move(client)) : nullptr) {}

  std::vector<std::string> calls;
  std::map<std::string, Error> faults;
  /// Answers of transactionReceipt when there is no node: none (not mined) until this many
  /// queries were made, then `receipt`.
  std::optional<std::size_t> receiptAtQuery;
  eth::Receipt receipt;
  /// Answer of codeAt when there is no node.
  Bytes code;

  void clear() { calls.clear(); }
  [[nodiscard]] std::size_t count(const std::string& name) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
  }

  Result<Bytes> codeAt(const bind::Context& ctx, const eth::Address& a, const std::string& block) override {
    if (auto f = fault("codeAt:" + block)) return *f;
    if (!inner_) return code;
    return inner_->codeAt(ctx, a, block);
  }
  Result<Bytes> callContract(const bind::Context& ctx, const bind::CallMsg& m, const std::string& block) override {
    if (auto f = fault("callContract:" + block)) return *f;
    if (!inner_) return std::unexpected(Error("no node behind this backend"));
    return node()->callContract(ctx, m, block);
  }
  std::vector<Result<Bytes>> batchCallContract(const bind::Context& ctx, std::span<const bind::CallMsg> msgs,
                                               const std::string& block) override {
    calls.push_back("batchCallContract:" + std::to_string(msgs.size()));
    return node()->batchCallContract(ctx, msgs, block);
  }
  bool supportsPendingState() const override { return pendingState; }
  bool pendingState = true;

  Result<Bytes> pendingCodeAt(const bind::Context& ctx, const eth::Address& a) override {
    if (auto f = fault("pendingCodeAt")) return *f;
    if (!inner_) return std::unexpected(Error("no node behind this backend"));
    return node()->pendingCodeAt(ctx, a);
  }
  Result<std::uint64_t> pendingNonceAt(const bind::Context& ctx, const eth::Address& a) override {
    if (auto f = fault("pendingNonceAt")) return *f;
    if (!inner_) return std::unexpected(Error("no node behind this backend"));
    return node()->pendingNonceAt(ctx, a);
  }
  Result<U256> suggestGasPrice(const bind::Context& ctx) override {
    if (auto f = fault("suggestGasPrice")) return *f;
    if (!inner_) return std::unexpected(Error("no node behind this backend"));
    return node()->suggestGasPrice(ctx);
  }
  Result<std::uint64_t> estimateGas(const bind::Context& ctx, const bind::CallMsg& m) override {
    if (auto f = fault("estimateGas")) return *f;
    if (!inner_) return std::unexpected(Error("no node behind this backend"));
    return node()->estimateGas(ctx, m);
  }
  Status sendTransaction(const bind::Context& ctx, const eth::LegacyTx& tx) override {
    if (auto f = fault("sendTransaction")) return *f;
    if (!inner_) return std::unexpected(Error("no node behind this backend"));
    return node()->sendTransaction(ctx, tx);
  }
  Result<std::vector<eth::Log>> filterLogs(const bind::Context& ctx, const eth::FilterQuery& q) override {
    if (auto f = fault("filterLogs")) return *f;
    if (!inner_) return std::unexpected(Error("no node behind this backend"));
    return node()->filterLogs(ctx, q);
  }
  Result<std::shared_ptr<eth::Subscription>> subscribeFilterLogs(const bind::Context& ctx,
                                                                 const eth::FilterQuery& q) override {
    if (auto f = fault("subscribeFilterLogs")) return *f;
    if (!inner_) return std::unexpected(Error("no node behind this backend"));
    return node()->subscribeFilterLogs(ctx, q);
  }
  Result<std::optional<eth::Receipt>> transactionReceipt(const bind::Context& ctx, const eth::Hash32& h) override {
    if (auto f = fault("transactionReceipt")) return *f;
    if (!inner_) {
      ++receiptQueries_;
      if (receiptAtQuery && receiptQueries_ >= *receiptAtQuery) {
        // As a node answers: the receipt of the transaction asked about.
        eth::Receipt answer = receipt;
        answer.txHash = h;
        return std::optional<eth::Receipt>(std::move(answer));
      }
      return std::optional<eth::Receipt>();
    }
    return inner_->transactionReceipt(ctx, h);
  }

private:
  std::optional<std::unexpected<Error>> fault(const std::string& name) {
    calls.push_back(name);
    if (auto it = faults.find(name); it != faults.end()) return std::unexpected(it->second);
    return std::nullopt;
  }
  bind::RpcBackend* node() { return inner_.get(); }

  std::shared_ptr<bind::RpcBackend> inner_;
  std::size_t receiptQueries_ = 0;
};

/// The private key of anvil's development account `i`.
inline eth::PrivateKey devKey(const AnvilNode& node, std::size_t i) {
  auto key = eth::PrivateKey::fromHex(node.accounts().at(i).privateKey);
  if (!key) throw std::runtime_error(key.error().message());
  return *key;
}

inline eth::Address devAddress(const AnvilNode& node, std::size_t i) {
  auto a = eth::parseAddress(node.accounts().at(i).address);
  if (!a) throw std::runtime_error(a.error().message());
  return *a;
}

/// Sending options from development account `i`, signed with its key.
inline bind::TransactOpts devOpts(const AnvilNode& node, std::size_t i) {
  bind::TransactOpts o;
  o.from = devAddress(node, i);
  o.signer = eth::keySigner(devKey(node, i));
  return o;
}

/// One ORL in WEI.
inline const BigInt kOrl("1000000000000000000");

/// A JSON-RPC client on the node's HTTP endpoint.
inline std::shared_ptr<eth::RpcClient> dialNode(const AnvilNode& node) {
  auto c = eth::RpcClient::dial(node.httpUrl());
  if (!c) throw std::runtime_error(c.error().message());
  return *c;
}

}  // namespace tallyvane::testsupport
