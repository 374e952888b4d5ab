// What one run of a command opens, chooses and builds: the node client, the key store, the sender,
// the wallet handle, the transaction. Every run starts from a new one.
#pragma once

#include <memory>
#include <string>

#include "app/sending_flags.hpp"
#include "eth/keys/keystore.hpp"

namespace tallyvane {

namespace eth {
class RpcClient;
}  // namespace eth
class Command;
class SimpleRegistry;
class Transaction;

/// The resources and choices of the current run. Resources are made on first use and then kept
/// until the run ends; a field added here is fresh in every run without further ado.
struct RunSession {
  std::string contractAddress;             ///< wallet contract address as configured or typed
  std::string address;                     ///< sender ("from") address text
  std::shared_ptr<eth::RpcClient> client;  ///< node client (`BuildClient`); null until made
  std::unique_ptr<eth::KeyStore> wallet;   ///< key store over walletPath; null until opened
  /// Selected sender; never null, empty until found.
  std::unique_ptr<eth::Account> account = std::make_unique<eth::Account>();
  std::shared_ptr<SimpleRegistry> simpleRegistry;  ///< wallet handle (`GetSimpleRegistry`); null until made
  std::shared_ptr<Transaction> tran;               ///< transaction being built, signed or broadcast; null until made
  /// The command being run (set by the root's pre-run hook, before the command's own run
  /// function); null before it and after the tree is rebuilt.
  Command* current = nullptr;
  /// The sending flags of the command being run (set by the pre-run hook; empty otherwise).
  SendingFlags sending;
  /// Whether the command being run was asked for JSON output: --json given and true (set by the
  /// pre-run hook).
  bool jsonAsked = false;
};

}  // namespace tallyvane
