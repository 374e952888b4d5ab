// The JSON-RPC client: requests, answers, batches, typed calls and subscriptions.
#include "eth/rpc/client.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "base/decimal.hpp"
#include "base/text.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/http.hpp"
#include "eth/rpc/transport.hpp"

namespace tallyvane::eth {

using detail::Transport;

// ---- conversions ----

namespace {

// Writes the digits without padding, as JSON-RPC quantities require: 0 gives "0x0" and 500 gives
// "0x1f4".
template <class T>
std::string hexOf(const T& v) {
  std::ostringstream out;
  out << std::hex << v;
  return "0x" + out.str();
}

// Reads data of any length, unlike parseQuantity, where the digits form a number. The prefix is
// checked here so that bare hex is refused before fromHex sees it.
Result<Bytes> parseData(const Json& v) {
  if (!v.is_string()) return fail("invalid hex data: not a string");
  const auto& s = v.get_ref<const std::string&>();
  if (!s.starts_with("0x") && !s.starts_with("0X")) return fail("invalid hex data: missing 0x prefix");
  return fromHex(s);
}

Result<Address> parseAddr(const Json& v) {
  if (!v.is_string()) return fail("invalid address: not a string");
  return parseAddress(v.get<std::string>());
}

// Returns a pointer into `obj`, valid only while `obj` lives unchanged, or null when the key is
// absent. A key whose value is null gives a non-null pointer, so callers that treat both alike
// test is_null as well.
const Json* member(const Json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

// Used for fields that a node may leave out or send as null, such as the block number of a log
// that is not in a block yet. A caller cannot tell such a 0 from a real one. A value that is
// present but malformed is still an error.
Result<std::uint64_t> quantityOrZero(const Json& obj, const char* name) {
  const Json* v = member(obj, name);
  if (v == nullptr || v->is_null()) return std::uint64_t{0};
  return parseQuantity64(*v);
}

Result<Hash32> hashOrZero(const Json& obj, const char* name) {
  const Json* v = member(obj, name);
  if (v == nullptr || v->is_null()) return Hash32{};
  return parseHash(*v);
}

}  // namespace

std::string blockTag(std::uint64_t number) { return toQuantity(number); }

std::string toQuantity(const U256& v) { return hexOf(v); }
std::string toQuantity(std::uint64_t v) { return hexOf(v); }

Result<U256> parseQuantity(const Json& v) {
  if (!v.is_string()) return fail("invalid quantity: not a string");
  const auto& s = v.get_ref<const std::string&>();
  if (!s.starts_with("0x") && !s.starts_with("0X"))
    return fail("invalid quantity " + escapeControls(s) + ": missing 0x prefix");
  // Leading zeros are dropped before the length check, so "0x" followed by 70 zeros and a 1 is
  // still 1. One digit is kept so that "0x0" does not become empty.
  std::string_view digits = std::string_view(s).substr(2);
  if (digits.empty()) return fail("invalid quantity " + escapeControls(s) + ": no digits");
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // 64 hex digits of 4 bits are exactly 256 bits, so the shifts below cannot push a digit out of
  // `out`.
  if (digits.size() > 64) return fail("invalid quantity " + escapeControls(s) + ": above 256 bits");
  U256 out = 0;
  for (char c : digits) {
    if (!isHexDigit(c)) return fail("invalid quantity " + escapeControls(s) + ": not hexadecimal");
    // Setting bit 0x20 turns an upper-case letter into lower case: 'F' becomes 'f', and 'f' - 'a'
    // + 10 is 15. The test above leaves only hex digits, so a character up to '9' is a decimal
    // digit.
    unsigned d = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    out = (out << 4) | d;
  }
  return out;
}

Result<std::uint64_t> parseQuantity64(const Json& v) {
  auto q = parseQuantity(v);
  if (!q) return fail(q.error());
  // The test must come before the cast, which would otherwise keep only the low 64 bits.
  if (*q > std::numeric_limits<std::uint64_t>::max()) return fail("invalid quantity: above 64 bits");
  return static_cast<std::uint64_t>(*q);
}

Result<Hash32> parseHash(const Json& v) {
  auto b = parseData(v);
  if (!b) return fail(b.error());
  if (b->size() != 32) return fail("invalid hash: " + std::to_string(b->size()) + " bytes instead of 32");
  Hash32 h;
  std::copy(b->begin(), b->end(), h.begin());
  return h;
}

// Address, topics and data are required; the fields that place the log in a block may be missing
// and then read as zero. The first bad field fails the whole log, so a caller never gets one that
// is partly filled.
Result<Log> parseLog(const Json& v) {
  if (!v.is_object()) return fail("invalid log: not an object");
  Log log;
  const Json* addr = member(v, "address");
  const Json* topics = member(v, "topics");
  const Json* data = member(v, "data");
  if (addr == nullptr || topics == nullptr || data == nullptr || !topics->is_array()) {
    return fail("invalid log: missing address, topics or data");
  }
  auto a = parseAddr(*addr);
  if (!a) return fail("invalid log: " + a.error().message());
  log.address = *a;
  for (const auto& t : *topics) {
    auto h = parseHash(t);
    if (!h) return fail("invalid log topic: " + h.error().message());
    log.topics.push_back(*h);
  }
  auto d = parseData(*data);
  if (!d) return fail("invalid log data: " + d.error().message());
  log.data = std::move(*d);
  auto bn = quantityOrZero(v, "blockNumber");
  auto ti = quantityOrZero(v, "transactionIndex");
  auto li = quantityOrZero(v, "logIndex");
  auto bh = hashOrZero(v, "blockHash");
  auto th = hashOrZero(v, "transactionHash");
  if (!bn || !ti || !li || !bh || !th) return fail("invalid log: bad block or transaction fields");
  log.blockNumber = *bn;
  log.txIndex = *ti;
  log.logIndex = *li;
  log.blockHash = *bh;
  log.txHash = *th;
  // A missing or non-boolean "removed" leaves the field at its default instead of failing the log.
  if (const Json* r = member(v, "removed"); r != nullptr && r->is_boolean()) log.removed = r->get<bool>();
  return log;
}

namespace {
// transactionReceipt starts its error with this text and isUndecodableReceipt looks for it at the
// start of the message. Putting other words in front of that error on its way to the caller would
// break the match.
constexpr std::string_view kUndecodableReceipt = "the node answered with a receipt that cannot be read for ";
}  // namespace

bool isUndecodableReceipt(const Error& error) { return error.message().starts_with(kUndecodableReceipt); }

// Needs the transaction hash and a list of logs; the other fields may be absent. One log that
// cannot be read fails the whole receipt. The untouched JSON is kept in `raw`, so fields not read
// here remain available.
Result<Receipt> parseReceipt(const Json& v) {
  if (!v.is_object()) return fail("invalid receipt: not an object");
  Receipt r;
  r.raw = v;
  const Json* th = member(v, "transactionHash");
  const Json* logs = member(v, "logs");
  if (th == nullptr || logs == nullptr || !logs->is_array())
    return fail("invalid receipt: missing transactionHash or logs");
  auto h = parseHash(*th);
  if (!h) return fail("invalid receipt: " + h.error().message());
  r.txHash = *h;
  auto bh = hashOrZero(v, "blockHash");
  auto bn = quantityOrZero(v, "blockNumber");
  auto ti = quantityOrZero(v, "transactionIndex");
  auto gu = quantityOrZero(v, "gasUsed");
  auto cg = quantityOrZero(v, "cumulativeGasUsed");
  if (!bh || !bn || !ti || !gu || !cg) return fail("invalid receipt: bad numeric or hash fields");
  // No status (nodes before EIP-658) is unknown, not failed.
  if (const Json* st = member(v, "status"); st != nullptr && !st->is_null()) {
    auto status = parseQuantity64(*st);
    if (!status) return fail("invalid receipt: bad numeric or hash fields");
    r.status = *status;
  }
  r.blockHash = *bh;
  r.blockNumber = *bn;
  r.txIndex = *ti;
  r.gasUsed = *gu;
  r.cumulativeGasUsed = *cg;
  // The contract address is null unless the transaction created a contract, so it is set only when
  // the node gives one.
  if (const Json* ca = member(v, "contractAddress"); ca != nullptr && !ca->is_null()) {
    auto a = parseAddr(*ca);
    if (!a) return fail("invalid receipt contractAddress: " + a.error().message());
    r.contractAddress = *a;
  }
  for (const auto& l : *logs) {
    auto log = parseLog(l);
    if (!log) return fail(log.error());
    r.logs.push_back(std::move(*log));
  }
  return r;
}

// Fields that are not set are left out rather than sent as zero, which leaves the node to apply
// its own defaults. A value set to 0 is still sent, as "0x0".
Json toJson(const CallMsg& msg) {
  Json o = Json::object();
  if (msg.from) o["from"] = msg.from->lowerHex();
  if (msg.to) o["to"] = msg.to->lowerHex();
  if (msg.gas) o["gas"] = toQuantity(*msg.gas);
  if (msg.gasPrice) o["gasPrice"] = toQuantity(*msg.gasPrice);
  if (msg.value) o["value"] = toQuantity(*msg.value);
  if (!msg.data.empty()) o["data"] = toHex0x(msg.data);
  return o;
}

// One address goes out as a plain string and several as a list. In topics each position is null
// for "anything", one hash, or a list of alternatives: {A}, {}, {B, C}, {} becomes [A, null, [B,
// C]]. Positions must keep their places, so an empty one in the middle cannot be dropped.
Json toJson(const FilterQuery& q) {
  Json o = Json::object();
  if (q.fromBlock) o["fromBlock"] = toQuantity(*q.fromBlock);
  if (q.toBlock) o["toBlock"] = toQuantity(*q.toBlock);
  if (q.addresses.size() == 1) {
    o["address"] = q.addresses.front().lowerHex();
  } else if (!q.addresses.empty()) {
    Json a = Json::array();
    for (const auto& x : q.addresses) a.push_back(x.lowerHex());
    o["address"] = a;
  }
  if (!q.topics.empty()) {
    Json topics = Json::array();
    for (const auto& position : q.topics) {
      if (position.empty()) {
        topics.push_back(nullptr);
      } else if (position.size() == 1) {
        topics.push_back(toHex0x(position.front()));
      } else {
        Json any = Json::array();
        for (const auto& t : position) any.push_back(toHex0x(t));
        topics.push_back(any);
      }
    }
    // Trailing wildcards say nothing; some nodes dislike them.
    while (!topics.empty() && topics.back().is_null()) topics.erase(topics.size() - 1);
    if (!topics.empty()) o["topics"] = topics;
  }
  return o;
}

RpcOptions RpcOptions::fromEnvironment() {
  RpcOptions o;
  const char* v = std::getenv("TALLYVANE_NO_BATCH");
  // Unset, empty and "0" leave batching on; any other text, even "false", turns it off.
  if (v != nullptr && *v != '\0' && std::string_view(v) != "0") o.batch = false;
  // Whole seconds, 1 to a day; anything else keeps the default.
  if (const char* t = std::getenv("TALLYVANE_RPC_TIMEOUT"); t != nullptr) {
    if (auto seconds = ParseDecimalU64(t); seconds && *seconds >= 1 && *seconds <= 86400)
      o.timeout = std::chrono::seconds(static_cast<std::int64_t>(*seconds));
  }
  return o;
}

// ---- limits on answers ----

Status checkAnswerShape(std::string_view text) {
  if (text.size() > kMaxAnswerBytes)
    return fail("invalid JSON-RPC answer: larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MiB");
  // One pass over the raw text, made before the parser builds anything, so an answer that is too
  // deep or has too many values costs no tree. Brackets that do not match are left for the parser
  // to refuse.
  int depth = 0;
  std::size_t values = 0;
  bool inString = false;
  bool escape = false;
  for (const char c : text) {
    // Brackets and commas inside a string are text and must not count. The `escape` flag skips the
    // character after a backslash, so the quote in "a\"[" does not end the string early.
    if (inString) {
      if (escape)
        escape = false;
      else if (c == '\\')
        escape = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > kMaxAnswerDepth)
          return fail("invalid JSON-RPC answer: nested deeper than " + std::to_string(kMaxAnswerDepth) + " levels");
        [[fallthrough]];
      case ',':
        // Opening brackets and commas together estimate the number of values without parsing:
        // [1,2,3] counts 3, one for the bracket and two for the commas.
        if (++values > kMaxAnswerValues)
          return fail("invalid JSON-RPC answer: more than " + std::to_string(kMaxAnswerValues) + " values");
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return {};
}

Result<Json> parseAnswer(std::string_view text) {
  // The shape check must come first, as it bounds the depth and size of what Json::parse is given.
  if (auto shape = checkAnswerShape(text); !shape) return fail(shape.error());
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The library's own message quotes the text near the error: say where, not what.
    return fail("invalid JSON-RPC answer: not JSON (syntax error at byte " + std::to_string(e.byte) + ")");
  } catch (const Json::exception&) {
    return fail("invalid JSON-RPC answer: not JSON");
  }
}

// ---- answers ----

namespace {

Json request(std::uint64_t id, std::string_view method, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

/// The result of one answer object, or the node's error with its own message.
Result<Json> resultOf(const Json& answer) {
  // An error whose value is null counts as no error, since some nodes send both keys. For a real
  // error the node's message is preferred, then its code, then the raw JSON. A result of null is a
  // valid answer and is returned as such.
  if (!answer.is_object()) return fail("invalid JSON-RPC answer: not an object");
  if (const Json* e = member(answer, "error"); e != nullptr && !e->is_null()) {
    if (e->is_object()) {
      const Json* m = member(*e, "message");
      // The node's own words reach the screen: nothing in them may act on the terminal.
      if (m != nullptr && m->is_string() && !m->get_ref<const std::string&>().empty())
        return fail(escapeControls(m->get_ref<const std::string&>()));
      const Json* code = member(*e, "code");
      return fail("json-rpc error " + (code != nullptr ? code->dump() : std::string("without message")));
    }
    if (e->is_string()) return fail(escapeControls(e->get_ref<const std::string&>()));
    return fail("json-rpc error " + escapeControls(e->dump()));
  }
  const Json* r = member(answer, "result");
  if (r == nullptr) return fail("invalid JSON-RPC answer: no result and no error");
  return *r;
}

// Tells a single error object sent in reply to a whole batch from other non-list answers. Only the
// key is looked for, so a null error counts too.
bool isRefusal(const Json& answer) { return answer.is_object() && answer.contains("error"); }

/// True when a node's message says that a request or its answer was too large (rather than that
/// the call itself failed): only then does a smaller batch help.
bool saysTooLarge(std::string_view message) {
  // Words such as "limit" or "exceed" also occur in errors of the call itself, so they count only
  // next to "batch": "batch limit exceeded" matches, "gas limit exceeded" does not.
  const std::string m = asciiLower(message);
  auto has = [&m](const char* word) { return m.find(word) != std::string::npos; };
  if (has("response too large") || has("request too large") || has("entity too large") || has("payload too large") ||
      has("body too large") || has("content too large"))
    return true;
  return has("batch") &&
         (has("too large") || has("too big") || has("too many") || has("limit") || has("exceed") || has("size"));
}

/// The message of an answer's error, or "" when it has none.
std::string errorMessage(const Json& answer) {
  // The text is returned unescaped because it serves only for matching in saysTooLarge; resultOf
  // makes the version that is shown.
  if (!answer.is_object()) return "";
  const Json* e = member(answer, "error");
  if (e == nullptr || e->is_null()) return "";
  if (e->is_string()) return e->get<std::string>();
  if (const Json* m = e->is_object() ? member(*e, "message") : nullptr; m != nullptr && m->is_string())
    return m->get<std::string>();
  return e->dump();
}

/// HTTP statuses with which nodes and the proxies before them refuse a batch request as such.
bool refusesBatch(int status) {
  // A status outside this list, such as 500 or 503, is a failure of the request and not a refusal
  // of batches: sendBatch then gives the error to each call instead of asking again.
  switch (status) {
    case 400:  // bad request: a node that reads only single calls
    case 405:
    case 413:  // payload too large
    case 414:
    case 415:
    case 422:
    case 431:
    case 501:  // not implemented
      return true;
    default: return false;
  }
}

/// Runs `work(i)` for every i below `n`, at most `width` at once (this thread is one of them).
void forEachInFlight(std::size_t n, std::size_t width, const std::function<void(std::size_t)>& work) {
  // More threads than items would have nothing to do: with n = 3 and width = 8, two helpers start
  // and this thread is the third.
  width = std::clamp<std::size_t>(width, 1, n);
  if (width <= 1) {
    for (std::size_t i = 0; i < n; ++i) work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // fetch_add hands each index to exactly one thread, and a slow item does not hold back the
    // others. `work` runs on several threads at once, so it must guard what it shares.
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) work(i);
  };
  std::vector<std::thread> helpers;
  helpers.reserve(width - 1);
  for (std::size_t k = 1; k < width; ++k) helpers.emplace_back(worker);
  worker();
  // The helpers hold references to `next`, `work` and `n`, so they must have ended before this
  // function returns.
  for (auto& h : helpers) h.join();
}

}  // namespace

// ---- client ----

RpcClient::RpcClient(std::string endpoint, std::shared_ptr<Transport> t, RpcOptions options)
    : endpoint_(std::move(endpoint)), options_(options), transport_(std::move(t)) {}
RpcClient::~RpcClient() = default;

// Chooses the transport by the URL's scheme; text without "://" is taken as the path of an IPC
// endpoint. A stream transport is connected here, so a failed connection is reported by dial and
// not by the first call.
Result<std::shared_ptr<RpcClient>> RpcClient::dial(std::string_view endpoint, RpcOptions options) {
  const std::string url = endpointURL(endpoint);
  // A limit of zero or less would end each request at once, so it is replaced by the default. The
  // two minimums of 1 below matter as well: batchCall divides by inFlight.
  if (options.timeout <= std::chrono::milliseconds(0)) options.timeout = RpcOptions::kDefaultTimeout;
  options.maxBatch = std::max<std::size_t>(options.maxBatch, 1);
  options.inFlight = std::max<std::size_t>(options.inFlight, 1);
  std::shared_ptr<Transport> t;
  if (url.starts_with("http://") || url.starts_with("https://")) {
    auto r = detail::makeHttpTransport(url, options.inFlight);
    if (!r) return fail(r.error());
    t = *r;
  } else if (url.starts_with("ws://") || url.starts_with("wss://")) {
    auto c = detail::dialWebSocket(url, options.timeout);
    if (!c) return fail(c.error());
    t = detail::makeStreamTransport(std::move(*c));
  } else if (url.find("://") != std::string::npos) {
    return fail("no known transport for URL scheme \"" + url.substr(0, url.find("://")) + "\"");
  } else if (url.empty()) {
    return fail("no endpoint given");
  } else {
    auto c = detail::dialIpc(url);
    if (!c) return fail(c.error());
    t = detail::makeStreamTransport(std::move(*c));
  }
  // Both settings live in the transport because batchCall lowers them as it learns what the node
  // takes, and later calls start from what was learned.
  t->batch = options.batch;
  t->maxBatch = options.maxBatch;
  return std::shared_ptr<RpcClient>(new RpcClient(url, std::move(t), options));
}

// Gives one request the earlier of the caller's deadline and now plus the timeout. With a timeout
// of 30 s, a caller with 5 s left keeps its own context. The limit starts afresh with each
// request, so a batchCall that needs several may take longer than one timeout.
Context RpcClient::bounded(const Context& ctx) const {
  const auto limit = Context::Clock::now() + options_.timeout;
  if (auto d = ctx.deadline(); d && *d <= limit) return ctx;
  return ctx.withDeadline(limit);
}

namespace {

/// One exchange under the request's own time limit; when that limit (not the caller's context)
/// ended it, the error says so.
Result<Json> exchangeBounded(Transport& t, const Context& ctx, const Context& bounded, std::chrono::milliseconds limit,
                             const Json& request, int* httpStatus) {
  const auto callerDeadline = ctx.deadline();
  const bool ownLimit = !callerDeadline || bounded.deadline() < callerDeadline;
  auto answer = t.exchange(bounded, request, httpStatus);
  // The message is replaced only when our own limit was the earlier one and the caller's context
  // is still live. A caller who cancelled or ran out of time keeps the plain error and can tell
  // the two apart.
  if (!answer && answer.error() == errDeadlineExceeded && ownLimit && !ctx.done()) {
    return fail("no answer from the node within " + spacedDuration(limit));
  }
  return answer;
}

}  // namespace

// Sends one request and reads its answer. A context that has already ended fails before anything
// is sent. Parameters always go out as a list: null becomes [] and a single value is wrapped.
Result<Json> RpcClient::call(const Context& ctx, std::string_view method, Json params) {
  if (auto e = ctx.err(); !e) return fail(e.error());
  if (params.is_null()) params = Json::array();
  if (!params.is_array()) params = Json::array({params});
  const std::uint64_t id = transport_->newId();
  auto answer = exchangeBounded(*transport_, ctx, bounded(ctx), options_.timeout, request(id, method, params), nullptr);
  if (!answer) return fail(answer.error());
  if (answer->is_object()) {
    const Json* got = member(*answer, "id");
    // An error about the request as a whole may come with a null id.
    if (got != nullptr && !got->is_null() && *got != Json(id))
      return fail("invalid JSON-RPC answer: id " + got->dump() + " was not asked");
  }
  return resultOf(*answer);
}

namespace {

/// How a node took one batch request.
enum class BatchFate {
  Answered,   ///< each call has its answer (some may have to be asked again, see `retry`)
  TooLarge,   ///< refused as too large: smaller batches may pass
  NoBatches,  ///< refused as a batch: one call at a time
};

struct BatchOutcome {
  // `retry` has a meaning only with Answered; with the other two fates the whole chunk is asked
  // again.
  BatchFate fate = BatchFate::Answered;
  std::vector<std::size_t> retry;  ///< calls answered with a size-limit error
};

using Slots = std::vector<std::optional<Result<Json>>>;

}  // namespace

// Answers calls in batches where the node allows it and returns one result for each call, in the
// order given. One failed call does not fail the others. Indexes into `calls` move from `queue` to
// a worker's chunk; from there a call either gets its slot filled or goes back to `queue`. What is
// left when batching ends goes out through call().
std::vector<Result<Json>> RpcClient::batchCall(const Context& ctx, std::span<const BatchCall> calls) {
  std::vector<Result<Json>> out;
  out.reserve(calls.size());
  if (calls.empty()) return out;
  if (auto e = ctx.err(); !e) {
    for (std::size_t i = 0; i < calls.size(); ++i) out.emplace_back(std::unexpected(e.error()));
    return out;
  }
  auto paramsOf = [](const BatchCall& c) { return c.params.is_array() ? c.params : Json::array({c.params}); };
  Slots slots(calls.size());

  // One batch request for the calls `which`; fills their slots unless the batch was refused.
  auto sendBatch = [&](const std::vector<std::size_t>& which) {
    BatchOutcome outcome;
    Json req = Json::array();
    req.get_ref<Json::array_t&>().reserve(which.size());
    std::vector<std::uint64_t> ids;
    ids.reserve(which.size());
    for (std::size_t i : which) {
      ids.push_back(transport_->newId());
      // The parameters are copied once, into the request.
      if (calls[i].params.is_array())
        req.push_back(request(ids.back(), calls[i].method, calls[i].params));
      else
        req.push_back(request(ids.back(), calls[i].method, paramsOf(calls[i])));
    }
    int status = 0;
    auto answer = exchangeBounded(*transport_, ctx, bounded(ctx), options_.timeout, req, &status);
    if (!answer) {
      // A refusal fills no slot, because the worker puts the whole chunk back. 413 means too large
      // by itself; for the other statuses the message decides between smaller batches and none.
      if (refusesBatch(status))
        outcome.fate = status == 413 || saysTooLarge(answer.error().message()) ? BatchFate::TooLarge
                                                                               : BatchFate::NoBatches;
      else
        for (std::size_t i : which) slots[i] = std::unexpected(answer.error());
      return outcome;
    }
    if (answer->is_array()) {
      // A node may answer the calls of a batch in any order, so answers are matched by id and not
      // by position. The first answer with an id wins. The pointers lead into `answer`, which
      // outlives the map.
      std::map<std::uint64_t, const Json*> byId;
      for (const auto& a : *answer) {
        // Entries without a usable id are passed over; the call they were meant for then gets the
        // "no answer" error below.
        if (!a.is_object()) continue;
        const Json* id = member(a, "id");
        if (id != nullptr && id->is_number_unsigned()) byId.emplace(id->get<std::uint64_t>(), &a);
      }
      for (std::size_t k = 0; k < which.size(); ++k) {
        auto it = byId.find(ids[k]);
        if (it == byId.end()) {
          slots[which[k]] = fail("invalid JSON-RPC answer: no answer for call " + std::to_string(ids[k]) +
                                 " of the batch");
        } else if (saysTooLarge(errorMessage(*it->second))) {
          // The slot stays empty, so this call is asked again in a smaller batch or alone. Other
          // errors are final for the call.
          outcome.retry.push_back(which[k]);
        } else {
          slots[which[k]] = resultOf(*it->second);
        }
      }
      return outcome;
    }
    // A single error object in place of the list means that the node refused the batch as a whole.
    // Anything else that is not a list is a malformed answer and becomes the error of each call in
    // it.
    if (isRefusal(*answer)) {
      outcome.fate = saysTooLarge(errorMessage(*answer)) ? BatchFate::TooLarge : BatchFate::NoBatches;
      return outcome;
    }
    Error e("invalid JSON-RPC answer: a batch answered with " + std::string(answer->type_name()));
    for (std::size_t i : which) slots[i] = std::unexpected(e);
    return outcome;
  };

  // The calls go out as a stream of batches: `inFlight` workers each take the next calls from the
  // queue, send them and take more as soon as they are answered, so the node always has work and
  // no round waits for its slowest batch. A long list is spread over all workers (a batch of
  // ceil(calls / inFlight)), a short one stays in few requests and connections (at least
  // kSpreadFloor calls a batch); no batch is larger than the node is known to take. A refusal lowers
  // that size, or ends batching, for the batches taken after it; the refused calls go back to the
  // queue in their order.
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < calls.size(); ++i) queue.push_back(i);
  constexpr std::size_t kSpreadFloor = 100;
  // With inFlight = 4, 1000 calls give batches of 250, while 150 calls give max(100, 38) = 100 and
  // so two batches.
  const std::size_t spread = std::max(kSpreadFloor, (calls.size() + options_.inFlight - 1) / options_.inFlight);
  std::mutex queueMutex;
  auto worker = [&] {
    while (true) {
      std::vector<std::size_t> chunk;
      {
        // The lock covers only taking calls from the queue. The exchange runs without it, so that
        // other workers can send at the same time.
        std::lock_guard lock(queueMutex);
        if (queue.size() < 2 || !transport_->batch.load()) return;
        const std::size_t size = std::min(spread, transport_->maxBatch.load());
        // A batch of one gains nothing over a single call. When refusals have brought the size
        // down to 1, batching is turned off for the transport and the single calls take over.
        if (size < 2) {
          transport_->batch = false;
          return;
        }
        // (A lone call left over goes with the single calls below.)
        for (std::size_t k = 0; k < size && !queue.empty(); ++k) {
          chunk.push_back(queue.front());
          queue.pop_front();
        }
      }
      const BatchOutcome o = sendBatch(chunk);
      std::lock_guard lock(queueMutex);
      // This is stored in the transport, so later batchCalls skip the attempt as well.
      if (o.fate == BatchFate::NoBatches) transport_->batch = false;
      if (o.fate == BatchFate::TooLarge || !o.retry.empty()) {
        // Many nodes take 100 calls a batch: a larger batch refused tries that size first.
        const std::size_t lower = chunk.size() > kSpreadFloor ? kSpreadFloor : chunk.size() / 2;
        std::size_t current = transport_->maxBatch.load();
        // Several workers may lower the limit at once, so it is only ever brought down: when the
        // exchange fails, `current` is reloaded and the loop stops if another worker has already
        // stored a value as low.
        while (lower < current && !transport_->maxBatch.compare_exchange_weak(current, lower)) {
        }
      }
      const auto& again = o.fate != BatchFate::Answered ? chunk : o.retry;
      if (!again.empty()) {
        queue.insert(queue.end(), again.begin(), again.end());
        // Indexes are positions in `calls`, so sorting puts the returned calls back in their
        // original order.
        std::sort(queue.begin(), queue.end());
      }
    }
  };
  // Calls given back by a refusal after the other workers had ended are taken up by a new round.
  while (queue.size() > 1 && transport_->batch.load()) {
    const std::size_t size = std::max<std::size_t>(std::min(spread, transport_->maxBatch.load()), 1);
    const std::size_t batches = (queue.size() + size - 1) / size;
    // The index is ignored: each item is a whole worker that loops until the queue runs low. With
    // 250 calls left and a size of 100 there are 3 batches, so no more than 3 workers start.
    forEachInFlight(std::min(batches, options_.inFlight), options_.inFlight, [&](std::size_t) { worker(); });
  }
  // One call at a time (the node takes no batches, or only one call is left), several in flight.
  std::vector<std::size_t> singles(queue.begin(), queue.end());
  forEachInFlight(singles.size(), options_.inFlight, [&](std::size_t k) {
    // Each thread writes only its own slot, so no lock is needed. Every call still in the queue
    // gets its result or its error here, which fills the last empty slots.
    slots[singles[k]] = call(ctx, calls[singles[k]].method, calls[singles[k]].params);
  });
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

namespace {

/// The answer to `method` with `params`, read by `parse`.
template <class T>
Result<T> callFor(RpcClient& client, const Context& ctx, std::string_view method, Json params,
                  Result<T> (*parse)(const Json&)) {
  auto r = client.call(ctx, method, std::move(params));
  if (!r) return fail(r.error());
  return parse(*r);
}

}  // namespace

Result<U256> RpcClient::balanceAt(const Context& ctx, const Address& account, const std::string& block) {
  return callFor(*this, ctx, "eth_getBalance", Json::array({account.lowerHex(), block}), parseQuantity);
}

// net_version is answered in decimal text, but a "0x" form is read too.
Result<U256> RpcClient::networkId(const Context& ctx) {
  auto r = call(ctx, "net_version");
  if (!r) return fail(r.error());
  if (!r->is_string()) return fail("invalid network ID: not a string");
  const auto& s = r->get_ref<const std::string&>();
  if (s.starts_with("0x")) return parseQuantity(*r);
  // Decimal whatever its leading zeros: "010" is ten.
  auto v = ParseDecimal(s);
  // The size is tested on the unbounded BigInt, before the conversion to U256 could change the
  // value.
  if (!v || *v > BigInt(std::numeric_limits<U256>::max())) return fail("invalid network ID " + escapeControls(s));
  return U256(*v);
}

Result<U256> RpcClient::chainId(const Context& ctx) {
  return callFor(*this, ctx, "eth_chainId", Json::array(), parseQuantity);
}

Result<Bytes> RpcClient::callContract(const Context& ctx, const CallMsg& msg, const std::string& block) {
  return callFor(*this, ctx, "eth_call", Json::array({toJson(msg), block}), parseData);
}

Result<Bytes> RpcClient::codeAt(const Context& ctx, const Address& account, const std::string& block) {
  return callFor(*this, ctx, "eth_getCode", Json::array({account.lowerHex(), block}), parseData);
}

// Nonces start at 0, so the count of an account's transactions is its next nonce: after nonces 0
// to 6 the answer is 7. Asking for the pending state includes transactions that wait to be mined.
Result<std::uint64_t> RpcClient::pendingNonceAt(const Context& ctx, const Address& account) {
  return callFor(*this, ctx, "eth_getTransactionCount", Json::array({account.lowerHex(), kPending}), parseQuantity64);
}

Result<U256> RpcClient::suggestGasPrice(const Context& ctx) {
  return callFor(*this, ctx, "eth_gasPrice", Json::array(), parseQuantity);
}

Result<std::optional<U256>> RpcClient::latestBaseFee(const Context& ctx) {
  // The second parameter, false, asks for transaction hashes instead of full transactions, which
  // keeps the answer small.
  auto r = call(ctx, "eth_getBlockByNumber", Json::array({kLatest, false}));
  if (!r) return fail(r.error());
  if (!r->is_object()) return fail("invalid latest block: not an object");
  const Json* fee = member(*r, "baseFeePerGas");
  // A block without this field comes from a chain or a time without EIP-1559 fees. That is an
  // empty optional and not an error, so callers can fall back to a plain gas price.
  if (fee == nullptr || fee->is_null()) return std::optional<U256>();
  auto v = parseQuantity(*fee);
  if (!v) return fail("invalid base fee: " + v.error().message());
  return std::optional<U256>(*v);
}

namespace {

// The median of the middle (50th percentile) reward of the last blocks.
Result<U256> tipFromFeeHistory(RpcClient& client, const Context& ctx) {
  auto r = client.call(ctx, "eth_feeHistory", Json::array({toQuantity(std::uint64_t{5}), kLatest, Json::array({50})}));
  if (!r) return fail(r.error());
  if (!r->is_object()) return fail("invalid fee history: not an object");
  const Json* reward = member(*r, "reward");
  // An empty list is refused here because the median below needs at least one element.
  if (reward == nullptr || !reward->is_array() || reward->empty()) return fail("invalid fee history: no rewards");
  std::vector<U256> tips;
  tips.reserve(reward->size());
  for (const auto& block : *reward) {
    if (!block.is_array() || block.size() != 1) return fail("invalid fee history: a reward is not one value");
    auto v = parseQuantity(block[0]);
    if (!v) return fail("invalid fee history: " + v.error().message());
    tips.push_back(*v);
  }
  std::sort(tips.begin(), tips.end());
  // The median keeps one unusual block from setting the tip: 1, 9, 2, 3, 2 sorts to 1, 2, 2, 3, 9
  // and gives 2. If the node returns an even number of blocks, the upper of the two middle values
  // is taken.
  return tips[tips.size() / 2];
}

}  // namespace

// Asks the node for its own suggestion first and works one out from the fee history when that
// fails, as not every node has the first method. If both fail, the error of the first is returned.
Result<U256> RpcClient::suggestGasTipCap(const Context& ctx) {
  auto tip = callFor(*this, ctx, "eth_maxPriorityFeePerGas", Json::array(), parseQuantity);
  if (tip) return tip;
  // When the caller's context has ended, a second request would fail as well, so the first error
  // is returned at once.
  if (auto e = ctx.err(); !e) return tip;
  auto fromHistory = tipFromFeeHistory(*this, ctx);
  if (fromHistory) return fromHistory;
  return tip;
}

Result<std::uint64_t> RpcClient::estimateGas(const Context& ctx, const CallMsg& msg) {
  return callFor(*this, ctx, "eth_estimateGas", Json::array({toJson(msg)}), parseQuantity64);
}

Result<Hash32> RpcClient::sendRawTransaction(const Context& ctx, ByteView signedTx) {
  return callFor(*this, ctx, "eth_sendRawTransaction", Json::array({toHex0x(signedTx)}), parseHash);
}

// Three outcomes must be kept apart: an empty optional means that the node has no receipt yet, a
// plain error that asking failed, and an error marked with kUndecodableReceipt that a receipt
// exists but could not be read.
Result<std::optional<Receipt>> RpcClient::transactionReceipt(const Context& ctx, const Hash32& txHash) {
  auto r = call(ctx, "eth_getTransactionReceipt", Json::array({toHex0x(txHash)}));
  if (!r) return fail(r.error());
  if (r->is_null()) return std::optional<Receipt>();
  auto receipt = parseReceipt(*r);
  if (!receipt) return fail(std::string(kUndecodableReceipt) + toHex0x(txHash) + ": " + receipt.error().message());
  return std::optional<Receipt>(std::move(*receipt));
}

// One log that cannot be read fails the whole query, so a caller never takes a shortened list for
// a complete one.
Result<std::vector<Log>> RpcClient::filterLogs(const Context& ctx, const FilterQuery& query) {
  auto r = call(ctx, "eth_getLogs", Json::array({toJson(query)}));
  if (!r) return fail(r.error());
  if (!r->is_array()) return fail("invalid logs: not a list");
  std::vector<Log> logs;
  for (const auto& l : *r) {
    auto log = parseLog(l);
    if (!log) return fail(log.error());
    logs.push_back(std::move(*log));
  }
  return logs;
}

// Asks the node for a subscription and then ties its id to a new state object. The transport is
// given that state under the id, and the Subscription reads from the same state. A transport that
// cannot deliver notifications is refused before anything is sent.
Result<std::shared_ptr<Subscription>> RpcClient::subscribe(const Context& ctx, Json params) {
  if (!transport_->notifications()) return fail(errNotificationsNotSupported);
  auto r = call(ctx, "eth_subscribe", std::move(params));
  if (!r) return fail(r.error());
  if (!r->is_string() || r->get_ref<const std::string&>().empty())
    return fail("invalid subscription ID " + escapeControls(r->dump()));
  std::string id = r->get<std::string>();
  auto state = std::make_shared<detail::SubscriptionState>();
  if (auto s = transport_->attach(id, state); !s) return fail(s.error());
  return std::shared_ptr<Subscription>(new Subscription(std::move(id), std::move(state), transport_));
}

Result<std::shared_ptr<Subscription>> RpcClient::subscribeLogs(const Context& ctx, const FilterQuery& query) {
  // A subscription delivers logs as new blocks arrive, so a block range has no meaning in it; only
  // addresses and topics are kept.
  Json q = toJson(query);
  q.erase("fromBlock");
  q.erase("toBlock");
  return subscribe(ctx, Json::array({"logs", q}));
}

bool RpcClient::supportsNotifications() const { return transport_->notifications(); }
std::uint64_t RpcClient::roundTrips() const { return transport_->roundTrips.load(); }
bool RpcClient::batching() const { return transport_->batch.load(); }
// Turning batching on again does not restore a batch size lowered by refusals. If that size is
// below 2, the next batchCall with at least two calls turns batching off again.
void RpcClient::setBatching(bool on) { transport_->batch = on; }

// ---- subscriptions ----

Subscription::Subscription(std::string id, std::shared_ptr<detail::SubscriptionState> state, std::weak_ptr<Transport> t)
    : id_(std::move(id)), state_(std::move(state)), transport_(std::move(t)) {}

// May wait for the node's answer to eth_unsubscribe, unless the subscription has already ended.
Subscription::~Subscription() { unsubscribe(); }

Result<Json> Subscription::next(const Context& ctx) {
  std::unique_lock lock(state_->mutex);
  while (true) {
    // Queued notifications are handed out before the end is reported, so those that arrived before
    // the subscription closed are not lost.
    if (!state_->queue.empty()) {
      Json v = std::move(state_->queue.front());
      state_->queue.pop_front();
      return v;
    }
    if (state_->end) return fail(*state_->end);
    if (auto e = ctx.err(); !e) return fail(e.error());
    // Ending `ctx` does not signal this condition variable, so the wait is cut into 20 ms steps to
    // notice it. The mutex is released while waiting, which lets new notifications be queued.
    state_->cv.wait_for(lock, std::chrono::milliseconds(20));
  }
}

// A notification that cannot be read as a log is an error for this call only: it has already left
// the queue, and the next call goes on with the one after it.
Result<Log> Subscription::nextLog(const Context& ctx) {
  auto v = next(ctx);
  if (!v) return fail(v.error());
  return parseLog(*v);
}

void Subscription::unsubscribe() {
  {
    std::lock_guard lock(state_->mutex);
    // Makes repeated calls harmless, such as an explicit unsubscribe followed by the destructor. A
    // subscription that ended for another reason is not cancelled at the node either.
    if (state_->end) return;
    state_->end = errSubscriptionClosed;
  }
  // Wakes a thread waiting in next(), which then hands out what is still queued and after that
  // reports the closed subscription.
  state_->cv.notify_all();
  // The weak pointer does not keep the transport alive; once the transport is gone there is no
  // connection left to cancel on. The state's lock has been released by now, so next() is not
  // blocked during the exchange.
  if (auto t = transport_.lock()) {
    t->detach(id_);
    // Tell the node; a node that does not answer must not hold us up for long.
    Context ctx = Context().withTimeout(std::chrono::seconds(5));
    (void)t->exchange(ctx, request(t->newId(), "eth_unsubscribe", Json::array({id_})));
  }
}

}  // namespace tallyvane::eth
