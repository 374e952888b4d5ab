// Machine-readable output: the --json flag, its values and the one document of a run.
#include "app/json_output.hpp"

#include <string>
#include <utility>

#include "app/record.hpp"
#include "cmdline/command.hpp"
#include "eth/address.hpp"
#include "eth/hex.hpp"

namespace tallyvane {

void addJsonFlag(Command& cmd) {
  cmd.Flags().Bool("json", 0, false, "print the result as one JSON document on standard output");
}

bool readJsonFlag(const Command& cmd) {
  auto flag = cmd.LookupFlag("json");
  return flag && flag->Changed() && flag->Value() == "true";
}

bool jsonMode(const CLIRecord& cli) { return cli.jsonAsked; }

std::string jsonAmount(const BigInt& wei) { return wei.str(); }
std::string jsonAddress(const eth::Address& address) { return address.checksum(); }
std::string jsonId(const BigInt& id) { return id.str(); }
std::string jsonHex(ByteView bytes) { return eth::toHex0x(bytes); }

std::string jsonText(const JsonValue& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

JsonValue* jsonDocument(CLIRecord& cli) { return cli.output().document(); }

void jsonSet(CLIRecord& cli, const std::string& key, JsonValue value) {
  if (JsonValue* document = cli.output().document()) (*document)[key] = std::move(value);
}

void jsonHoldText(CLIRecord& cli) { cli.output().holdText(); }

void beginJsonRun(CLIRecord& cli) {
  if (jsonMode(cli)) cli.output().startJson();
}

void endJsonRun(CLIRecord& cli, const std::vector<std::string>& args) {
  Output& output = cli.output();
  if (!output.json()) {
    // Refused before a command ran (a flag or an argument the parser would not take): the
    // reason is on standard error; a script that asked for JSON still gets a document.
    if (cli.status() == 0 || cli.current != nullptr) return;
    bool asked = false;
    for (const auto& a : args) {
      if (a == "--") break;
      if (a == "--json" || (a.starts_with("--json=") && a != "--json=false")) asked = true;
    }
    if (!asked) return;
    output.text() << jsonText(JsonValue{{"error", "the command line was refused (the reason is on standard error)"}})
                  << std::flush;
    return;
  }
  output.finish();
}

}  // namespace tallyvane
