// A host program that drives Tallyvane in-process: it makes an account in a key store of its own,
// lists that key store and asks a node for the new account's balance.
//
//   TALLYVANE_PASSPHRASE=... tallyvane-embed <key-store directory> [node URL]
//
// The passphrase of the new account comes from the environment, never from the program text, and
// `SetPassword` hands it to Tallyvane, so nothing is prompted.
#include <tallyvane/tallyvane.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: tallyvane-embed <key-store directory> [node URL]\n";
    return 2;
  }
  const char* passphrase = std::getenv("TALLYVANE_PASSPHRASE");
  if (passphrase == nullptr) {
    std::cerr << "tallyvane-embed: set TALLYVANE_PASSPHRASE to the passphrase for the new account\n";
    return 2;
  }
  const std::string keyStore = argv[1];

  auto cli = tallyvane::NewCLI();
  cli->SetPassword(passphrase);

  // Each Run returns what the command printed on standard output; LastStatus tells how it went.
  std::cout << "Tallyvane " << cli->Run({"version"});

  std::string made = cli->Run({"account", "new", "-w", keyStore});
  if (cli->LastStatus() != 0 || made.empty()) {
    std::cerr << "tallyvane-embed: account new failed: " << made;
    return 1;
  }
  const std::string address = made.substr(0, made.find('\n'));
  std::cout << "new account: " << address << "\n";

  std::cout << "key store:\n" << cli->Run({"account", "list", "-w", keyStore});

  if (argc == 3) {
    std::cout << cli->Run({"account", "balance", "-w", keyStore, "-i", argv[2], address});
    if (cli->LastStatus() != 0) return 1;
  }
  return 0;
}
