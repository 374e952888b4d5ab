// The application record behind the embedding interface: every setting, the command tree, every
// resource a command opens, and the outcome of the current command.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "app/sending_flags.hpp"
#include "app/vocabulary.hpp"
#include "base/result.hpp"
#include "bind/wait_limits.hpp"
#include "cmdline/command.hpp"
#include "eth/keys/keystore.hpp"
#include "tallyvane/tallyvane.hpp"
#include "term/print.hpp"

namespace tallyvane {

namespace eth {
class RpcClient;
struct Tx;
using LegacyTx = Tx;
}  // namespace eth
namespace bind {
struct TransactOpts;
}  // namespace bind
class SimpleRegistry;
class JsonRun;
class Transaction;

/// The application record: settings, the command tree and every resource a command opens.
class CLIRecord final : public CLI {
public:
  /// Builds the command tree of a record (the program's commands; see the registry).
  using TreeBuilder = std::unique_ptr<Command> (*)(CLIRecord&);

  /// A record whose command tree `makeTree` builds; the tree is built at once.
  explicit CLIRecord(TreeBuilder makeTree);
  ~CLIRecord() override;

  // ---- application state (fields in the record's order) ---------------------------------
  std::string Name;                  ///< "Tallyvane"
  std::unique_ptr<Command> rootCmd;  ///< root of the current command tree
  std::string version;               ///< "v0.3.1"
  std::string walletPath;            ///< key-store directory
  std::string rpcURL;                ///< node endpoint: HTTP(S)/WebSocket URL or IPC path
  std::string config;                ///< configuration file path ("./config.toml" unless -c)
  std::string contractAddress;       ///< wallet contract address as configured or typed
  /// The settings of the current run, read once by the root's pre-run hook (`setupConfig`).
  ConfigStore settings;
  // Resources made on first use and then kept.
  std::shared_ptr<eth::RpcClient> client;          ///< node client (`BuildClient`); null until made
  std::unique_ptr<eth::KeyStore> wallet;           ///< key store over walletPath; null until opened
  std::unique_ptr<eth::Account> account;           ///< selected sender; never null, empty until found
  std::shared_ptr<SimpleRegistry> simpleRegistry;  ///< wallet handle (`GetSimpleRegistry`); null until made
  std::string walletPassword;                      ///< passphrase held in memory; empty when none
  std::string address;                             ///< sender ("from") address text
  std::shared_ptr<Transaction> tran;               ///< transaction being built, signed or broadcast; null until made
  /// The command being run (set by the root's pre-run hook, before the command's own run
  /// function); null before the first run and after the tree is rebuilt.
  Command* current = nullptr;
  /// The run in JSON mode (--json): set by the pre-run hook, ended after the run; null otherwise.
  std::shared_ptr<JsonRun> jsonRun;
  /// How long a wait for a receipt goes on without news (a host or a test may shorten them).
  bind::WaitLimits waitLimits;
  /// The sending flags of the command being run (set by the pre-run hook; empty otherwise).
  SendingFlags sending;

  // ---- outcome of the current command ------------------------------------------
  /// Marks the current command as failed (exit status 1). The command prints its own message
  /// and returns.
  void failCommand() noexcept;
  /// Reports a failure of the current command: prints the pieces joined by blanks on standard
  /// output (as `printJoined` does) and marks the command as failed.
  template <class... T>
  void failWith(const T&... pieces) {
    const std::string text = joined(pieces...);
    std::cout << text << std::flush;
    noteFailure(text);
    failCommand();
  }
  /// Keeps the first failure's message of a run for its JSON document (in JSON mode).
  void noteFailure(std::string_view message);
  /// Ends the current command at once with `status` (throws `CommandExit`, caught by the parser).
  [[noreturn]] void exitWith(int status);
  /// Fatal failure: writes "YYYY/MM/DD HH:MM:SS <message>" on standard error and ends the current
  /// command with status 1. Inside `Run` the host process goes on.
  [[noreturn]] void fatal(std::string_view message);

  // ---- key store, sender and signing (signer.cpp) ------------------------------------
  /// Opens the key store over walletPath if there is none; "Empty wallet, create account first"
  /// only when it was just opened and holds no account.
  Status buildWallet();
  /// Opens the key store if there is none; with `check`, errWalletPathEmppty when it holds no
  /// account (tested on every call).
  Status openWallet(bool check);
  /// Selects the sending account: `address` when it is an address, else the record's `address`;
  /// sets `account` and `address`.
  Status buildAccount(std::string_view address);
  /// Unlocks the sender (passphrase in memory once, then up to three prompts) and connects to the
  /// node; the options sign for the node's chain ID, taken when the transaction is made.
  Result<bind::TransactOpts> getTransactOpts(std::string_view address);
  /// Unlocks `account` in the key store: the file's passphrase first, then prompts; three attempts.
  Status unlockWallet(const eth::Account& account);
  /// Signs `tran` with the unlocked key of its sender under its network ID.
  Result<eth::LegacyTx> signTx();
  /// Unlocks `tran`'s sender (`unlockWallet`) and signs `tran` (`signTx`).
  Result<eth::LegacyTx> unlockAndSignTx();
  /// Unlocks the sender, signs `tran`, prints the signed transaction and saves it to `path`.
  void signTxAndSave(const std::string& path);

  // ---- node and wallet handle (node.cpp) ----------------------------------------------
  /// Connects to rpcURL if there is no client yet.
  Status BuildClient();
  /// Makes and keeps the wallet handle on contractAddress.
  Result<std::shared_ptr<SimpleRegistry>> buildSimpleRegistry();
  /// The kept wallet handle, or `buildSimpleRegistry()`.
  Result<std::shared_ptr<SimpleRegistry>> GetSimpleRegistry();

  // ---- the transaction of the offline workflow (transaction_file.cpp) -----------------
  /// Fills the defaults into `tran`: To and From from the configured contract address and
  /// sender (when valid), value 0 in ORL, gas price 1, the built-in chain ID.
  Status applyTranDefault();
  /// Reads the transaction file at `path` and merges it into `tran` (errCliTranNil without one).
  Status applyTxFile(const std::string& path);
  /// Copies an unsigned transaction into `tran` (made when missing): To (unless a creation),
  /// Value in WEI, Data, Nonce, GasPrice, GasLimit.
  void copyTx(const eth::LegacyTx& tx);
  /// Writes `tran` in the indented file form to `path`.
  Status saveTranToFile(const std::string& path);
  /// Prints `tran` in the indented file form and a newline (nothing without a record).
  void printTxIndent();

  // ---- the command tree and the root command (record.cpp) -----------------------------
  /// (Re)builds the command tree into `rootCmd`.
  void buildRootCmd();
  /// The root's persistent pre-run hook: loads the configuration into the record.
  void setup(Command& cmd, const std::vector<std::string>& args);
  /// The root's run function: usage on standard error, status 255.
  void help(Command& cmd, const std::vector<std::string>& args);

  /// The status of the current command so far.
  [[nodiscard]] int status() const noexcept { return status_; }
  /// Sets the status of the current command.
  void setStatus(int status) noexcept { status_ = status; }

private:
  TreeBuilder makeTree_;
};

/// The record of a `CLI` (every `CLI` is one).
[[nodiscard]] inline CLIRecord& recordOf(CLI& cli) noexcept { return static_cast<CLIRecord&>(cli); }

/// Flushes standard output, the stream and C's buffer both, so that what follows on standard
/// error comes after it.
void flushStdout();

}  // namespace tallyvane
