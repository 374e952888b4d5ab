// The settings of a run: one table of every setting the program reads, and the store that resolves
// them for a run.
//
// A key resolves to the first of: an explicit value (`Set`), its bound flag when that flag was
// given on the command line, its bound environment variable when that is set and not empty, the
// configuration file, the key's default, the bound flag's own default. Keys are compared without
// regard to letter case. Every binding comes from the table (`settingsTable`): adding a setting is
// one row there.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tallyvane {

class CLIRecord;
class Flag;
class FlagSet;

// Configuration keys.
inline constexpr std::string_view ConfigKeyWalletPath = "walletPath";
inline constexpr std::string_view ConfigKeyRPCURL = "rpcURL";
inline constexpr std::string_view ConfigKeyContractAddress = "contractAddress";
inline constexpr std::string_view ConfigKeyFrom = "from";
/// The highest gas price in WEI taken from a node's suggestion.
inline constexpr std::string_view ConfigKeyMaxGasPrice = "maxGasPrice";
/// The chain ID every signed transaction must be for, when pinned.
inline constexpr std::string_view ConfigKeyChainID = "chainid";
/// The token contracts whose balances `info` shows (a list, read from the file only).
inline constexpr std::string_view ConfigKeyTokens = "tokens";

/// The ceiling on a gas price suggested by the node when nobody set one, in WEI: 1000 gwei.
inline constexpr std::string_view DefaultMaxGasPrice = "1000000000000";

/// The environment variables that stand in for the root's flags when these are not given. An
/// empty variable counts as unset.
inline constexpr std::string_view EnvConfig = "TALLYVANE_CONFIG";
inline constexpr std::string_view EnvWalletPath = "TALLYVANE_WALLET_PATH";
inline constexpr std::string_view EnvRPCURL = "TALLYVANE_RPC_URL";
inline constexpr std::string_view EnvContractAddress = "TALLYVANE_CONTRACT_ADDRESS";
inline constexpr std::string_view EnvFrom = "TALLYVANE_FROM";
/// Stands in for --chain-id.
inline constexpr std::string_view EnvChainID = "TALLYVANE_CHAIN_ID";

/// The value of environment variable `name`, or none when it is unset or empty.
[[nodiscard]] std::optional<std::string> environmentValue(std::string_view name);

/// What a setting holds, as the file may write it.
enum class SettingKind {
  Text,         ///< text in double quotes
  Wei,          ///< text, or a whole number (of WEI)
  WholeNumber,  ///< text, or a whole number
  TextList,     ///< a list of texts (read from the file only)
};

/// One setting: where it is read from, in precedence order (flag, environment, file, default),
/// what it holds and where it lands.
struct Setting {
  std::string_view key;                      ///< the file's key (any letter case) and the setting's name in messages
  std::string_view variable;                 ///< the environment variable that stands in for the flag; empty: none
  std::string_view flag;                     ///< the root's persistent flag; empty: none
  char shorthand;                            ///< the flag's one-letter form; 0: none
  std::string_view usage;                    ///< the flag's help text
  std::optional<std::string_view> fallback;  ///< the default; none: none (the flag's default then is empty)
  SettingKind kind;
  bool saved;  ///< written to the configuration file by `init` and `deploy`
  /// The record's field the configuration step fills; null: read where it is used.
  std::string CLIRecord::* field;
};

/// Every setting, in the order the root's flags are listed.
[[nodiscard]] std::span<const Setting> settingsTable();

/// Where a setting's value comes from.
enum class SettingSource { Program, Flag, Environment, File, Default };

