// The application's vocabulary: fixed error values, constants, amount texts and printing helpers.
#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "eth/common.hpp"

namespace tallyvane {

// ---- Fixed error values: each made once; recognise one by comparing with `==`. -------------
inline const Error errNoSignTransactor{"no sign transactor"};
inline const Error errBigSetString{"Big SetString Error"};
inline const Error errIllegalAmount{"Illegal Amount"};
inline const Error errIllegalUnit{"Illegal Unit"};
inline const Error errCliTranNil{"Cli tran error"};
inline const Error errRequiredFromAddress{"required flag(s) \"from\" not set"};
inline const Error errFromAddressIllegal{"from address illegal"};
inline const Error errRequiredToAddress{"not set to address"};
inline const Error errToAddressIllegal{"to address illegal"};
inline const Error errWalletPathEmppty{"empty wallet, create account first"};
inline const Error errAmount0{"not set send amount or amount is 0"};
inline const Error errValueExceeds{"value exceeds the maximum"};
inline const Error errRequiredContractAddress{"not set contract address"};
inline const Error errContractAddressIllegal{"contract address illegal"};

// ---- Constants ------------------------------------------------------------------------------
inline const BigInt big10{10};
/// One ORL in WEI: 10^18.
inline const BigInt big1ORLInWEI = boost::multiprecision::pow(big10, 18);
/// 2^256 - 1, the largest amount the chain holds.
inline const BigInt maxValue{"0x" + std::string(64, 'f')};
/// The unit names, compared byte for byte.
inline const std::vector<std::string> DenominationList{"ORL", "WEI"};
/// The text that units are listed with in usage texts.
inline constexpr std::string_view AvailableUnits = "Available unit: ORL, WEI";
inline constexpr std::string_view GasFail =
    "failed to estimate gas needed: gas required exceeds allowance or always failing transaction";

/// There is no public Orlichain node: the default is the conventional local node.
inline constexpr std::string_view DefaultRPCURL = "http://127.0.0.1:8545";
/// Chain ID of the common local development chains, used where no node is asked.
inline constexpr std::uint64_t DefaultChainID = 31337;
inline constexpr std::string_view DefaultConfigPath = "./config.toml";
inline constexpr std::string_view DefaultWalletPath = "./wallet/";
inline constexpr std::string_view Version = "v0.3.1";

// ---- Text tests -----------------------------------------------------------------------------
/// "^[1-9]\d*$|^0$": a decimal integer without leading zeros, or "0".
[[nodiscard]] bool IsUintString(std::string_view text) noexcept;
/// "^[1-9]\d*$|^0$|^0\.\d*$|^[1-9](\d)*\.(\d)*$": such an integer, optionally followed by a point
/// and any number of digits.
[[nodiscard]] bool IsDecimalString(std::string_view text) noexcept;

// ---- Amounts ----------------------------------------------------------------------------------
/// Amount text in a unit of `DenominationList` to WEI. No sign, no exponent; at most 18 fraction
/// digits in ORL, none in WEI. Errors: errBigSetString, errIllegalAmount, errIllegalUnit.
[[nodiscard]] Result<BigInt> getAmountWei(std::string_view amountStr, std::string_view unit);
/// WEI as text in `unit` without the unit's name ("0" for no amount, "Illegal Unit" for an
/// unknown unit). ORL drops trailing zeros of the fraction and the point when nothing is left.
[[nodiscard]] std::string getWeiAmountTextByUnit(const std::optional<BigInt>& amount, std::string_view unit);
/// `getWeiAmountTextByUnit`, a blank and the unit; an empty unit picks ORL from 10^18 WEI up.
[[nodiscard]] std::string getWeiAmountTextUnitByUnit(const std::optional<BigInt>& amount, std::string_view unit);
/// True when some element equals `str` byte for byte.
[[nodiscard]] bool stringInSlice(std::string_view str, const std::vector<std::string>& list) noexcept;

/// When a typed address was refused for its mixed-case checksum alone, says so on standard error
/// (the caller has printed its own refusal); nothing otherwise.
void hintChecksum(std::string_view typed);

// ---- Printing -------------------------------------------------------------------------------
namespace detail {
inline void appendPiece(std::ostringstream& out, const Error& e) { out << e.message(); }
template <class T>
void appendPiece(std::ostringstream& out, const T& v) {
  out << v;
}
}  // namespace detail

/// The pieces separated by one blank, with a newline at the end ("joined").
template <class... T>
std::string joined(const T&... pieces) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : " "), detail::appendPiece(out, pieces), first = false), ...);
  out << '\n';
  return out.str();
}
/// Writes `joined(pieces...)` on standard output.
template <class... T>
void printJoined(const T&... pieces) {
  std::cout << joined(pieces...) << std::flush;
}
/// Writes `joined(pieces...)` on standard error.
template <class... T>
void printJoinedErr(const T&... pieces) {
  std::cerr << joined(pieces...) << std::flush;
}

