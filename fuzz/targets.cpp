// The bodies of the fuzz targets (see targets.hpp) and their table.
#include "targets.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/config.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "app/wallet_actions.hpp"
#include "base/decimal.hpp"
#include "cmdline/command.hpp"
#include "commands/registry.hpp"
#include "eth/abi/abi.hpp"
#include "eth/hex.hpp"
#include "eth/keys/keyfile.hpp"
#include "eth/rlp.hpp"
#include "eth/rpc/client.hpp"
#include "eth/rpc/transport.hpp"
#include "eth/transaction.hpp"
#include "term/print.hpp"
#include "wallet/calldata_display.hpp"
#include "wallet/code.hpp"

namespace tallyvane::fuzz {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

namespace {

void check(bool holds, const char* what) {
  if (!holds) broken(what);
}

std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

// ---- RLP ----------------------------------------------------------------------------------------

void walkRlpItem(const eth::rlp::Item& item) {
  if (item.isList()) {
    check(item.bytes.empty(), "rlp: a list item carries string bytes");
    for (const auto& member : item.items) walkRlpItem(member);
    return;
  }
  check(item.items.empty(), "rlp: a string item carries members");
  if (auto v = item.toU256()) {
    // A string accepted as an integer is minimal, so the integer encodes to the same string.
    check(eth::rlp::encodeUint(*v) == eth::rlp::encodeBytes(item.bytes), "rlp: integer does not re-encode");
    if (auto small = item.toUint64()) check(U256(*small) == *v, "rlp: uint64 and U256 readings differ");
  } else {
    check(!item.toUint64(), "rlp: uint64 accepted what U256 refused");
  }
  if (auto a = item.toAddress()) check(item.bytes.size() == 20, "rlp: address not 20 bytes");
}

/// RLP decoding: an accepted input is one canonical item, so it encodes back to itself.
int rlpTarget(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  auto item = eth::rlp::decode(input);
  if (!item) return 0;
  check(eth::rlp::encode(*item) == Bytes(input.begin(), input.end()), "rlp: decode then encode differs");
  walkRlpItem(*item);
  return 0;
}

// ---- signed transactions --------------------------------------------------------------------------

void checkSignedTx(ByteView raw) {
  auto tx = eth::decodeSignedTx(raw);
  if (!tx) return;
  check(tx->isSigned(), "tx: decoded transaction is not signed");
  check(tx->encode() == Bytes(raw.begin(), raw.end()), "tx: decode then encode differs");
  check(tx->signedChainId().has_value(), "tx: accepted v announces no scheme");
  check(!tx->isDynamicFee() || (tx->v <= 1 && tx->chainId != 0), "tx: accepted type 2 with a bad yParity or chain ID");
  auto again = eth::decodeSignedTx(tx->encode());
  check(again.has_value() && *again == *tx, "tx: re-decoding differs");
  if (auto sender = eth::recoverSender(*tx)) {
    // The recovered sender is stable and the hash covers the whole raw transaction.
    auto twice = eth::recoverSender(*tx);
    check(twice.has_value() && *twice == *sender, "tx: sender recovery not stable");
  }
  (void)tx->hash();
}

/// The raw signed transaction decoder (what `broadcast` sends after reading its line).
int signedTxTarget(const std::uint8_t* data, std::size_t size) {
  checkSignedTx(ByteView(data, size));
  return 0;
}

/// The signed-transaction line: one line of hexadecimal (optionally "0x"), a trailing newline
/// (or CRLF) allowed, decoded to bytes and then as a signed transaction.
int signedTxLineTarget(const std::uint8_t* data, std::size_t size) {
  std::string_view line = asText(data, size);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto raw = eth::fromHex(line);
  if (!raw) return 0;
  check(eth::fromHex(eth::toHex0x(*raw)).value_or(Bytes{1}) == *raw, "hex: round trip differs");
  checkSignedTx(*raw);
  return 0;
}

// ---- ABI ----------------------------------------------------------------------------------------

const eth::Abi& walletAbi() {
  static const eth::Abi abi = [] {
    auto parsed = eth::Abi::parse(TallyvaneWithDailyLimitABI);
    if (!parsed) broken("abi: the wallet interface text does not parse");
    return std::move(*parsed);
  }();
  return abi;
}

/// Decoded values encode and decode to themselves (the encoder accepts what the decoder made).
void checkAbiRoundTrip(const std::vector<eth::AbiType>& types, const eth::AbiList& values) {
  check(values.size() == types.size(), "abi: decoded value count differs from the types");
  auto encoded = eth::abiEncode(types, values);
  check(encoded.has_value(), "abi: decoded values do not encode");
  auto decoded = eth::abiDecode(types, *encoded);
  check(decoded.has_value() && *decoded == values, "abi: decode(encode(values)) differs");
  for (const auto& v : values) (void)v.toString();
}

std::vector<std::string_view> splitOn(std::string_view text, char sep, std::size_t maxParts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < maxParts) {
    auto at = text.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

/// ABI decoding of untrusted data: call data and return data against the wallet's interface,
/// event logs, `showDataAuto`, decoding by fuzzed type lists, value texts and interface texts.
/// The first byte picks the mode, the second (where used) the function or event.
int abiTarget(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const eth::Abi& abi = walletAbi();
  const std::uint8_t mode = data[0];
  const std::uint8_t pick = data[1];
  const ByteView rest(data + 2, size - 2);
  switch (mode % 7) {
    case 0: {  // call data by its selector
      auto call = abi.decodeCall(rest);
      if (!call) return 0;
      checkAbiRoundTrip(call->method->inputTypes(), call->args);
      auto again = call->method->encodeCall(call->args);
      check(again.has_value(), "abi: decoded call does not encode");
      auto redecoded = abi.decodeCall(*again);
      check(redecoded.has_value() && redecoded->method == call->method && redecoded->args == call->args,
            "abi: call data round trip differs");
      return 0;
    }
    case 1: {  // return data of one function
      const auto& methods = abi.methods();
      if (methods.empty()) return 0;
      const eth::AbiMethod& m = methods[pick % methods.size()];
      if (auto out = m.decodeOutputs(rest)) checkAbiRoundTrip(m.outputTypes(), *out);
      return 0;
    }
    case 2: {  // an event log: topics (count from the pick) then data
      const auto& events = abi.events();
      if (events.empty()) return 0;
      const eth::AbiEvent& e = events[pick % events.size()];
      const std::size_t topicCount = std::min<std::size_t>(pick / 32u, rest.size() / 32u);
      std::vector<eth::Hash32> topics(topicCount);
      for (std::size_t i = 0; i < topicCount; ++i) std::copy_n(rest.data() + 32 * i, 32, topics[i].begin());
      const ByteView logData = rest.subspan(32 * topicCount);
      (void)e.decodeLog(topics, logData);
      if (!topics.empty()) (void)e.decodeTopics(std::span<const eth::Hash32>(topics).subspan(1));
      (void)e.decodeData(logData);
      return 0;
    }
    case 3: {  // the readable display of call data (never fails, prints on standard output)
      showDataAuto(std::cout, rest, (pick & 1) ? "\t" : "");
      return 0;
    }
    case 4: {  // a fuzzed list of elementary types, then the data
      std::string_view text = asText(rest.data(), rest.size());
      auto nl = text.find('\n');
      if (nl == std::string_view::npos) return 0;
      std::vector<eth::AbiType> types;
      for (auto name : splitOn(text.substr(0, nl), ',', 16)) {
        auto t = eth::AbiType::parse(name);
        if (!t) return 0;
        auto reparsed = eth::AbiType::parse(t->canonical());
        check(reparsed.has_value() && reparsed->canonical() == t->canonical(),
              "abi: canonical type name does not parse back");
        types.push_back(std::move(*t));
      }
      const ByteView body = rest.subspan(nl + 1);
      if (auto values = eth::abiDecode(types, body)) checkAbiRoundTrip(types, *values);
      return 0;
    }
    case 5: {  // a value text for one of the wallet's argument types
      std::vector<eth::AbiType> types;
      for (const auto& m : abi.methods())
        for (const auto& in : m.inputs) types.push_back(in.type);
      if (types.empty()) return 0;
      const eth::AbiType& type = types[pick % types.size()];
      auto value = eth::parseAbiValue(type, asText(rest.data(), rest.size()));
      if (!value) return 0;
      auto encoded = eth::abiEncode({type}, {*value});
      check(encoded.has_value(), "abi: parsed value does not encode");
      auto decoded = eth::abiDecode({type}, *encoded);
      check(decoded.has_value() && decoded->size() == 1 && (*decoded)[0] == *value,
            "abi: parsed value round trip differs");
      return 0;
    }
    default: {  // an interface text
      auto parsed = eth::Abi::parse(asText(rest.data(), rest.size()));
      if (!parsed) return 0;
      for (const auto& m : parsed->methods()) {
        (void)m.description();
        check(parsed->methodBySelector(ByteView(m.selector())) != nullptr,
              "abi: a function is not found by its selector");
      }
      for (const auto& e : parsed->events()) (void)e.topic();
      return 0;
    }
  }
}

// ---- key files ----------------------------------------------------------------------------------

/// The passphrase of the key files in the seed corpus.
constexpr std::string_view kFuzzPassphrase = "fuzz";

/// True when deriving the key costs little (so the fuzzer is not stuck in the KDF).
bool cheapKdf(const eth::KeyFileInfo& info) {
  if (info.kdf == "pbkdf2") return info.pbkdf2Iterations <= 64;
  return info.scrypt.n * info.scrypt.r * info.scrypt.p <= 8192;
}

/// The key file with its KDF cost lowered (scrypt N to 16, r and p to 1; PBKDF2 to 16 rounds),
/// everything else as it was; empty when it is not a JSON object with such members.
std::string cheapened(std::string_view text) {
  try {
    auto j = nlohmann::ordered_json::parse(text);
    for (const char* name : {"crypto", "Crypto"}) {
      if (!j.is_object() || !j.contains(name) || !j[name].is_object()) continue;
      auto& crypto = j[name];
      if (!crypto.contains("kdfparams") || !crypto["kdfparams"].is_object()) continue;
      auto& params = crypto["kdfparams"];
      if (params.contains("n")) params["n"] = 16;
      if (params.contains("r")) params["r"] = 1;
      if (params.contains("p")) params["p"] = 1;
      if (params.contains("c")) params["c"] = 16;
      return j.dump();
    }
  } catch (const std::exception&) {
  }
  return {};
}

void checkDecrypted(const Result<eth::DecryptedKey>& key, const eth::KeyFileInfo& info) {
  if (!key) return;
  check(key->key.bytes().size() == 32, "keyfile: decrypted secret is not 32 bytes");
  if (info.address) check(key->address == *info.address, "keyfile: decrypted key differs from the address member");
  auto again = eth::PrivateKey::fromBytes(key->key.bytes());
  check(again.has_value() && again->address() == key->address, "keyfile: decrypted secret derives another address");
}

/// Key-file parsing and decryption, with the KDF cost capped.
int keyfileTarget(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = asText(data, size);
  auto info = eth::inspectKeyFile(text);
  if (!info) {
    // What the structure check refuses is refused by decryption as well (before any KDF work).
    if (size < 4096) check(!eth::decryptKeyFile(text, kFuzzPassphrase), "keyfile: decrypted what inspection refused");
    return 0;
  }
  if (cheapKdf(*info)) {
    checkDecrypted(eth::decryptKeyFile(text, kFuzzPassphrase), *info);
    return 0;
  }
  const std::string cheap = cheapened(text);
  if (cheap.empty()) return 0;
  auto cheapInfo = eth::inspectKeyFile(cheap);
  if (cheapInfo && cheapKdf(*cheapInfo)) checkDecrypted(eth::decryptKeyFile(cheap, kFuzzPassphrase), *cheapInfo);
  return 0;
}

// ---- JSON-RPC answers -----------------------------------------------------------------------------

/// Reads every value the client reads from a node's answer: quantities, hashes, logs, receipts.
void readRpcValue(const eth::Json& v, int depth) {
  (void)eth::parseQuantity(v);
  if (auto q = eth::parseQuantity64(v)) {
    auto wide = eth::parseQuantity(v);
    check(wide.has_value() && *wide == U256(*q), "rpc: 64-bit and 256-bit quantity readings differ");
    check(eth::parseQuantity(eth::Json(eth::toQuantity(*q))).value_or(U256(1) + *q) == U256(*q),
          "rpc: quantity does not read back");
  }
  (void)eth::parseHash(v);
  (void)eth::parseLog(v);
  if (auto r = eth::parseReceipt(v)) (void)r->logs.size();
  if (depth > 3) return;
  if (v.is_object() || v.is_array())
    for (const auto& member : v) readRpcValue(member, depth + 1);
}

/// A node's answers: the byte stream of an IPC or WebSocket connection cut into JSON texts (in
/// two pieces at a fuzzed point), each parsed and read as the client reads results.
int rpcTarget(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view stream = asText(data + 1, size - 1);
  const std::size_t cut = std::min<std::size_t>(data[0], stream.size());
  eth::detail::JsonSplitter splitter;
  std::vector<std::string> texts = splitter.feed(stream.substr(0, cut));
  if (!splitter.bad()) {
    auto more = splitter.feed(stream.substr(cut));
    texts.insert(texts.end(), more.begin(), more.end());
  }
  // Each text as the transports read it: within the limits of size, depth and values, then parsed;
  // what passes can be copied and printed without exhausting the stack.
  auto read = [](std::string_view text) {
    auto v = eth::parseAnswer(text);
    if (!v) return;
    check(eth::checkAnswerShape(text).has_value(), "rpc: parsed an answer whose shape is refused");
    readRpcValue(*v, 0);
    const eth::Json copy = *v;
    (void)copy.dump();
  };
  for (const auto& text : texts) read(text);
  read(stream);
  return 0;
}

// ---- the TOML configuration ---------------------------------------------------------------------

/// A private directory for files the targets write, made once per process.
const std::filesystem::path& scratchDir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tallyvane-fuzz-XXXXXX").string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) broken("cannot make a scratch directory");
    return std::filesystem::path(name.data());
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchDir(), ignored);
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

bool writeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

/// The configuration reader over a fuzzed file; what it reads, it writes and reads back the same.
int configTarget(const std::uint8_t* data, std::size_t size) {
  const auto path = scratchDir() / "config.toml";
  const auto copy = scratchDir() / "written.toml";
  if (!writeFile(path, asText(data, size))) broken("config: cannot write the input file");
  ConfigStore store;
  if (!store.ReadFile(path.string())) return 0;
  for (std::string_view key : {ConfigKeyWalletPath, ConfigKeyRPCURL, ConfigKeyContractAddress, ConfigKeyFrom})
    (void)store.GetString(key);
  // A new file each time: the written file carries over what was read, nothing of the last input.
  std::error_code ignored;
  std::filesystem::remove(copy, ignored);
  if (!store.WriteFile(copy.string())) return 0;
  ConfigStore reread;
  check(reread.ReadFile(copy.string()).has_value(), "config: the written file does not read back");
  for (std::string_view key : {ConfigKeyWalletPath, ConfigKeyRPCURL, ConfigKeyContractAddress, ConfigKeyFrom})
    check(reread.GetString(key) == store.GetString(key), "config: a setting changed through writing and reading");
  return 0;
}

// ---- the flag tokenizer and the command tree ------------------------------------------------------

/// Reads every flag of the command the parser chose, as a run function does.
void touchFlags(Command& c) {
  for (Command* at = &c; at != nullptr; at = at->Parent()) {
    for (const auto* set : {&at->Flags(), &at->PersistentFlags()}) {
      for (const auto& f : set->All()) {
        (void)c.Changed(f->Name());
        switch (f->Type()) {
          case FlagType::Bool: (void)c.GetBool(f->Name()); break;
          case FlagType::Int: (void)c.GetInt(f->Name()); break;
          case FlagType::Text: (void)c.GetString(f->Name()); break;
        }
      }
    }
  }
}

/// A tree with every kind of flag, argument rule, alias and required flag the parser handles.
std::unique_ptr<Command> syntheticTree() {
  RunFunc run = [](Command& c, const Args&) { touchFlags(c); };
  auto root = std::make_unique<Command>();
  root->Use = "tv";
  root->Short = "root";
  root->PersistentFlags().String("config", 'c', "./config.toml", "the `path` to config file");
  root->PersistentFlags().Bool("verbose", 'v', false, "say more");
  root->PersistentPreRun = [](Command& c, const Args&) {
    touchFlags(c);
    return 0;
  };

  auto tx = std::make_unique<Command>();
  tx->Use = "tx";
  tx->Short = "transactions";
  tx->PersistentFlags().Int("gas", 'g', 21000, "gas `limit`");
  auto submit = std::make_unique<Command>();
  submit->Use = "submit <amount>";
  submit->Aliases = {"pay"};
  submit->MinArgs = 1;
  submit->Flags().String("to", 't', "", "target `address`");
  submit->Flags().Int("numOfNew", 'n', 1, "how many");
  submit->Flags().Bool("faucet", 'f', false, "ask the faucet");
  submit->Flags().Bool("save", 's', true, "save");
  submit->MarkFlagRequired("to");
  submit->Run = run;
  tx->AddCommand(std::move(submit));
  auto confirm = std::make_unique<Command>();
  confirm->Use = "confirm <id>";
  confirm->DisableFlagsInUseLine = true;
  confirm->MinArgs = 1;
  confirm->Run = run;
  tx->AddCommand(std::move(confirm));
  root->AddCommand(std::move(tx));

  auto list = std::make_unique<Command>();
  list->Use = "list";
  list->Flags().Bool("all", 'a', false, "everything");
  list->Flags().Bool("brief", 'b', false, "less");
  list->Flags().Int("count", 'n', 10, "how many");
  list->Run = run;
  root->AddCommand(std::move(list));
  root->AddHelpCommand();
  return root;
}

/// Commands whose run functions stay: they only print (help, version, the root's usage).
bool offlineCommand(const Command& c) { return c.Parent() == nullptr || c.Name() == "help" || c.Name() == "version"; }

/// Replaces every run function and hook that could reach a node, a key store or the file system
/// with one that reads the parsed flags, recursively.
void disarm(Command& c) {
  if (!offlineCommand(c) && c.Run) c.Run = [](Command& self, const Args&) { touchFlags(self); };
  if (c.PersistentPreRun)
    c.PersistentPreRun = [](Command& self, const Args&) {
      touchFlags(self);
      return 0;
    };
  for (const auto& child : c.Commands()) disarm(*child);
}

/// The flag tokenizer and the command tree: the input is an argument vector (words separated by
/// NUL bytes). The first byte picks the application's own tree (with every command's run function
/// replaced, except the printing ones) or a synthetic tree with every kind of flag.
int cmdTarget(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool synthetic = (data[0] & 1) != 0;
  Args args;
  for (auto word : splitOn(asText(data + 1, size - 1), '\0', 64)) args.emplace_back(word);
  if (args.size() == 1 && args[0].empty()) args.clear();
  int status = 0;
  if (synthetic) {
    auto root = syntheticTree();
    status = root->Execute(args, std::cout, std::cerr);
  } else {
    auto cli = NewCLIRecord();
    disarm(*cli->rootCmd);
    status = cli->Execute(args);
  }
  check(status == 0 || status == 1 || status == 255, "cmd: unexpected exit status");
  return 0;
}

// ---- decimal numbers ------------------------------------------------------------------------------

/// The text of a decimal without its leading zeros ("0" for zeros only).
std::string_view withoutLeadingZeros(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

/// The one reader of decimal integers and the readers built on it: what is accepted is digits
/// only (after one optional sign where a sign is taken), no longer than the cap, and reads as the
/// value those digits name in base 10; the narrower readers agree with the wide one; an amount
/// prints back to a text that reads as the same amount.
int decimalTarget(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = asText(data, size);
  auto v = ParseDecimal(text);
  check(v.has_value() == (IsDigits(text) && text.size() <= kMaxDecimalDigits),
        "decimal: accepted other than capped digits");
  if (v) check(v->str() == withoutLeadingZeros(text), "decimal: value differs from its digits");
  if (auto capped = ParseDecimal(text, 5))
    check(text.size() <= 5 && v && *capped == *v, "decimal: the cap was not kept");

  auto s = ParseSignedDecimal(text);
  const bool sign = !text.empty() && (text.front() == '-' || text.front() == '+');
  auto magnitude = ParseDecimal(sign ? text.substr(1) : text);
  check(s.has_value() == magnitude.has_value(), "decimal: signed reading differs from the digits' reading");
  if (s) check(*s == (text.front() == '-' ? BigInt(-*magnitude) : *magnitude), "decimal: sign not applied");

  auto u = ParseDecimalU64(text);
  if (u)
    check(v && BigInt(*u) == *v, "decimal: 64-bit reading differs");
  else if (v && text.size() <= 20)
    check(*v > std::numeric_limits<std::uint64_t>::max(), "decimal: 64-bit reading refused a fit");
  auto i = ParseDecimalI64(text);
  if (i) check(s && BigInt(*i) == *s, "decimal: signed 64-bit reading differs");

  auto id = parseTransactionID(text);
  check(id.has_value() == (v && *v <= maxValue), "decimal: transaction ID reading differs");

  for (const char* unit : {"ORL", "WEI"}) {
    auto wei = getAmountWei(text, unit);
    if (!wei) continue;
    check(*wei >= 0, "amount: negative");
    auto again = getAmountWei(getWeiAmountTextByUnit(*wei, unit), unit);
    check(again.has_value() && *again == *wei, "amount: printed text does not read back");
  }
  return 0;
}

// ---- the table ----------------------------------------------------------------------------------

constexpr Target kTargets[] = {
    {"rlp", &rlpTarget},
    {"signed_tx", &signedTxTarget},
    {"signed_tx_line", &signedTxLineTarget},
    {"abi", &abiTarget},
    {"keyfile", &keyfileTarget},
    {"rpc", &rpcTarget},
    {"config", &configTarget},
    {"cmd", &cmdTarget},
    {"decimal", &decimalTarget},
};

}  // namespace

std::span<const Target> targets() { return kTargets; }

TargetFn findTarget(std::string_view name) {
  for (const auto& t : kTargets)
    if (name == t.name) return t.fn;
  return nullptr;
}

}  // namespace tallyvane::fuzz
