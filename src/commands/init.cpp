// The init command: asks for the configuration file, the key-store directory and the node, offers
// to create a first account, and writes the configuration file.
#include <iostream>

#include "app/record.hpp"
#include "app/amounts.hpp"
#include "app/faucet.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "term/print.hpp"
#include "eth/keys/keystore.hpp"
#include "term/prompter.hpp"

namespace tallyvane {

namespace {

constexpr std::string_view kNewAccountPrompt =
    "Your new account is locked with a password. Please give a password. Do not forget this password.";

}  // namespace

std::unique_ptr<Command> CLIRecord::buildInitCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "init";
  cmd->MaxArgs = 0;
  cmd->Short = "Initialize config file";
  cmd->DisableFlagsInUseLine = true;
  cmd->Run = [this](Command&, const Args&) {
    term::Prompter& prompter = term::stdPrompter();
    ConfigStore& store = configStore();
    // A failed prompt is reported and the step goes on with an empty answer (the default).
    auto ask = [&](const std::string& prompt) -> std::string {
      auto answer = prompter.promptInput(prompt);
      if (!answer) {
        printJoined("PromptInput err:", answer.error());
        failCommand();
        return "";
      }
      return std::move(*answer);
    };

    printJoined("Initialize config file");

    // 1. The configuration file.
    config = ask(formatf("Enter file in which to save (%s): ", DefaultConfigPath));
    if (config.empty()) config = std::string(DefaultConfigPath);

    // 2. The key-store directory.
    {
      const std::string def = store.GetString(ConfigKeyWalletPath);
      walletPath = ask(formatf("Enter the wallet storage directory (%s): ", def));
      if (walletPath.empty()) walletPath = def;
      store.Set(ConfigKeyWalletPath, walletPath);
    }

    // 3. The node.
    {
      const std::string def = store.GetString(ConfigKeyRPCURL);
      rpcURL = ask(formatf("Enter the node's JSON-RPC or IPC URL (%s): ", def));
      if (rpcURL.empty()) rpcURL = def;
      store.Set(ConfigKeyRPCURL, rpcURL);
    }

    // 4. A first account, offered to the faucet.
    std::string answer = ask("Create a default account or not: [Y/n] ");
    char first = answer.empty() ? 'Y' : answer.front();
    if (first == 'y') first = 'Y';
    if (first == 'Y') {
      [&] {
        eth::KeyStore ks(walletPath, eth::kStandardScrypt);
        auto pass = getPassPhrase(kNewAccountPrompt, true);
        if (!pass) {
          eth::wipe(walletPassword);
          printJoined("Error: ", pass.error());
          printJoined("Just create your account later.");
          failCommand();
          return;
        }
        eth::wipe(walletPassword);
        walletPassword = std::move(*pass);
        auto made = ks.newAccount(walletPassword);
        eth::wipe(walletPassword);  // the key is made: the passphrase is not needed any more
        if (!made) {
          printJoined("Account error:", made.error());
          printJoined("Just create your account later.");
          failCommand();
          return;
        }
        const std::string shown = made->address.checksum();
        printJoined("New accout is ", shown);
        store.Set(ConfigKeyFrom, shown);
        getFaucet(rpcURL, shown);
      }();
    }

    // 5. The file.
    if (auto written = store.WriteFile(config); !written) {
      printJoined("WriteConfig:", written.error());
      failCommand();
      return;
    }
    printJoined("Your configuration has been saved in ", config);
  };
  return cmd;
}

}  // namespace tallyvane
