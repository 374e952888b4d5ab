// The README's quickstart, run as a new user would paste it: every ```sh block of its Quickstart
// section, in order, with bash, in a fresh directory, against a local chain with a faucet that
// this test starts. The commands come from README.md itself, so the two cannot drift apart.
//
// What the test changes, and nothing else: the lines that start the chain (the first word is
// `anvil` or `node`) are left out, since the harness runs its own chain and faucet on free ports,
// and the line that sets RPC gets the harness's URL. The script runs under `set -euo pipefail`,
// so a step that fails stops it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/anvil.hpp"
#include "support/paths.hpp"

using namespace tallyvane::testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kPayee = "0x1111111111111111111111111111111111111111";
const std::string kOfflinePayee = "0x2222222222222222222222222222222222222222";

/// The README's Quickstart section: from its heading to the next heading of the same level.
std::string quickstartSection(const std::string& readme) {
  const std::string heading = "\n## Quickstart\n";
  auto start = readme.find(heading);
  if (start == std::string::npos) return "";
  auto end = readme.find("\n## ", start + heading.size());
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

/// The lines of every ```sh block of `section`, in order.
std::vector<std::string> shellLines(const std::string& section, std::size_t& blocks) {
  std::vector<std::string> lines;
  std::istringstream in(section);
  std::string line;
  bool inside = false;
  blocks = 0;
  while (std::getline(in, line)) {
    if (!inside && line == "```sh") {
      inside = true;
      ++blocks;
    } else if (inside && line.starts_with("```")) {
      inside = false;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string firstWord(const std::string& line) {
  auto begin = line.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return line.substr(begin, line.find_first_of(" \t", begin) - begin);
}

std::string castOut(const std::vector<std::string>& args) {
  std::vector<std::string> argv{npmTool("cast").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = runProcess(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto text = r.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(Quickstart, RunsAsWrittenAndPaysThroughTwoOwnersAndOffline) {
  AnvilNode node;
  const std::string rpc = node.faucet().url();

  std::size_t blocks = 0;
  const auto lines = shellLines(quickstartSection(readFile(sourceDir() / "README.md")), blocks);
  ASSERT_GE(blocks, 3u) << "README.md has no Quickstart section with ```sh blocks";

  TempDir root("tvquick");
  const fs::path bin = root.path() / "bin";
  const fs::path start = root.path() / "start";  // where the user's shell starts: no build/ here
  const fs::path tmp = root.path() / "tmp";      // mktemp -d makes the fresh directory in here
  for (const auto& d : {bin, start, tmp}) fs::create_directories(d);
  fs::create_symlink(programPath(), bin / "tallyvane");
  // The clone's test support, where the quickstart finds the script that compiles its token.
  fs::create_symlink(sourceDir() / "tests", start / "tests");

  std::ostringstream script;
  script << "set -euxo pipefail\n"
         << "for v in $(compgen -e | grep '^TALLYVANE_' || true); do unset \"$v\"; done\n"
         << "export PATH='" << bin.string() << ":" << npmTool("cast").parent_path().string() << "':\"$PATH\"\n"
         << "export TMPDIR='" << tmp.string() << "'\n"
         << "cd '" << start.string() << "'\n";
  int dropped = 0, rpcLines = 0;
  for (const auto& line : lines) {
    const std::string word = firstWord(line);
    if (word == "anvil" || word == "node") {
      ++dropped;
      continue;
    }
    if (line.starts_with("RPC=")) {
      ++rpcLines;
      script << "RPC=" << rpc << "\n";
      continue;
    }
    script << line << "\n";
  }
  ASSERT_GE(dropped, 1) << "the quickstart no longer starts a chain with a line beginning with `anvil`";
  ASSERT_EQ(rpcLines, 1) << "the quickstart should set RPC on one line beginning with `RPC=`";
  script << "echo \"quickstart-dir=$PWD\"\necho \"quickstart-token=$TOKEN\"\n";
  const fs::path scriptPath = root.path() / "quickstart.sh";
  std::ofstream(scriptPath) << script.str();

  auto r = runProcess({"/bin/bash", scriptPath.string()}, "", std::chrono::seconds(240));
  const std::string shown = "script:\n" + script.str() + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
  ASSERT_EQ(r.exitCode, 0) << shown;

  // What the README's comments promise, as the program printed it.
  for (const char* part :
       {"Get faucet for 0x", "TransferID:  0\nOutcome: waiting for 1 more confirmation\n",
        "Execution status: Executed\n", "5.000000000000000000\n", "TransferID:  1\n",
        "0 Confirmed Executed\n1 Unconfirmed Executed\n", "\tAmount: 2.5 QST (2500000 raw, 6 decimals)\n",
        "\t\ttoken call transfer(address,uint256) on QST (6 decimals)\n"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << "missing: " << part << "\n" << shown;
  }

  // The outcomes, read from the chain with cast: the wallet the quickstart deployed (named in the
  // configuration it wrote) executed the three payments, and the payees got the money and the tokens.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("quickstart-dir=(.*)\n"))) << shown;
  const fs::path dir = m[1].str();
  EXPECT_EQ(dir.parent_path(), tmp) << "the quickstart should work in a fresh directory of its own";
  const std::string config = readFile(dir / "config.toml");
  ASSERT_TRUE(std::regex_search(config, m, std::regex("contractaddress = \"(0x[0-9a-fA-F]{40})\""))) << config;
  const std::string wallet = m[1].str();

  EXPECT_EQ(castOut({"balance", "--rpc-url", rpc, kPayee}), "5000000000000000000");
  EXPECT_EQ(castOut({"balance", "--rpc-url", rpc, kOfflinePayee}), "500000000000000000");
  EXPECT_EQ(castOut({"call", "--rpc-url", rpc, wallet, "transactionCount()(uint256)"}), "3");
  EXPECT_EQ(castOut({"call", "--rpc-url", rpc, wallet, "required()(uint256)"}), "2");
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("quickstart-token=(0x[0-9a-fA-F]{40})\n"))) << shown;
  EXPECT_EQ(castOut({"call", "--rpc-url", rpc, m[1].str(), "balanceOf(address)(uint256)",
                     "0x3333333333333333333333333333333333333333"}),
            "2500000 [2.5e6]");  // cast adds the figure in scientific notation
  for (const char* id : {"0", "1", "2"}) {
    const std::string tx = castOut(
        {"call", "--rpc-url", rpc, wallet, "transactions(uint256)(address,uint256,bytes,bool)", id});
    EXPECT_TRUE(tx.ends_with("true")) << "transaction " << id << " not executed:\n" << tx;
  }
}

}  // namespace
