// What a token contract says of itself, and token amounts in the token's own units.
#include "app/token_info.hpp"

#include "app/amounts.hpp"
#include "app/config.hpp"
#include "base/decimal.hpp"
#include "base/text.hpp"
#include "eth/abi/abi.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"

namespace tallyvane {

namespace {

/// The most decimals a token can use and still count one whole unit in 256 bits.
constexpr unsigned kMaxTokenDecimals = 77;

/// The call data of a token's function without arguments, or of balanceOf(holder).
Bytes selectorOf(std::string_view signature) {
  // A function's selector is the first four bytes of the Keccak-256 hash of its signature, so the
  // signature must be spelled exactly, without spaces or parameter names.
  const auto hash = eth::keccak256(signature);
  return Bytes(hash.begin(), hash.begin() + 4);
}

eth::BatchCall ethCall(const eth::Address& token, Bytes data) {
  eth::CallMsg msg;
  msg.to = token;
  msg.data = std::move(data);
  return {"eth_call", eth::Json::array({eth::toJson(msg), eth::kLatest})};
}

/// The bytes of an answer to eth_call or eth_getCode.
Result<Bytes> answerBytes(const Result<eth::Json>& answer) {
  if (!answer) return std::unexpected(answer.error());
  // The type is checked before the text is taken out, so a null or an object from the node becomes
  // an error here.
  if (!answer->is_string()) return fail("the node's answer is not a hex string");
  return eth::fromHex(answer->get<std::string>());
}

/// symbol() as a string, or (as some early tokens have it) as bytes32 padded with zeros.
std::optional<std::string> readSymbol(ByteView out) {
  // The limit of 64 counts bytes, not characters. An empty or longer string falls through to the
  // bytes32 reading, which takes only answers of exactly 32 bytes.
  if (auto s = eth::abiDecodeExact({*eth::AbiType::parse("string")}, out); s && s->size() == 1)
    if (const std::string* text = (*s)[0].string(); text != nullptr && !text->empty() && text->size() <= 64)
      return *text;
  if (out.size() == 32) {
    // Only the zeros at the end are padding: "ABC" followed by 29 zeros leaves n = 3, and a word
    // of all zeros leaves n = 0, which is refused below.
    std::size_t n = 32;
    while (n > 0 && out[n - 1] == 0) --n;
    const ByteView text = out.subspan(0, n);
    // A zero byte left inside the text, or bytes that are not UTF-8, mean the word is not a padded
    // symbol.
    if (n > 0 && std::find(text.begin(), text.end(), std::uint8_t{0}) == text.end() && isValidUtf8(text))
      return std::string(text.begin(), text.end());
  }
  return std::nullopt;
}

}  // namespace

std::vector<eth::BatchCall> tokenInfoCalls(const eth::Address& token, const std::optional<eth::Address>& holder) {
  // The order matters: tokenInfoFrom finds each answer by its position, with the balance last.
  std::vector<eth::BatchCall> calls;
  calls.push_back({"eth_getCode", eth::Json::array({token.checksum(), eth::kLatest})});
  calls.push_back(ethCall(token, selectorOf("decimals()")));
  calls.push_back(ethCall(token, selectorOf("symbol()")));
  if (holder) {
    Bytes data = selectorOf("balanceOf(address)");
    // An ABI argument fills 32 bytes, so the 20 address bytes are padded with 12 zeros in front;
    // with the selector the call data is 36 bytes.
    Bytes word(12, 0);
    word.insert(word.end(), holder->bytes.begin(), holder->bytes.end());
    data.insert(data.end(), word.begin(), word.end());
    calls.push_back(ethCall(token, std::move(data)));
  }
  return calls;
}

TokenInfo tokenInfoFrom(const eth::Address& token, std::span<const Result<eth::Json>> answers) {
  TokenInfo info;
  info.address = token;
  if (answers.size() < kTokenCalls) {
    info.problem = "the node gave no answer about it";
    return info;
  }
  auto code = answerBytes(answers[0]);
  if (!code) {
    info.problem = "its code could not be read: " + escapeControls(code.error().message());
    return info;
  }
  // Calling an address without code succeeds with empty data, so this case is settled first and
  // gets its own message instead of one about decimals().
  info.hasCode = !code->empty();
  if (!info.hasCode) {
    info.problem = "there is no contract at " + token.checksum() + " (no code)";
    return info;
  }
  std::string problems;
  auto decimals = answerBytes(answers[1]);
  // When the answer itself failed, `word` is only a filler: the test below looks at `decimals`
  // first.
  auto word = decimals ? eth::abiDecodeExact({*eth::AbiType::parse("uint256")}, *decimals) : Result<eth::AbiList>();
  if (decimals && word && word->size() == 1 && (*word)[0].integer() != nullptr &&
      *(*word)[0].integer() <= kMaxTokenDecimals) {
    // The bound was checked before this cast, so the value fits. 10^77 is still below 2^256, while
    // 10^78 is not.
    info.decimals = static_cast<unsigned>(*(*word)[0].integer());
  } else {
    problems = "it does not answer decimals() with a number of decimals";
  }
  if (auto symbol = answerBytes(answers[2]); symbol) info.symbol = readSymbol(*symbol);
  // When both are missing the two halves join into one sentence: "it does not answer decimals()
  // ... and does not answer symbol() ...".
  if (!info.symbol) problems += std::string(problems.empty() ? "it" : " and") + " does not answer symbol() with a text";
  info.problem = problems;
  // The balance answer is there only when a holder was asked about. An unreadable balance is not
  // set and adds nothing to `problem`.
  if (answers.size() > kTokenCalls) {
    auto balance = answerBytes(answers[kTokenCalls]);
    auto value = balance ? eth::abiDecodeExact({*eth::AbiType::parse("uint256")}, *balance) : Result<eth::AbiList>();
    if (balance && value && value->size() == 1 && (*value)[0].integer() != nullptr)
      info.balance = *(*value)[0].integer();
  }
  return info;
}

Result<TokenInfo> readTokenInfo(eth::RpcClient& client, const eth::Address& token) {
  const auto calls = tokenInfoCalls(token);
  auto answers = client.batchCall(eth::Context::background(), calls);
  // The code is always there to read: a failure to read it is the node's.
  if (answers.empty()) return fail("no answer from the node");
  // Only a failed code call ends the read as an error; failed decimals() or symbol() calls are
  // told in `problem`.
  if (!answers[0]) return std::unexpected(answers[0].error());
  return tokenInfoFrom(token, answers);
}

Result<BigInt> parseTokenAmount(std::string_view text, unsigned decimals) {
  const auto dot = text.find('.');
  // Without a point, `dot` is npos and the whole text is taken. In "1.2.3" the second point stays
  // in the fraction, where the digit test refuses it.
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // Read as ORL amounts are: no leading zero, which could mean another amount in another tool.
  if (!IsUintString(whole) || (dot != std::string_view::npos && (fraction.empty() || !IsDigits(fraction))))
    return fail("\"" + escapeControls(text) +
                "\" is not an amount: digits with at most one point between them, without a leading zero");
  // This must come before the padding below, where the unsigned subtraction would wrap. Zeros at
  // the end count too: "1.50" is refused for a token with 1 decimal.
  if (fraction.size() > decimals)
    return fail("\"" + escapeControls(text) + "\" has " + std::to_string(fraction.size()) +
                " digits after the point, and the token has " + std::to_string(decimals) +
                " decimals: it cannot be paid exactly (nothing is rounded)");
  // Padding the fraction to `decimals` digits scales without division: "1.5" with 6 decimals
  // becomes "1" + "5" + "00000", or 1500000.
  std::string digits(whole);
  digits.append(fraction).append(decimals - fraction.size(), '0');
  auto raw = ParseDecimal(digits, kMaxDecimalDigits + kMaxTokenDecimals);
  static const BigInt maxU256 = (BigInt(1) << 256) - 1;
  if (!raw || *raw > maxU256)
    return fail("\"" + escapeControls(text) + "\" is more than a token amount can be (2^256-1 raw units)");
  return std::move(*raw);
}

Result<std::vector<eth::Address>> configuredTokens(const ConfigStore& settings) {
  std::vector<eth::Address> out;
  // The first bad entry ends the read, so no partial list is returned. Order and repeated entries
  // are kept.
  for (const std::string& entry : settings.GetList(ConfigKeyTokens)) {
    auto address = eth::isHexAddress(entry) ? eth::parseAddress(entry) : fail("illegal");
    if (!address)
      return fail("the configuration's tokens list holds \"" + escapeControls(entry) + "\", which is not an address" +
                  (eth::hasWrongChecksum(entry) ? " (its mixed case is not its EIP-55 checksum)" : ""));
    out.push_back(*address);
  }
  return out;
}

}  // namespace tallyvane
