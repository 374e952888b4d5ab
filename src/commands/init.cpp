// The init command: asks for the configuration file, the key-store directory and the node, offers
// to create a first account, and writes the configuration file.
#include <string>
#include <string_view>
#include <utility>

#include "app/command_support.hpp"
#include "app/config.hpp"
#include "app/faucet.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "base/text.hpp"
#include "commands/commands.hpp"
#include "eth/keys/keystore.hpp"
#include "term/print.hpp"
#include "term/prompter.hpp"

namespace tallyvane {

namespace {

constexpr std::string_view kNewAccountPrompt =
    "Your new account is locked with a password. Please give a password. Do not forget this password.";

/// Makes the first account, gives it to the faucet and makes it the configured sender; or the
/// failure to make it.
Done createFirstAccount(CLIRecord& cli, ConfigStore& store) {
  eth::KeyStore ks(cli.walletPath, eth::kStandardScrypt);
  auto pass = getPassPhrase(cli.out(), kNewAccountPrompt, true);
  if (!pass) {
    eth::wipe(cli.walletPassword);
    printJoined(cli.out(), "Error: ", pass.error());
    return failWith("Just create your account later.");
  }
  eth::wipe(cli.walletPassword);
  cli.walletPassword = std::move(*pass);
  auto made = ks.newAccount(cli.walletPassword);
  eth::wipe(cli.walletPassword);  // the key is made: the passphrase is not needed any more
  if (!made) {
    printJoined(cli.out(), "Account error:", made.error());
    return failWith("Just create your account later.");
  }
  const std::string shown = made->address.checksum();
  printJoined(cli.out(), "New accout is ", shown);
  store.Set(ConfigKeyFrom, shown);
  getFaucet(cli.rpcURL, shown, cli.out(), cli.err());
  return {};
}

}  // namespace

std::unique_ptr<Command> buildInitCmd(CLIRecord& cli) {
  auto cmd = newCommand("init", "Initialize config file", "", 0, true);
  cmd->MaxArgs = 0;
  cmd->OneValuePerFlag = true;
  cmd->Run = reporting(cli, [&cli](Command&, const Args&) -> Done {
    term::Prompter& prompter = term::stdPrompter(cli.out());
    ConfigStore& store = cli.settings;
    // A failed prompt is reported and the step goes on with an empty answer (the default).
    auto ask = [&](const std::string& prompt) -> std::string {
      auto answer = prompter.promptInput(prompt);
      if (!answer) {
        cli.report(failWith("PromptInput err:", answer.error()));
        return "";
      }
      return std::move(*answer);
    };

    printJoined(cli.out(), "Initialize config file");

    // 1. The configuration file: the one named with -c or TALLYVANE_CONFIG is offered. A name
    // that cannot be written is refused here, before a key is made and funded.
    {
      const std::string def = cli.config.empty() ? std::string(DefaultConfigPath) : cli.config;
      cli.config = ask(formatf("Enter file in which to save (%s): ", escapeControls(def)));
      if (cli.config.empty()) cli.config = def;
      if (auto named = ConfigStore::CheckFileName(cli.config); !named) {
        return failWith("WriteConfig:", named.error())
            .withHint("the configuration file's name ends in .toml (such as ./config.toml); nothing was written");
      }
    }

    // 2. The key-store directory.
    {
      const std::string def = store.GetString(ConfigKeyWalletPath);
      cli.walletPath = ask(formatf("Enter the wallet storage directory (%s): ", def));
      if (cli.walletPath.empty()) cli.walletPath = def;
      store.Set(ConfigKeyWalletPath, cli.walletPath);
    }

    // 3. The node.
    {
      const std::string def = store.GetString(ConfigKeyRPCURL);
      cli.rpcURL = ask(formatf("Enter the node's JSON-RPC or IPC URL (%s): ", def));
      if (cli.rpcURL.empty()) cli.rpcURL = def;
      store.Set(ConfigKeyRPCURL, cli.rpcURL);
    }

    // 4. A first account, offered to the faucet.
    std::string answer = ask("Create a default account or not: [Y/n] ");
    char first = answer.empty() ? 'Y' : answer.front();
    if (first == 'y') first = 'Y';
    // The configuration is written all the same: the failure is shown where it happened.
    if (first == 'Y') {
      if (auto made = createFirstAccount(cli, store); !made) cli.report(made.error());
    }

    // 5. The file.
    if (auto written = store.WriteFile(cli.config); !written) return failWith("WriteConfig:", written.error());
    printJoined(cli.out(), "Your configuration has been saved in ", cli.config);
    hintSavedFromEnvironment(cli.err(), store, cli.config);
    return {};
  });
  return cmd;
}

}  // namespace tallyvane
