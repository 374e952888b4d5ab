// A suite on one local chain with a key store of the node's first five development accounts, and
// the leading flags of a command line run against them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eth/address.hpp"
#include "support/anvil.hpp"
#include "support/paths.hpp"

namespace tallyvane::testsupport {

class DevKeyStoreSuite : public AnvilSuite {
protected:
  /// Starts the node and writes the key store, locked with `password`, in a new temporary
  /// directory named after `prefix`. Call from the suite's SetUpTestSuite.
  static void SetUpKeyStore(const char* prefix, std::string_view password) {
    AnvilSuite::SetUpTestSuite();
    dir_ = std::make_unique<TempDir>(prefix);
    std::filesystem::create_directories(keys());
    writeDevKeyFiles(node(), keys(), 5, password);
  }
  static void TearDownTestSuite() {
    dir_.reset();
    AnvilSuite::TearDownTestSuite();
  }

  /// The suite's temporary directory and the key store in it.
  static const std::filesystem::path& dir() { return dir_->path(); }
  static std::filesystem::path keys() { return dir() / "keys"; }
  /// Development account `i` in checksum form.
  static std::string owner(std::size_t i) { return eth::parseAddress(node().accounts()[i].address)->checksum(); }

  /// `args` after the configuration file, the key store, the node URL and, when given, the wallet
  /// and the sender (a sender of 10 or more: none).
  static std::vector<std::string> withFlags(const std::filesystem::path& config, const std::string& url,
                                            const std::string& wallet, std::size_t sender,
                                            const std::vector<std::string>& args) {
    std::vector<std::string> full{"-c", config.string(), "-w", keys().string(), "-i", url};
    if (!wallet.empty()) full.insert(full.end(), {"-a", wallet});
    if (sender < 10) full.insert(full.end(), {"-f", owner(sender)});
    full.insert(full.end(), args.begin(), args.end());
    return full;
  }

private:
  static inline std::unique_ptr<TempDir> dir_;
};

}  // namespace tallyvane::testsupport
