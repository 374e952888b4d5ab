// The application record behind the embedding interface: every setting, the command tree, every
// resource a command opens, and the outcome of the current command.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "app/failure.hpp"
#include "app/output.hpp"
#include "app/session.hpp"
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
class Transaction;

/// The application record: the settings, the command tree, the current run's session (every
/// resource a command opens; see `RunSession`) and its output.
class CLIRecord final : public CLI, public RunSession {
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
  /// The settings of the current run, read once by the root's pre-run hook (`setupConfig`).
  ConfigStore settings;
  std::string walletPassword;  ///< passphrase held in memory across runs; empty when none
  /// How long a wait for a receipt goes on without news (a host or a test may shorten them).
  bind::WaitLimits waitLimits;

  // ---- output and outcome of the current command ---------------------------------------
  /// The current run's streams, document and outcome; outside a run, the process's standard
  /// streams.
  [[nodiscard]] Output& output() noexcept { return *output_; }
  /// The current run's text stream.
  [[nodiscard]] std::ostream& out() noexcept { return output_->text(); }
  /// The current run's error stream, once its text so far is out.
  [[nodiscard]] std::ostream& err() { return output_->errAfterText(); }
  /// Shows `failure` and records it in the outcome (`Output::report`): for a failure that does
  /// not end the command (a loop that goes on), and where a run function's failure comes back.
  void report(const Failure& failure) { output_->report(failure); }
  void report(const Failed& failed) { output_->report(failed.error()); }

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
  [[nodiscard]] Done signTxAndSave(const std::string& path);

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
  /// The root's persistent pre-run hook: loads the configuration into the record. 0, or the
  /// status of the failure that ends the command line.
  int setup(Command& cmd, const std::vector<std::string>& args);
  /// The root's run function: usage on the error stream, status 255.
  void help(Command& cmd, const std::vector<std::string>& args);

  /// The status of the current command so far.
  [[nodiscard]] int status() const noexcept { return output_->outcome.status; }
  /// Sets the status of the current command.
  void setStatus(int status) noexcept { output_->outcome.status = status; }

private:
  friend class CLI;
  /// Runs `args` with `output` as the run's output; the exit status.
  int executeWith(Output& output, const std::vector<std::string>& args);

  TreeBuilder makeTree_;
  Output standard_;  ///< the process's standard streams, outside a run
  Output* output_;   ///< the current run's output, or `standard_`
};

/// The record of a `CLI` (every `CLI` is one).
[[nodiscard]] inline CLIRecord& recordOf(CLI& cli) noexcept { return static_cast<CLIRecord&>(cli); }

}  // namespace tallyvane
