// The transaction record's file form and the file routines of the offline workflow.
#include "app/transaction_file.hpp"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/amounts.hpp"
#include "app/record.hpp"
#include "app/vocabulary.hpp"
#include "base/decimal.hpp"
#include "base/files.hpp"
#include "base/secret.hpp"
#include "base/text.hpp"
#include "eth/hex.hpp"
#include "wallet/calldata_display.hpp"

namespace tallyvane {

namespace {

using Json = nlohmann::json;

// ---- Reading: one flat JSON object, numbers kept as their exact text ----------------------------

enum class Kind { Missing, Null, String, Number, Bool, Composite };

// Kind tells later decoders how to take the text: Null and Composite entries carry an empty one,
// and Number keeps its digits, so range checks run on what the file says. A key that is not in the
// map at all counts as missing.
struct Field {
  Kind kind = Kind::Missing;
  std::string text;  // a string's content or a number's digits
};

/// Collects the members of a top-level object; nested values are only marked as composite.
/// Numbers larger than 64 bits reach `number_float` with their text, so nothing is rounded.
class FlatObjectReader : public nlohmann::json_sax<Json> {
public:
  std::map<std::string, Field> fields;   // by lower-case key; a second one is an error
  std::vector<std::string> unknownKeys;  // top-level keys that are none of ours, as written
  // Filled just before a callback returns false to stop the parse; decodeFileForm then reports it
  // as the reason.
  std::string error;