class ConfigStore {
public:
  /// Binds every setting of the table: its flag among `rootFlags`, its environment variable and
  /// its default. The settings marked as saved are written by `WriteFile` from then on.
  void BindSettings(const FlagSet& rootFlags);
  /// Ties `key` to a flag: the flag's value counts when it was given on the command line, its
  /// default last of all. The store does not keep the flag alive.
  void BindFlag(std::string_view key, const std::shared_ptr<Flag>& flag);
  /// Ties `key` to an environment variable, read when the key is resolved: it counts after the
  /// flag given on the command line and before the file, and not when it is empty.
  void BindEnv(std::string_view key, std::string_view variable);
  void SetDefault(std::string_view key, std::string value);
  /// An explicit value: wins over everything else.
  void Set(std::string_view key, std::string value);
  /// The resolved value, empty when the key has none.
  [[nodiscard]] std::string GetString(std::string_view key) const;
  /// The list of texts the configuration file holds under `key` (read from the file only; the
  /// file's reader refuses such a key holding anything else); empty when there is none.
  [[nodiscard]] std::vector<std::string> GetList(std::string_view key) const;
  /// Where the key's value comes from.
  [[nodiscard]] SettingSource Source(std::string_view key) const;
  /// Where the key's value comes from, for messages: "--rpcURL", "TALLYVANE_RPC_URL", "the
  /// configuration file", "the default" or "the program" (an explicit value).
  [[nodiscard]] std::string SourceOf(std::string_view key) const;

  /// Reads a TOML file into the store (replacing an earlier file's values). On failure the store
  /// is left as it was and the error names the path (and, for a syntax error, the parser's
  /// description, line and column). Only the extension "toml" is supported; a file that is not a
  /// regular file, is larger than 64 KiB or nests deeper than 10 levels is refused unparsed.
  Status ReadFile(const std::string& path);
  /// Saves the settings to `path` as TOML. Under a lock on a file beside it, the file is read
  /// again; each setting set explicitly, and once bound each one the table marks as saved, is written as
  /// `key = "value"` in lower case with its value resolved against the file as it is now; every
  /// other key of the file stays with its type. A new file carries over the keys of the file read
  /// earlier. Written by `writeFileSafely`: mode 0644 when new, links and modes kept.
  Status WriteFile(const std::string& path) const;
  /// Whether `WriteFile` can write a file of this name: its extension is "toml".
  [[nodiscard]] static Status CheckFileName(const std::string& path);
  /// The keys the program knows, lower case, sorted.
  [[nodiscard]] std::vector<std::string> KnownKeys() const;
  /// The top-level keys of the file read that the program does not know, as the file spells
  /// them, each with the known key it is a near miss of (empty when none is near).
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> UnknownFileKeys() const;
  /// The file last read successfully (empty when none).
  [[nodiscard]] const std::string& ConfigFileUsed() const noexcept { return fileUsed_; }

  /// Every known key, lower case, sorted.
  [[nodiscard]] std::vector<std::string> AllKeys() const;

private:
  /// The value of lower-case key `k`, with `file` as the file's values.
  [[nodiscard]] std::string resolve(const std::string& k, const std::map<std::string, std::string>& file) const;

  std::map<std::string, std::string> explicit_;
  std::map<std::string, std::weak_ptr<Flag>> flags_;
  std::map<std::string, std::string> env_;  // key -> the name of its environment variable
  std::map<std::string, std::string> file_;
  std::map<std::string, std::vector<std::string>> fileLists_;  // the lists of texts the program reads
  std::map<std::string, std::string> defaults_;
  std::vector<std::string> saved_;  // the table's saved settings, lower case, once bound
  std::string fileUsed_;
  std::string fileText_;                  // the text of the file last read
  std::vector<std::string> fileTopKeys_;  // its top-level keys as spelled there
};

/// Reads the settings of a run into a new store, which becomes the record's, and fills the
/// record's fields the table names (rpcURL, walletPath, contractAddress, address; a value is
/// copied only when not empty). The file is the one `-c` names, else the one TALLYVANE_CONFIG
/// names, else ./config.toml. A missing file is passed over in silence; a file
/// that exists but cannot be read or parsed is an error, and so is a setting, from wherever it
/// comes, that holds a control character.
Status setupConfig(CLIRecord& cli);
/// After `store`'s settings were saved to `path`: a hint on `err` for each one that was taken from
/// an environment variable (saved as a flag given on the command line would be).
void hintSavedFromEnvironment(std::ostream& err, const ConfigStore& store, const std::string& path);

}  // namespace tallyvane
