// The documents against the program: the README's `--help` transcript is what the program prints,
// the manual page names every environment variable the program reads and every command in its
// synopsis, and a group's usage line names each of its subcommands. A failure says what differs,
// so that the texts can be brought up to date from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline/command.hpp"
#include "commands/registry.hpp"
#include "support/anvil.hpp"
#include "support/paths.hpp"
#include "tallyvane/tallyvane.hpp"

using namespace tallyvane::testsupport;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

Lines splitLines(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

/// The lines that differ between `want` (the document) and `got` (the program), as a diff does it:
/// "-" for a line only the document has, "+" for one only the program prints, with line numbers.
std::string lineDiff(const Lines& want, const Lines& got) {
  // Longest common subsequence, then a walk that names the lines outside it.
  std::vector<std::vector<std::size_t>> common(want.size() + 1, std::vector<std::size_t>(got.size() + 1, 0));
  for (std::size_t i = want.size(); i-- > 0;)
    for (std::size_t j = got.size(); j-- > 0;)
      common[i][j] = want[i] == got[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  std::string out;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < want.size() || j < got.size()) {
    if (i < want.size() && j < got.size() && want[i] == got[j]) {
      ++i;
      ++j;
    } else if (j < got.size() && (i == want.size() || common[i][j + 1] >= common[i + 1][j])) {
      out += "  + (program, line " + std::to_string(j + 1) + ") " + got[j] + "\n";
      ++j;
    } else {
      out += "  - (document, line " + std::to_string(i + 1) + ") " + want[i] + "\n";
      ++i;
    }
  }
  return out;
}

/// The text of `page` from the line `from` up to the line `to` (or the end).
std::string section(const std::string& page, const std::string& from, const std::string& to) {
  const auto start = page.find(from);
  if (start == std::string::npos) return "";
  const auto end = page.find(to, start + from.size());
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void walkTree(tallyvane::Command& cmd, const std::string& path,
              const std::function<void(tallyvane::Command&, const std::string&)>& visit) {
  visit(cmd, path);
  for (const auto& child : cmd.Commands())
    walkTree(*child, path.empty() ? child->Name() : path + " " + child->Name(), visit);
}

/// Roff as the manual page spells text: a minus sign escaped.
std::string roff(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

}  // namespace

TEST(Documents, ReadmeHelpTranscriptIsWhatTheProgramPrints) {
  const std::string readme = readFile(sourceDir() / "README.md");
  const std::string prompt = "$ tallyvane --help\n";
  const auto start = readme.find(prompt);
  ASSERT_NE(start, std::string::npos) << "README.md has no `" << prompt.substr(0, prompt.size() - 1) << "` transcript";
  const auto end = readme.find("```", start);
  ASSERT_NE(end, std::string::npos);
  const std::string documented = readme.substr(start + prompt.size(), end - start - prompt.size());

  const auto help = runProcess({programPath().string(), "--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.err, "");
  const std::string diff = lineDiff(splitLines(documented), splitLines(help.out));
  EXPECT_TRUE(diff.empty()) << "README.md's `tallyvane --help` transcript differs from what `tallyvane --help` "
                               "prints; change the transcript as follows:\n"
                            << diff;
}

// Every TALLYVANE_ variable named in the program's sources is documented in ENVIRONMENT, and
// ENVIRONMENT documents no variable the program does not read.
TEST(Documents, ManualPageEnvironmentNamesEveryVariableTheProgramReads) {
  std::set<std::string> read;
  const std::regex variable("\"(TALLYVANE_[A-Z0-9_]+)\"");
  for (const char* dir : {"src", "include"}) {
    for (const auto& entry : fs::recursive_directory_iterator(sourceDir() / dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = readFile(entry.path());
      for (std::sregex_iterator it(text.begin(), text.end(), variable), last; it != last; ++it)
        read.insert((*it)[1].str());
    }
  }
  ASSERT_GE(read.size(), 7u) << "the sources name fewer variables than the program is known to read";

  const std::string page = readFile(TALLYVANE_MANPAGE);
  const std::string environment = section(page, ".SH ENVIRONMENT\n", "\n.SH ");
  ASSERT_FALSE(environment.empty()) << "the manual page has no ENVIRONMENT section";
  std::set<std::string> documented;
  const std::regex entry("\\.TP\n\\\\fB(TALLYVANE_[A-Z0-9_]+)\\\\fR\n");
  for (std::sregex_iterator it(environment.begin(), environment.end(), entry), last; it != last; ++it)
    documented.insert((*it)[1].str());

  std::string missing;
  for (const auto& name : read)
    if (!documented.contains(name)) missing += " " + name;
  std::string stale;
  for (const auto& name : documented)
    if (!read.contains(name)) stale += " " + name;
  EXPECT_EQ(missing, "") << "the program reads these variables, but the manual page's ENVIRONMENT (written by "
                            "tools/docgen.cpp) does not describe them:"
                         << missing;
  EXPECT_EQ(stale, "") << "the manual page's ENVIRONMENT describes variables that the program does not read:" << stale;
}

// The synopsis lists every command with its usage line; a group's usage line names each of its
// subcommands ("account [new|list|balance|import]").
TEST(Documents, ManualPageSynopsisListsEveryCommandAndGroupsNameTheirSubcommands) {
  const std::string page = readFile(TALLYVANE_MANPAGE);
  const std::string synopsis = section(page, ".SH SYNOPSIS\n", "\n.SH ");
  ASSERT_FALSE(synopsis.empty()) << "the manual page has no SYNOPSIS section";
  auto cli = tallyvane::NewCLIRecord();
  std::string missing;
  std::string unnamed;
  walkTree(*cli->rootCmd, "", [&](tallyvane::Command& cmd, const std::string& path) {
    if (path.empty()) return;
    const auto blank = cmd.Use.find(' ');
    const std::string rest = blank == std::string::npos ? "" : cmd.Use.substr(blank);
    const std::string line = "\\fBtallyvane " + roff(path) + "\\fR" + roff(rest) + "\n";
    if (synopsis.find("\n" + line) == std::string::npos) missing += "  tallyvane " + path + rest + "\n";

    // A group's "name [a|b|c]" names exactly its subcommands (help and aliases aside).
    const auto open = cmd.Use.find('[');
    if (cmd.Commands().empty() || open == std::string::npos) return;
    std::set<std::string> named;
    std::stringstream words(cmd.Use.substr(open + 1, cmd.Use.find(']', open) - open - 1));
    for (std::string word; std::getline(words, word, '|');) named.insert(word);
    std::set<std::string> subcommands;
    for (const auto& child : cmd.Commands()) subcommands.insert(child->Name());
    if (named != subcommands) {
      std::string all;
      for (const auto& s : subcommands) all += (all.empty() ? "" : "|") + s;
      unnamed += "  \"" + cmd.Use + "\" has the subcommands " + all + "\n";
    }
  });
  EXPECT_EQ(missing, "") << "the manual page's SYNOPSIS lacks these lines (or has them otherwise):\n" << missing;
  EXPECT_EQ(unnamed, "") << "usage lines of command groups that do not name their subcommands:\n" << unnamed;
}
