/*
 * Converts amounts between typed text and whole WEI, and holds the console, passphrase and HTTP
 * helpers that commands share. Amounts are computed as big integers, with ORL handled by moving
 * the decimal point 18 places in the text, so nothing is rounded. Parsing failures come back as
 * the fixed error values of the header. Helpers that write to standard error flush standard output
 * first, which keeps the two in order on one terminal. The receipt printer checks the node's
 * answer before parsing it and escapes it before printing.
 */
#include "cli/utils.hpp"

#include <ctime>
#include <nlohmann/json.hpp>

#include "eth/address.hpp"
#include "eth/decimal.hpp"
#include "eth/http.hpp"
#include "eth/keyfile.hpp"
#include "eth/rpc.hpp"
#include "eth/text.hpp"
#include "term/prompter.hpp"

namespace tallyvane {

namespace {

/// No character, or only digits.
bool allDigits(std::string_view s) noexcept { return s.empty() || IsDigits(s); }

/// The most digits of whole ORL: with its 18 decimals of WEI, an amount of 2^256 - 1 WEI has 78.
constexpr std::size_t kMaxWholeOrlDigits = kMaxDecimalDigits - 18;

/// A run of one or more ASCII digits (leading zeros allowed) as an integer; nothing else, and
/// nothing longer than `maxDigits`.
std::optional<BigInt> readDecimal(std::string_view s, std::size_t maxDigits = kMaxDecimalDigits) {
  // The parser's own error is dropped; getAmountWei reports errBigSetString in its place.
  auto v = ParseDecimal(s, maxDigits);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

bool IsUintString(std::string_view text) noexcept {
  // Zero is the one number that may start with '0': "0" passes, "007" and the empty text do not.
  if (text == "0") return true;
  return !text.empty() && text[0] >= '1' && text[0] <= '9' && allDigits(text.substr(1));
}

bool IsDecimalString(std::string_view text) noexcept {
  if (IsUintString(text)) return true;
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  // The fraction may be empty but the integer part may not: "1." passes and ".5" fails.
  return IsUintString(text.substr(0, dot)) && allDigits(text.substr(dot + 1));
}

Result<BigInt> getAmountWei(std::string_view amountStr, std::string_view unit) {
  if (unit == "ORL") {
    auto dot = amountStr.find('.');
    // A text that starts with the point is sent here whole, and the digit parser refuses it: ".5"
    // is an error, "0.5" is not.
    if (dot == std::string_view::npos || dot == 0) {
      auto v = readDecimal(amountStr, kMaxWholeOrlDigits);
      if (!v) return fail(errBigSetString);
      return *v * big1ORLInWEI;
    }
    std::string_view intPart = amountStr.substr(0, dot);
    std::string_view fraction = amountStr.substr(dot + 1);
    // More than 18 digits would name less than one WEI; they are refused, not rounded.
    if (fraction.size() > 18) return fail(errIllegalAmount);
    auto whole = readDecimal(intPart, kMaxWholeOrlDigits);
    std::string frac(fraction);
    // Filling up to 18 digits makes the fraction a count of WEI: "1.5" gives 1 * 10^18 +
    // 500000000000000000. An empty fraction, as in "1.", becomes 18 zeros.
    frac.append(18 - fraction.size(), '0');
    auto part = readDecimal(frac);
    if (!whole || !part) return fail(errBigSetString);
    return *whole * big1ORLInWEI + *part;
  }
  if (unit == "WEI") {
    auto v = readDecimal(amountStr);
    if (!v) return fail(errBigSetString);
    return *v;
  }
  return fail(errIllegalUnit);
}

std::string getWeiAmountTextByUnit(const std::optional<BigInt>& amount, std::string_view unit) {
  if (!amount) return "0";
  const bool negative = *amount < 0;
  // The sign is set aside so that the padding and cutting below count digits alone.
  std::string s = (negative ? BigInt(-*amount) : *amount).str();
  std::string sign = negative ? "-" : "";
  if (unit == "ORL") {
    std::string whole, fraction;
    // Up to 18 digits is less than one ORL: 5 WEI gets 17 zeros in front and reads
    // 0.000000000000000005. With 19 digits, 1500000000000000000 splits into "1" and
    // "500000000000000000", printed as 1.5.
    if (s.size() <= 18) {
      whole = "0";
      fraction = std::string(18 - s.size(), '0') + s;
    } else {
      whole = s.substr(0, s.size() - 18);
      fraction = s.substr(s.size() - 18);
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return sign + (fraction.empty() ? whole : whole + "." + fraction);
  }
  if (unit == "WEI") return sign + s;
  return errIllegalUnit.message();
}

std::string getWeiAmountTextUnitByUnit(const std::optional<BigInt>& amount, std::string_view unit) {
  if (!amount) return "0 WEI";
  std::string chosen(unit);
  if (chosen.empty()) {
    // The magnitude is compared, so -2 * 10^18 WEI is shown in ORL just as the positive amount is.
    BigInt magnitude = *amount < 0 ? BigInt(-*amount) : *amount;
    chosen = magnitude >= big1ORLInWEI ? "ORL" : "WEI";
  }
  return getWeiAmountTextByUnit(amount, chosen) + " " + chosen;
}

bool stringInSlice(std::string_view str, const std::vector<std::string>& list) noexcept {
  for (const auto& s : list)
    if (s == str) return true;
  return false;
}

void hintChecksum(std::string_view typed) {
  if (!eth::hasWrongChecksum(typed)) return;
  std::cout << std::flush;
  std::cerr << "Hint: " << typed
            << " mixes upper and lower case but is not the EIP-55 checksum of any address: it may hold a typo. "
               "Check it, or type it in one case only.\n"
            << std::flush;
}

// Inserted arguments are not scanned again, so a percent sign inside one is printed as it is.
// Surplus arguments are ignored.
std::string formatText(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char v = format[i + 1];
      if (v == '%') {
        out += '%';
        ++i;
        continue;
      }
      // With no argument left, the placeholder falls through and is copied literally.
      if ((v == 's' || v == 'v' || v == 'd') && next < args.size()) {
        out += args[next++];
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

void printHint(std::string_view text) {
  std::cout << std::flush;
  std::cerr << "hint: " << text << '\n' << std::flush;
}

std::string fatalLogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " " + std::string(message);
  // A message that already ends in a newline does not get a second one.
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

// ---- Passphrases, receipts, faucet -------------------------------------------------------------

Result<std::string> getPassPhrase(std::string_view prompt, bool confirmation) {
  term::Prompter& prompter = term::stdPrompter();
  if (!prompt.empty()) prompter.showPasswordHeading(prompt);
  auto first = prompter.promptPassword("Enter passphrase (empty for no passphrase): ");
  // End of input reaches the caller as an error, so it can't be mistaken for an empty passphrase.
  if (!first) return std::unexpected(first.error());
  if (confirmation) {
    auto second = prompter.promptPassword("Enter same passphrase again: ");
    if (!second) {
      // The first answer is wiped on each failing path from here on; on success the caller
      // receives it and has to wipe it.
      eth::wipe(*first);
      return std::unexpected(second.error());
    }
    // Compared before the wipe, which destroys the second text.
    const bool same = *first == *second;
    eth::wipe(*second);
    if (!same) {
      eth::wipe(*first);
      return fail("Passphrases do not match");
    }
  }
  return first;
}

void showTransactionReceipt(const std::string& url, const std::string& txStr) {
  const std::string body =
      formatf("{\"jsonrpc\":\"2.0\",\"method\":\"eth_getTransactionReceipt\",\"params\":[\"%s\"],\"id\":1}", txStr);
  auto response = eth::httpPost(url, body, "application/json");
  if (!response) {
    printJoined(response.error());
    return;
  }
  if (response->status != 200) return;
  // Nesting deep enough to exhaust the stack is refused before the parser and the printer see it.
  if (auto shape = eth::checkAnswerShape(response->body); !shape) {
    printJoined(shape.error());
    return;
  }
  // The ordered variant keeps the members in the order received; the plain json type would sort
  // them by name.
  nlohmann::ordered_json value;
  try {
    value = nlohmann::ordered_json::parse(response->body);
  } catch (const std::exception& e) {
    printJoined(eth::jsonErrorWithoutExcerpt(e.what()));
    return;
  }
  std::string text;
  // dump throws on text that is not valid UTF-8, which the parser may have let through in a
  // string.
  try {
    text = value.dump(4);
  } catch (const std::exception& e) {
    printJoined("JSON marshaling failed: ", e.what());
    return;
  }
  // The node's texts: nothing in them may act on the terminal.
  std::cout << eth::escapeControlsKeepLines(text) << '\n' << std::flush;
}

bool getFaucet(const std::string& rpcURL, const std::string& address) {
  auto response = eth::httpGet(formatf("%s/faucet?address=%s", rpcURL, address));
  if (!response) {
    std::cout << std::flush;
    std::cerr << "Get error: " << response.error().message() << '\n' << std::flush;
    return false;
  }
  // Success means exactly 200; another 2xx status also counts as not funded.
  if (response->status != 200) {
    // Only the number: the reason phrase is the faucet's own text.
    std::cout << std::flush;
    std::cerr << formatf("Faucet error: the faucet answered HTTP status %d for %s, so it is not funded\n",
                         response->status, address)
              << std::flush;
    return false;
  }
  std::cout << formatf("Get faucet for %s\n", address) << std::flush;
  return true;
}

}  // namespace tallyvane