  bool null() override { return put(Kind::Null, ""); }
  bool boolean(bool v) override { return put(Kind::Bool, v ? "true" : "false"); }
  // The library calls this for integers with a minus sign that fit 64 bits, so the text may start
  // with '-'; bigField handles the sign.
  bool number_integer(number_integer_t v) override { return put(Kind::Number, std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Kind::Number, std::to_string(v)); }
  // The double is ignored and the source text kept. 18446744073709551616 (2^64) arrives here with
  // all its digits and is still an integer to bigField, while 1.5 or 1e3 keeps its point or
  // exponent and is refused there.
  bool number_float(number_float_t, const string_t& s) override { return put(Kind::Number, s); }
  bool string(string_t& v) override { return put(Kind::String, v); }
  // JSON text has no binary values; the override exists because the interface demands it.
  bool binary(binary_t&) override { return put(Kind::Composite, ""); }
  // Depth 0 is the transaction object itself. An object met at depth 1 is the value of a top-level
  // key, so it is marked under key_ before the depth grows; after that its own members are
  // skipped.
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      sawObject_ = true;
    } else if (depth_ == 1) {
      put(Kind::Composite, "");
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      error = "json: cannot unmarshal array into a transaction";
      return false;
    }
    if (depth_ == 1) put(Kind::Composite, "");
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Keys of nested objects are ignored, so they neither replace key_ nor count as unknown. The
  // lower-case form is used for matching, while the unknown list keeps the spelling of the file
  // for the message in checkBeforeSigning.
  bool key(string_t& k) override {
    if (depth_ == 1) {
      key_ = asciiLower(k);
      if (!knownKey(key_)) unknownKeys.push_back(k);
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // A number too large even for a double: the reader's message would quote all its digits.
    if (ex.id == 406) {
      error = "json: number out of range at byte " + std::to_string(position);
      return false;
    }
    // Where and what, never the text: the file may carry a passphrase.
    error = jsonErrorWithoutExcerpt(ex.what());
    return false;
  }
  [[nodiscard]] bool sawObject() const noexcept { return sawObject_; }

private:
  // Stores a value by depth. At depth 0 the whole file is one scalar: null passes and leaves no
  // fields, anything else is refused. At depth 1 the value belongs to key_. Deeper values are
  // dropped, because their parent is already marked Composite.
  bool put(Kind kind, std::string text) {
    if (depth_ == 0) {
      if (kind != Kind::Null) {
        error = "json: cannot unmarshal a non-object into a transaction";
        return false;
      }
      return true;
    }
    if (depth_ == 1) {
      // Two keys that match alike ("to" and "TO") leave it open which one the file means.
      if (!fields.emplace(key_, Field{kind, std::move(text)}).second) {
        // Only a known key is quoted; the text of an unknown one stays out of the message.
        error = "json: duplicate key " + (knownKey(key_) ? "\"" + key_ + "\"" : std::string("in the object")) +
                " (keys match without regard to letter case)";
        return false;
      }
    }
    return true;
  }
  // Expects the lower-case form, hence "gasprice" and "networkid". A key added here must also be
  // decoded in decodeFileForm: once listed it no longer lands in unknownKeys, so
  // checkBeforeSigning would let it pass unread.
  static bool knownKey(std::string_view k) {
    for (std::string_view known : {"from", "to", "value", "unit", "data", "nonce", "gasprice", "gas", "networkid",
                                   "password", "type", "maxfeepergas", "maxpriorityfeepergas"})
      if (k == known) return true;
    return false;
  }
  // 0 outside the top-level value, 1 among its members, 2 or more inside nested values.
  int depth_ = 0;
  bool sawObject_ = false;
  std::string key_;
};

Error typeError(std::string_view key, std::string_view want) {
  return Error("json: cannot unmarshal value of \"" + std::string(key) + "\" into " + std::string(want));
}

/// A string member; Missing and Null give no value.
Result<std::optional<std::string>> stringField(const std::map<std::string, Field>& f, std::string_view key) {
  auto it = f.find(std::string(key));
  // Lookups use the lower-case key, since that is how the reader stores it; "gasPrice" would find
  // nothing.
  if (it == f.end() || it->second.kind == Kind::Null) return std::optional<std::string>();
  if (it->second.kind != Kind::String) return fail(typeError(key, "a string"));
  return std::optional<std::string>(it->second.text);
}

Error rangeError(std::string_view key, std::string_view range) {
  return Error("json: value of \"" + std::string(key) + "\" out of range of " + std::string(range));
}

/// A JSON integer (digits with an optional minus; no fraction, no exponent) from `least` to
/// `most`; Missing and Null give no value. Digits beyond what `most` can have are refused unread.
Result<std::optional<BigInt>> bigField(const std::map<std::string, Field>& f, std::string_view key, const BigInt& least,
                                       const BigInt& most, std::string_view range) {
  auto it = f.find(std::string(key));
  if (it == f.end() || it->second.kind == Kind::Null) return std::optional<BigInt>();
  std::string_view text = it->second.text;
  if (it->second.kind != Kind::Number) return fail(typeError(key, "an integer"));
  // The sign is taken off first, so that the digit test and the length limit apply to the
  // magnitude alone.
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (!IsDigits(text)) return fail(typeError(key, "an integer"));
  // The limit is the digit count of `most`. For 64-bit fields that is 20: a number of 21 digits
  // stops here, while 18446744073709551616 also has 20 digits, is parsed, and fails the comparison
  // with `most` below.
  auto v = ParseDecimal(text, most.str().size());
  if (!v) return fail(rangeError(key, range));
  if (negative) *v = -*v;
  if (*v < least || *v > most) return fail(rangeError(key, range));
  return std::optional<BigInt>(std::move(*v));
}

// Absent, null and 0 all come out as 0. Where the difference matters, as for "gas", the caller has
// to look at the field itself. The final cast loses nothing, because bigField has already held the
// value to 64 bits.
Result<std::uint64_t> uint64Field(const std::map<std::string, Field>& f, std::string_view key) {
  auto v = bigField(f, key, 0, std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer");
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::uint64_t{0};
  return static_cast<std::uint64_t>(**v);
}

Result<std::optional<eth::Address>> addressField(const std::map<std::string, Field>& f, std::string_view key) {
  auto s = stringField(f, key);
  if (!s) return std::unexpected(s.error());
  if (!*s) return std::optional<eth::Address>();
  std::string_view t = **s;
  // Tested before the general format check, so that a mistyped letter or wrong case gets the
  // checksum message instead of the one about digits.
  if (t.size() == 42 && eth::hasWrongChecksum(t))
    return fail("json: \"" + std::string(key) + "\" mixes upper and lower case but is not its EIP-55 checksum");
  // Size 42 together with 40 left after stripping proves that the two extra characters are the 0x
  // prefix; 42 characters without a prefix would keep their length and fail.
  if (t.size() != 42 || eth::strip0x(t).size() != 40 || !eth::isHexAddress(t))
    return fail("json: \"" + std::string(key) + "\" is not 0x and 40 hexadecimal digits");
  auto a = eth::parseAddress(t);
  if (!a) return std::unexpected(a.error());
  return std::optional<eth::Address>(*a);
}

Result<std::optional<Bytes>> bytesField(const std::map<std::string, Field>& f, std::string_view key) {
  auto s = stringField(f, key);
  if (!s) return std::unexpected(s.error());
  if (!*s) return std::optional<Bytes>();
  std::string_view t = **s;
  // An unchanged length means there was no prefix to strip, so bare hexadecimal is refused.
  if (eth::strip0x(t).size() == t.size())
    return fail("json: \"" + std::string(key) + "\" is not 0x and an even number of hexadecimal digits");
  auto b = eth::fromHex(t);
  if (!b) return fail("json: \"" + std::string(key) + "\" is not 0x and an even number of hexadecimal digits");
  return std::optional<Bytes>(std::move(*b));
}

/// The intermediate record: every key of the file form, decoded and type-checked.
struct FileForm {
  std::optional<eth::Address> from, to;
  std::optional<std::string> value, unit, password;
  std::optional<Bytes> data;
  std::uint64_t nonce = 0, gas = 0;
  std::optional<BigInt> gasPrice, networkID;
  std::optional<BigInt> type, maxFeePerGas, maxPriorityFeePerGas;
  // Tells "gas": 0 from no gas at all, which the plain integer above cannot.
  bool gasGiven = false;
  std::vector<std::string> unknownKeys;
  // Runs on the error returns of UnmarshalJSON as well, so this copy of the passphrase is wiped on
  // each path out.
  ~FileForm() {
    if (password) wipe(*password);
  }
};

// Parses first, then decodes field by field, then checks the fields against each other. The first
// problem ends it and may leave `out` partly filled, so the caller must use `out` only after
// success.
Status decodeFileForm(std::string_view bytes, FileForm& out) {
  FlatObjectReader reader;
  bool ok = false;
  try {
    // The last argument asks for strict parsing: anything but whitespace after the top-level value
    // is an error.
    ok = Json::sax_parse(bytes.begin(), bytes.end(), &reader, Json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return fail(jsonErrorWithoutExcerpt(e.what()));
  }
  if (!ok) return fail(reader.error.empty() ? std::string("json: invalid transaction file") : reader.error);
  const auto& f = reader.fields;
// Evaluates the expression once and returns from decodeFileForm on an error, so the order of the
// lines below decides which problem is reported when a file has several.
#define TV_TAKE(target, expr)                    \
  do {                                           \
    auto r_ = (expr);                            \
    if (!r_) return std::unexpected(r_.error()); \
    (target) = std::move(*r_);                   \
  } while (false)
  TV_TAKE(out.from, addressField(f, "from"));
  TV_TAKE(out.to, addressField(f, "to"));
  TV_TAKE(out.value, stringField(f, "value"));
  TV_TAKE(out.unit, stringField(f, "unit"));
  TV_TAKE(out.data, bytesField(f, "data"));
  TV_TAKE(out.nonce, uint64Field(f, "nonce"));
  TV_TAKE(out.gasPrice, bigField(f, "gasprice", 0, maxValue, "0 to 2^256 - 1"));
  TV_TAKE(out.gas, uint64Field(f, "gas"));
  out.gasGiven = f.contains("gas") && f.at("gas").kind != Kind::Null;
  // The lower bound is 1 here, unlike the fees: a chain ID of 0 is refused, and a file that wants
  // no chain ID leaves the key out or gives null.
  TV_TAKE(out.networkID, bigField(f, "networkid", 1, maxValue, "1 to 2^256 - 1"));
  TV_TAKE(out.password, stringField(f, "password"));
  TV_TAKE(out.type, bigField(f, "type", 0, 2, "0 (legacy) or 2 (EIP-1559)"));
  TV_TAKE(out.maxFeePerGas, bigField(f, "maxfeepergas", 0, maxValue, "0 to 2^256 - 1"));
  TV_TAKE(out.maxPriorityFeePerGas, bigField(f, "maxpriorityfeepergas", 0, maxValue, "0 to 2^256 - 1"));
#undef TV_TAKE
  out.unknownKeys = std::move(reader.unknownKeys);
  // The range above can only cut off the ends, 0 and 2, so the 1 between them needs its own
  // refusal.
  if (out.type && *out.type == 1) return fail(rangeError("type", "0 (legacy) or 2 (EIP-1559)"));
  // Fees of both forms leave it open what the transaction pays.
  const bool typeTwo = out.type && *out.type == 2;
  // A null "gasPrice" leaves the optional empty and so does not conflict with type 2.
  if (typeTwo && out.gasPrice)
    return fail(
        std::string("json: a type-2 transaction (\"type\": 2) pays by \"maxFeePerGas\" and "
                    "\"maxPriorityFeePerGas\", not by \"gasPrice\"; remove one of them"));
  if (!typeTwo && (out.maxFeePerGas || out.maxPriorityFeePerGas))
    return fail(
        std::string("json: \"maxFeePerGas\" and \"maxPriorityFeePerGas\" are for a type-2 transaction: "
                    "add \"type\": 2 (and no \"gasPrice\"), or remove them"));
  return {};
}

// Adds the quotes and escapes through the JSON library. The text must be valid UTF-8, because dump
// throws on other bytes.
std::string jsonString(std::string_view s) { return Json(std::string(s)).dump(); }

// Gives bare digits for use as a JSON number, exact even beyond 64 bits, which a number held by
// the JSON library would not be.
std::string jsonBig(const std::optional<BigInt>& v) { return v ? v->str() : std::string("null"); }

// An absent value becomes 0, so a caller that must tell the two apart has to look at the optional.
// The range is checked before the narrowing to 256 bits.
Result<U256> toU256(const std::optional<BigInt>& v, std::string_view what) {
  if (!v) return U256(0);
  if (*v < 0 || *v > maxValue) return fail(std::string(what) + " out of range");
  return U256(*v);
}

}  // namespace

Transaction::~Transaction() { wipe(Password); }

BigInt defaultNetworkID() { return BigInt(DefaultChainID); }

// The object is put together as text because a Json object would sort its keys and could not hold
// integers above 64 bits exactly. Each second element is finished JSON, already quoted where it is
// a string.
Result<std::string> Transaction::MarshalJSON(bool indent) const {
  const Transaction copy = *this;
  std::vector<std::pair<std::string, std::string>> members{
      {"from", jsonString(copy.From.lowerHex())},
      {"to", jsonString(copy.To.lowerHex())},
      {"value", jsonString(getWeiAmountTextByUnit(copy.Value, copy.Unit))},
      {"unit", jsonString(copy.Unit)},
      {"data", jsonString(eth::toHex0x(copy.Data))},
      {"nonce", std::to_string(copy.Nonce)},
      {"gasPrice", jsonBig(copy.GasPrice)},
      {"gas", std::to_string(copy.GasLimit)},
      {"networkID", jsonBig(copy.NetworkID)},
  };
  if (copy.Type == 2) {
    // In place of the gas price, after the nonce.
    auto at = members.begin() + 6;
    // Position 6 is "gasPrice", counting "from" as 0. Erasing it leaves the iterator on "gas", so
    // the three new members land between "nonce" and "gas". A member added or moved before it
    // needs the index changed.
    at = members.erase(at);
    members.insert(at, {{"type", "2"},
                        {"maxFeePerGas", jsonBig(copy.MaxFeePerGas)},
                        {"maxPriorityFeePerGas", jsonBig(copy.MaxPriorityFeePerGas)}});
  }
  std::string out = indent ? "{\n" : "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (indent) out += ' ';
    out += jsonString(members[i].first);
    out += indent ? ": " : ":";
    out += members[i].second;
    if (i + 1 < members.size()) out += ',';
    if (indent) out += '\n';
  }
  // No newline follows the brace; saveByteToFile and printTxIndent each add their own.
  out += '}';
  return out;
}

// Decodes into a separate form before touching the record. From, Unit, Value, Nonce, Type and the
// type-2 fees are then replaced even when the file omits them, while To, Data, GasPrice, NetworkID
// and Password keep their old content unless the file gives one.
Status Transaction::UnmarshalJSON(std::string_view bytes) {
  FileForm t;
  if (auto st = decodeFileForm(bytes, t); !st) return st;
  From = t.from.value_or(eth::Address{});
  if (t.to) To = *t.to;
  // To may still hold an earlier destination, such as the one applyTranDefault sets, so this flag
  // is what lets checkBeforeSigning insist on one from the file.
  ToGiven = t.to.has_value();
  Unit = t.unit.value_or("");
  // Needs Unit from the line above: the same text stands for different amounts in "ORL" and "WEI".
  auto value = getAmountWei(t.value.value_or(""), Unit);
  if (!value) return std::unexpected(value.error());
  if (*value > maxValue) return fail(rangeError("value", "0 to 2^256 - 1 WEI"));
  Value = std::move(*value);
  if (t.data) Data = std::move(*t.data);
  Nonce = t.nonce;
  if (t.gasPrice) GasPrice = *t.gasPrice;
  // A file without "type" is legacy, whatever the record held before.
  Type = t.type ? static_cast<int>(*t.type) : 0;
  // Drops a gas price left from before, for example the 1 WEI of applyTranDefault, so that a
  // type-2 record holds only its own fees.
  if (Type == 2) GasPrice.reset();
  MaxFeePerGas = t.maxFeePerGas;
  MaxPriorityFeePerGas = t.maxPriorityFeePerGas;
  // A smaller figure does not reach GasLimit but is kept in FileGas. With "gas": 20000 the old
  // limit stays, and checkBeforeSigning refuses the file quoting 20000.
  if (t.gas >= kMinGasLimit) GasLimit = t.gas;
  FileGas = t.gasGiven ? std::optional<std::uint64_t>(t.gas) : std::nullopt;
  UnknownKeys = std::move(t.unknownKeys);
  if (t.networkID) NetworkID = *t.networkID;
  if (t.password && !t.password->empty()) {
    // Wiped before the assignment, since a longer passphrase may move the string to new memory and
    // leave the old characters behind in the freed block.
    wipe(Password);
    Password = *t.password;
  }
  return {};
}

// Absent amounts and fees become 0 here without an error, and the chain ID is not set;
// checkBeforeSigning demands the type-2 fees and takes the chain from chainIdOf.
Result<eth::LegacyTx> unsignedTxOf(const Transaction& tran) {
  eth::LegacyTx tx;
  tx.nonce = tran.Nonce;
  tx.to = tran.To;
  auto value = toU256(tran.Value, "value");
  if (!value) return std::unexpected(value.error());
  tx.value = *value;
  tx.gasLimit = tran.GasLimit;
  if (tran.Type == 2) {
    tx.type = eth::TxType::dynamicFee;
    auto maxFee = toU256(tran.MaxFeePerGas, "maxFeePerGas");
    if (!maxFee) return std::unexpected(maxFee.error());
    tx.maxFeePerGas = *maxFee;
    auto tip = toU256(tran.MaxPriorityFeePerGas, "maxPriorityFeePerGas");
    if (!tip) return std::unexpected(tip.error());
    tx.maxPriorityFeePerGas = *tip;
  } else {
    auto price = toU256(tran.GasPrice, "gasPrice");
    if (!price) return std::unexpected(price.error());
    tx.gasPrice = *price;
  }
  tx.data = tran.Data;
  return tx;
}

// An empty ChainId is a valid result, not a failure, so callers test the Result first and the
// chain inside it second. The range is checked again because a record need not come from a file.
Result<eth::ChainId> chainIdOf(const Transaction& tran) {
  if (!tran.NetworkID) return eth::ChainId();
  if (*tran.NetworkID <= 0 || *tran.NetworkID > maxValue) return fail("networkID out of range");
  return eth::ChainId(U256(*tran.NetworkID));
}

Status checkBeforeSigning(const Transaction& tran) {
  // Every key of the file is read, or nothing is signed: a key dropped here ("accessList") would
  // make the signature cover another transaction than the one the file describes.
  if (!tran.UnknownKeys.empty()) {
    // Key names come from the file, so the message is bounded: at most three names, each cut to 40
    // bytes and then escaped. Five unknown keys give three names and " and 2 more".
    std::string names;
    const std::size_t shown = std::min<std::size_t>(tran.UnknownKeys.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
      if (i != 0) names += ", ";
      std::string name = tran.UnknownKeys[i];
      if (name.size() > 40) name = name.substr(0, 40) + "...";
      names += "\"" + escapeControls(name) + "\"";
    }
    if (tran.UnknownKeys.size() > shown) names += " and " + std::to_string(tran.UnknownKeys.size() - shown) + " more";
    return fail("the transaction file has " + std::string(tran.UnknownKeys.size() == 1 ? "a key" : "keys") +
                " that sign does not know: " + names +
                "; what sign cannot read it cannot sign, so remove it or sign with a tool that takes it");
  }
  if (!tran.ToGiven) return fail(std::string("the transaction file names no destination (\"to\")"));
  if (tran.To.isZero()) return fail(std::string("the destination (\"to\") is the zero address"));
  // Below the intrinsic cost no node takes a transaction. The file's own figure counts: signing
  // another one than it says would sign something the owner did not see.
  if (tran.FileGas ? *tran.FileGas < kMinGasLimit : tran.GasLimit < kMinGasLimit) {
    // Reached when neither the file nor the record has a limit. An explicit "gas": 0 sets FileGas
    // and gets the message below, which quotes the figure.
    if (!tran.FileGas && tran.GasLimit == 0)
      return fail(std::string("the transaction file gives no gas limit (\"gas\", at least 21000)"));
    return fail("the gas limit (\"gas\") is " + std::to_string(tran.FileGas.value_or(tran.GasLimit)) +
                ", below 21000, the least any transaction takes: no node would take it");
  }
  // Every argument of a wallet call is shown before anything is signed.
  if (auto shown = decodeCallForDisplay(tran.Data); !shown)
    return fail(shown.error().message() + "; call data that cannot be shown in full is not signed");
  // This local transaction serves the remaining checks and the size estimate; the record itself is
  // not changed.
  auto tx = unsignedTxOf(tran);
  if (!tx) return std::unexpected(tx.error());
  auto chainId = chainIdOf(tran);
  if (!chainId) return std::unexpected(chainId.error());
  if (tx->isDynamicFee()) {
    if (!*chainId) return fail(std::string("a type-2 transaction needs its chain: the file gives no \"networkID\""));
    // Looks at the record and not at tx, where unsignedTxOf has already turned a missing fee into
    // 0. A fee written as 0 is accepted.
    if (!tran.MaxFeePerGas || !tran.MaxPriorityFeePerGas)
      return fail(std::string("a type-2 transaction needs \"maxFeePerGas\" and \"maxPriorityFeePerGas\""));
    // Equal fees pass; only a max fee strictly below the priority fee is refused.
    if (tx->maxFeePerGas < tx->maxPriorityFeePerGas)
      return fail("the max fee per gas (" + tx->maxFeePerGas.str() + " WEI) is below the priority fee (" +
                  tx->maxPriorityFeePerGas.str() + " WEI)");
    tx->chainId = **chainId;
  }
  // The largest signature the scheme can give: v for the chain ID, r and s of 32 bytes.
  const U256 most = std::numeric_limits<U256>::max();
  // A type-2 signature carries a parity of 0 or 1. A legacy v is at most 28 without a chain ID and
  // at most twice the chain ID plus 36 with one: 31337 gives 62710. Where that sum would exceed
  // 256 bits, the largest value stands in for it.
  if (tx->isDynamicFee())
    tx->v = 1;
  else
    tx->v = !*chainId ? U256(28) : (**chainId > (most - 36) / 2 ? most : **chainId * 2 + 36);
  tx->r = most;
  tx->s = most;
  // RLP drops leading zero bytes, so filling r and s completely gives an upper bound; the real
  // signature can only be as long or shorter.
  const std::size_t size = tx->encode().size();
  // The limit works out to (65536 - 3) / 2 = 32766 bytes. In hexadecimal with 0x that is a line of
  // 65534 characters, which readLineFromFile still accepts.
  if (size > kMaxSignedTxBytes)
    return fail("the signed transaction would take up to " + std::to_string(size) + " bytes, more than the " +
                std::to_string(kMaxSignedTxBytes) + " that broadcast reads");
  return {};
}

Status saveByteToFile(std::string_view bytes, const std::string& path) {
  std::string content(bytes);
  // Added whatever the text ends in, so text that already has a final newline gets an empty line
  // after it.
  content += '\n';
  return writeFileSafely(path, content, {.newMode = 0666, .maskNewMode = true, .replace = true});
}

Status saveStringToFile(std::string_view text, const std::string& path) { return saveByteToFile(text, path); }

Result<std::string> readLineFromFile(const std::string& path) {
  // Read until the first non-empty line is complete (or too long to take): what follows it is
  // never needed.
  std::size_t scanned = 0;
  std::size_t lineStart = 0;
  // Gets the text read so far, which grows from call to call. `scanned` and `lineStart` live
  // outside the lambda, so each call goes on where the last one stopped and no byte is examined
  // twice.
  auto enough = [&](std::string_view soFar) {
    for (; scanned < soFar.size(); ++scanned) {
      if (soFar[scanned] != '\n') continue;
      const std::size_t len = scanned - lineStart;
      // A line holding nothing but a carriage return counts as empty, in step with `finish` below;
      // if the two differed, reading could stop before the line that is wanted.
      if (len > 1 || (len == 1 && soFar[lineStart] != '\r')) return true;
      lineStart = scanned + 1;
    }
    // Exactly 65536 bytes is not yet too long, since the last may be the carriage return of a
    // 65535-byte line. One more ends the reading, and the loop below reports the error.
    return soFar.size() - lineStart > kMaxLineBytes;
  };
  auto text = readInputFile(path, kMaxSignedFileBytes, enough);
  if (!text) return std::unexpected(text.error());
  constexpr std::size_t maxLine = kMaxLineBytes;
  std::string line;
  // Drops one carriage return at most and gives nothing for an empty line, so the loop goes on to
  // the next. A line of blanks counts as content and is returned.
  auto finish = [&]() -> std::optional<std::string> {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return std::nullopt;
    return line;
  };
  for (const char c : *text) {
    if (c == '\n') {
      if (auto l = finish()) return *l;
      line.clear();
      continue;
    }
    // 65535 characters and a carriage return make 65536 and pass; 65536 ending in another
    // character are refused.
    line += c;
    // A line may reach the limit only with the carriage return of its line end.
    if (line.size() > maxLine || (line.size() == maxLine && line.back() != '\r'))
      return fail("read " + escapeControls(path) + ": line too long (65536 bytes or more)");
  }
  // Takes a last line that has no newline at its end.
  if (auto l = finish()) return *l;
  return std::string();
}

// ---- The record on the CLI ----------------------------------------------------------------------

Status CLIRecord::applyTranDefault() {
  // An existing record is reused, so its Data, Nonce, GasLimit and Type survive, while the amount,
  // unit, gas price and chain ID below are overwritten.
  if (!tran) tran = std::make_shared<Transaction>();
  // An address that does not parse is skipped without an error and To keeps its value. ToGiven is
  // not set, because no file named this destination.
  if (eth::isHexAddress(contractAddress)) {
    if (auto a = eth::parseAddress(contractAddress)) tran->To = *a;
  }
  if (eth::isHexAddress(address)) {
    if (auto a = eth::parseAddress(address)) tran->From = *a;
  }
  tran->Value = BigInt(0);
  tran->Unit = "ORL";
  tran->GasPrice = BigInt(1);
  tran->NetworkID = defaultNetworkID();
  return {};
}

// Needs a record to merge into, so applyTranDefault or copyTx must have made one. Values set
// before this call act as defaults for the keys that UnmarshalJSON leaves alone when absent.
Status CLIRecord::applyTxFile(const std::string& path) {
  if (!tran) return fail(errCliTranNil);
  auto bytes = readInputFile(path, kMaxTxFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  return tran->UnmarshalJSON(*bytes);
}

// Copies what the transaction itself carries. From and NetworkID keep the record's values, and so
// does To when the transaction has no destination.
void CLIRecord::copyTx(const eth::LegacyTx& tx) {
  if (!tran) tran = std::make_shared<Transaction>();
  if (tx.to) tran->To = *tx.to;
  tran->Value = BigInt(tx.value);
  // The amount is already in WEI, so the file form shows it in the same unit.
  tran->Unit = "WEI";
  tran->Data = tx.data;
  tran->Nonce = tx.nonce;
  tran->Type = tx.isDynamicFee() ? 2 : 0;
  if (tx.isDynamicFee()) {
    // Each branch clears the fees of the other form, so a reused record never writes or signs with
    // leftovers of its earlier type.
    tran->GasPrice.reset();
    tran->MaxFeePerGas = BigInt(tx.maxFeePerGas);
    tran->MaxPriorityFeePerGas = BigInt(tx.maxPriorityFeePerGas);
  } else {
    tran->GasPrice = BigInt(tx.gasPrice);
    tran->MaxFeePerGas.reset();
    tran->MaxPriorityFeePerGas.reset();
  }
  tran->GasLimit = tx.gasLimit;
}

// Prints nothing when there is no record or it cannot be written as JSON; saveTranToFile reports
// both cases as errors.
void CLIRecord::printTxIndent() {
  if (!tran) return;
  auto json = tran->MarshalJSON(true);
  if (!json) return;
  // The record's texts came from a file: nothing in them may act on the terminal.
  out() << escapeControlsKeepLines(*json) << '\n' << std::flush;
}

Status CLIRecord::saveTranToFile(const std::string& path) {
  if (!tran) return fail(errCliTranNil);
  auto json = tran->MarshalJSON(true);
  if (!json) return std::unexpected(json.error());
  return saveByteToFile(*json, path);
}

}  // namespace tallyvane
