#include "support/proxy.hpp"

#include "eth/rpc/http.hpp"
#include "support/anvil.hpp"

namespace tallyvane::testsupport {

using nlohmann::json;

RewritingProxy::RewritingProxy(std::string upstreamUrl, std::chrono::milliseconds delay)
    : upstream_(std::move(upstreamUrl)), delay_(delay), server_([this](const HttpRequest& r) { return handle(r); }) {}

void RewritingProxy::setOverride(Override o) {
  std::lock_guard lock(mutex_);
  override_ = std::move(o);
}

std::vector<std::vector<std::string>> RewritingProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> RewritingProxy::methods() const {
  std::lock_guard lock(mutex_);
  return methods_;
}

json RewritingProxy::answer(const json& call) {
  std::optional<json> replaced;
  {
    std::lock_guard lock(mutex_);
    methods_.push_back(call.value("method", ""));
    if (override_) replaced = override_(call);
  }
  if (replaced) {
    json out = {{"jsonrpc", "2.0"}, {"id", call.contains("id") ? call["id"] : json(nullptr)}};
    out.update(*replaced);
    return out;
  }
  auto reply = eth::httpPost(upstream_, call.dump());
  if (!reply) {
    return {{"jsonrpc", "2.0"},
            {"id", call.value("id", json(nullptr))},
            {"error", {{"code", -32603}, {"message", reply.error().message()}}}};
  }
  return json::parse(reply->body);
}

HttpReply RewritingProxy::handle(const HttpRequest& req) {
  HttpReply reply;
  reply.delay = delay_;
  if (req.method == "GET") {
    auto answer = httpGet(upstream_ + req.target);
    reply.status = static_cast<int>(answer.status);
    reply.body = answer.body;
    return reply;
  }
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    reply.status = 400;
    reply.body = "bad request";
    return reply;
  }
  {
    std::vector<std::string> methods;
    for (const auto& call : body.is_array() ? body : json::array({body}))
      methods.push_back(call.is_object() ? call.value("method", "") : "");
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(methods));
  }
  if (body.is_array() && body.size() > batchLimit_.load() && batchStatus_.load() != 0) {
    reply.status = batchStatus_.load();
    reply.contentType = "text/plain";
    reply.body = "request refused";
    return reply;
  }
  if (body.is_array() && body.size() > batchLimit_.load()) {
    json out = json::array();
    for (const auto& call : body)
      out.push_back({{"jsonrpc", "2.0"},
                     {"id", call.contains("id") ? call["id"] : json(nullptr)},
                     {"error", {{"code", -32600}, {"message", "batch too large"}}}});
    reply.body = out.dump();
  } else if (body.is_array()) {
    json out = json::array();
    for (const auto& call : body) out.push_back(answer(call));
    reply.body = out.dump();
  } else {
    reply.body = answer(body).dump();
  }
  return reply;
}

}  // namespace tallyvane::testsupport
