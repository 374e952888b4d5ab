// The process-wide configuration store and the configuration step run before every command.
//
// A key resolves to the first of: an explicit value (`Set`), its bound flag when that flag was
// given on the command line, the configuration file, the key's default, the bound flag's own
// default. Keys are compared without regard to letter case.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eth/common.hpp"

namespace tallyvane {

class CLI;
class Flag;

// Configuration keys.
inline constexpr std::string_view ConfigKeyWalletPath = "walletPath";
inline constexpr std::string_view ConfigKeyRPCURL = "rpcURL";
inline constexpr std::string_view ConfigKeyContractAddress = "contractAddress";
inline constexpr std::string_view ConfigKeyFrom = "from";

class ConfigStore {
public:
  /// Ties `key` to a flag: the flag's value counts when it was given on the command line, its
  /// default last of all. The store does not keep the flag alive.
  void BindFlag(std::string_view key, const std::shared_ptr<Flag>& flag);
  void SetDefault(std::string_view key, std::string value);
  /// An explicit value: wins over everything else.
  void Set(std::string_view key, std::string value);
  /// The resolved value, empty when the key has none.
  [[nodiscard]] std::string GetString(std::string_view key) const;
  /// Whether the key resolves to some value (possibly empty).
  [[nodiscard]] bool IsSet(std::string_view key) const;

  /// Reads a TOML file into the store (replacing an earlier file's values). On failure the store
  /// is left as it was and the error names the path (and, for a syntax error, the parser's
  /// description, line and column). Only the extension "toml" is supported.
  Status ReadFile(const std::string& path);
  /// Writes every known key with its resolved value to `path` as TOML: lower-case keys in
  /// alphabetical order, `key = "value"`; mode 0644; through a temporary file and a rename.
  Status WriteFile(const std::string& path) const;
  /// The file last read successfully (empty when none).
  [[nodiscard]] const std::string& ConfigFileUsed() const noexcept { return fileUsed_; }

  /// Every known key, lower case, sorted.
  [[nodiscard]] std::vector<std::string> AllKeys() const;
  /// Forgets everything (for tests and a fresh start).
  void Reset();

private:
  std::map<std::string, std::string> explicit_;
  std::map<std::string, std::weak_ptr<Flag>> flags_;
  std::map<std::string, std::string> file_;
  std::map<std::string, std::string> defaults_;
  std::string fileUsed_;
};

/// The one store of the process.
ConfigStore& configStore();

/// Binds the root's persistent flags walletPath, rpcURL, contractAddress and from to their keys
/// and sets the defaults of walletPath, rpcURL and contractAddress.
void defaultConfig(CLI& cli);
/// Loads the configuration into the record (rpcURL, walletPath, contractAddress, address; a
/// value is copied only when not empty). A missing file is passed over in silence; a file that
/// exists but cannot be read or parsed is an error.
Status setupConfig(CLI& cli);

}  // namespace tallyvane