/// Writes "hint: " and `text` on standard error (after what standard output holds so far): the
/// way out for a user who would otherwise be stuck.
void printHint(std::string_view text);

/// The hints for the settings a command cannot go without.
inline constexpr std::string_view kHintNoWallet =
    "no wallet is configured: name it with -a <address> (or contractAddress in the configuration file), "
    "or make one with `tallyvane deploy -s`";
inline constexpr std::string_view kHintNoSender =
    "no sender is configured: name it with -f <address>, or set one up with `tallyvane init`";

/// The hint that names the key-store directory where an account's key file was not found.
[[nodiscard]] std::string keyStoreSearched(std::string_view dir);
/// What a failed passphrase prompt is reported as ("no passphrase: end of input at the prompt").
[[nodiscard]] std::string passphraseReadError(const Error& error);

/// Fills a format: each %s, %v or %d takes the next argument (streamed), %% is a percent sign.
/// Everything else is copied.
std::string formatText(std::string_view format, const std::vector<std::string>& args);
template <class... T>
std::string formatf(std::string_view format, const T&... args) {
  std::vector<std::string> texts;
  (texts.push_back([&] {
    std::ostringstream o;
    detail::appendPiece(o, args);
    return o.str();
  }()),
   ...);
  return formatText(format, texts);
}

/// Writes `msg` (as a format with `args` filled in) and a newline on standard output.
template <class... T>
void showSuccess(std::string_view msg, const T&... args) {
  if constexpr (sizeof...(args) == 0) {
    std::cout << msg << '\n' << std::flush;
  } else {
    std::cout << formatf(msg, args...) << '\n' << std::flush;
  }
}

// ---- Passphrases, receipts, faucet -------------------------------------------------------------
/// Prints `prompt` joined when it is not empty, then reads a passphrase at the hidden prompt
/// "Enter passphrase (empty for no passphrase): " and, with `confirmation`, again at "Enter same
/// passphrase again: "; "Passphrases do not match" when the two differ. An empty passphrase is a
/// valid answer. Reads standard input through the process-wide prompter, so piped passphrases
/// are taken one line per prompt; the prompt lines go to the terminal when one is typed at and
/// standard output is redirected. End of input is `term::errEndOfInput`: no answer, not an empty
/// one.
[[nodiscard]] Result<std::string> getPassPhrase(std::string_view prompt, bool confirmation);

/// Asks the node at `url` for the receipt of `txStr` ("0x" and 64 hex digits) with a plain HTTP
/// POST and prints the whole JSON-RPC answer with four blanks per level, members in the node's
/// order. A failed request prints its error; a status other than 200 prints nothing.
void showTransactionReceipt(const std::string& url, const std::string& txStr);

/// Asks the faucet at "<rpcURL>/faucet?address=<address>" to fund the address: prints "Get faucet
/// for <address>" on status 200, nothing on another status, "Get error: ..." on standard error
/// when the request fails. True when the faucet answered 200.
bool getFaucet(const std::string& rpcURL, const std::string& address);

/// The fatal log line "YYYY/MM/DD HH:MM:SS <message>" in local time, with a newline.
[[nodiscard]] std::string fatalLogLine(std::string_view message);

}  // namespace tallyvane
