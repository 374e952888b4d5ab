// The transaction record of the offline workflow, its JSON file form, and the small file routines
// that write a file and read the first line of one.
//
// File form (written with one blank per level, one key per line, a newline after the brace):
//   {
//    "from": "0x<40 lower-case hex>",
//    "to": "0x<40 lower-case hex>",
//    "value": "1.5",                 decimal text in `unit`
//    "unit": "ORL",                  "ORL" or "WEI"
//    "data": "0x...",                "0x" for no data
//    "nonce": 0,
//    "gasPrice": 1,                  null when absent
//    "gas": 21000,
//    "networkID": 31337              null when absent
//   }
// A type-2 (EIP-1559) transaction has no "gasPrice" and, after "nonce":
//    "type": 2,
//    "maxFeePerGas": 30000000000,
//    "maxPriorityFeePerGas": 1000000000,
// A file without "type" (or with 0) is legacy and takes no fee keys of type 2; one with "type" 2
// takes no gas price.
// Reading also takes "password" (never written) and accepts null for to, data, gasPrice,
// networkID, type and the fees; keys match without regard to letter case. Unknown keys are not
// read: they are kept by name, and `sign` refuses a file that has any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/abi/abi.hpp"
#include "eth/address.hpp"
#include "eth/transaction.hpp"

namespace tallyvane {

/// What a built transaction asks the wallet to do (the unsigned transaction `build` records).
enum class TxAction { none, submit, confirm, revoke, execute };

/// The transaction being built, signed or broadcast (`CLIRecord::tran`).
class Transaction {
public:
  Transaction() = default;
  Transaction(const Transaction&) = default;
  Transaction& operator=(const Transaction&) = default;
  ~Transaction();

  eth::Address From;            ///< signs and pays
  eth::Address To;              ///< destination (the wallet for guided builds)
  bool ToGiven = false;         ///< the last file read named `to` (not null)
  std::optional<BigInt> Value;  ///< WEI; absent counts as 0
  std::string Unit;             ///< "ORL" or "WEI": the unit of `value` in the file
  Bytes Data;                   ///< call data
  std::uint64_t Nonce = 0;
  std::optional<BigInt> GasPrice;              ///< WEI; legacy only
  int Type = 0;                                ///< 0: legacy; 2: EIP-1559 (the file's "type")
  std::optional<BigInt> MaxFeePerGas;          ///< WEI; type 2 only
  std::optional<BigInt> MaxPriorityFeePerGas;  ///< WEI; type 2 only
  std::uint64_t GasLimit = 0;
  std::optional<std::uint64_t> FileGas;  ///< the last file's "gas" as written (none: absent or null)
  std::vector<std::string> UnknownKeys;  ///< the last file's keys that are none of the above, as written
  std::optional<BigInt> NetworkID;       ///< chain ID for EIP-155; absent: the pre-EIP-155 scheme
  std::string Password;                  ///< passphrase a file may carry (read only; wiped on destruction)
  TxAction action = TxAction::none;      ///< the wallet operation a guided build chose
  eth::AbiList params;                   ///< the action's arguments in call order

  /// The file form: indented (one blank per level) or compact. Never holds the password.
  [[nodiscard]] Result<std::string> MarshalJSON(bool indent) const;
  /// Reads a file form and merges it into the record (see the file header). A decoding error
  /// leaves the record unchanged; an amount error leaves From, To and Unit already taken.
  [[nodiscard]] Status UnmarshalJSON(std::string_view bytes);
};

/// The least gas limit of any transaction (its intrinsic cost).
inline constexpr std::uint64_t kMinGasLimit = 21000;
/// `readLineFromFile` refuses a line of this many bytes or more (its line end not counted).
inline constexpr std::size_t kMaxLineBytes = 65536;
/// The largest signed transaction `broadcast` reads: its line, 0x and two digits a byte, stays
/// below `kMaxLineBytes`.
inline constexpr std::size_t kMaxSignedTxBytes = (kMaxLineBytes - 1 - 2) / 2;

/// The largest transaction file read (the largest one that can still be signed takes less than a
/// tenth of it); a larger one is refused unread.
inline constexpr std::size_t kMaxTxFileBytes = std::size_t{1} << 20;
/// The most of a signed transaction file that `readLineFromFile` reads before its first line.
inline constexpr std::size_t kMaxSignedFileBytes = std::size_t{1} << 20;

/// The built-in chain ID, as the record holds it.
[[nodiscard]] BigInt defaultNetworkID();

/// The unsigned platform transaction the record describes, legacy or type 2 by its `Type`. Errors
/// when the value, a fee or the chain ID does not fit the chain (negative or above 2^256 - 1, a
/// chain ID of 0).
[[nodiscard]] Result<eth::LegacyTx> unsignedTxOf(const Transaction& tran);
/// The signing scheme of the record: its network ID, or none (pre-EIP-155).
[[nodiscard]] Result<eth::ChainId> chainIdOf(const Transaction& tran);
/// What `sign` checks before it asks for a passphrase: the file had no key that it does not know,
/// named a destination that is not the zero address and a gas limit of at least 21000, its call
/// data can be shown in full (`decodeCallForDisplay`), the values fit the chain (`unsignedTxOf`,
/// `chainIdOf`), a type-2 transaction has a network ID and both fees with the max fee not below
/// the priority fee, and the transaction signed stays within what `broadcast` reads
/// (`kMaxSignedTxBytes`).
[[nodiscard]] Status checkBeforeSigning(const Transaction& tran);

/// Writes `bytes` and one newline to `path` with `writeFileSafely`: a new file gets mode 0666
/// before the umask (a transaction is data: nothing to run), an existing one keeps its mode, a symbolic link keeps
/// pointing at the file, a FIFO or /dev/stdout is written directly; a regular file holds either its old content or the
/// whole new one.
[[nodiscard]] Status saveByteToFile(std::string_view bytes, const std::string& path);
/// `saveByteToFile` of the text.
[[nodiscard]] Status saveStringToFile(std::string_view text, const std::string& path);
/// The first non-empty line of a text file (a carriage return before the newline dropped, blanks
/// kept); empty with no error for a file without one. Lines of 65536 bytes or more are an error.
/// The file is read by `readInputFile`: a regular file or a pipe, and no more than
/// `kMaxSignedFileBytes` before that line.
[[nodiscard]] Result<std::string> readLineFromFile(const std::string& path);

}  // namespace tallyvane
