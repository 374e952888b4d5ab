// tallyvane-docgen: writes the shell completions and the manual page from the program's own
// command tree, so that they always list exactly the commands and flags the program has.
//
//   tallyvane-docgen bash > tallyvane.bash
//   tallyvane-docgen zsh  > _tallyvane
//   tallyvane-docgen man  > tallyvane.1
//
// Run at build time; not installed.
#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/vocabulary.hpp"
#include "cmdline/command.hpp"
#include "commands/registry.hpp"
#include "tallyvane/tallyvane.hpp"

namespace {

using tallyvane::Command;
using tallyvane::Flag;
using tallyvane::FlagType;

constexpr std::string_view kProgram = "tallyvane";

/// One flag as the completions see it.
struct FlagInfo {
  std::string name;
  char shorthand = 0;
  bool takesValue = false;
  std::string valueName;  // from the usage text's back quotes
  std::string usage;      // without back quotes
  std::string defValue;
  FlagType type = FlagType::Text;
};

FlagInfo info(const Flag& f) {
  auto [valueName, usage] = f.UnquoteUsage();
  return {f.Name(),     f.Shorthand(), f.Type() != FlagType::Bool, f.Type() == FlagType::Bool ? "" : valueName, usage,
          f.DefValue(), f.Type()};
}

std::string lower(std::string v) {
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return v;
}

/// What kind of value a flag takes, for completion: "file", "dir", "unit" (one of the unit names)
/// or "" (free text).
std::string valueKind(const FlagInfo& f) {
  if (f.name == "unit") return "unit";
  std::string v = lower(f.valueName);
  if (v == "path" || v == "file" || v == "filename") return "file";
  if (v == "directory" || v == "dir") return "dir";
  return "";
}

/// The unit names, as the completions offer them after --unit.
std::string unitWords() {
  std::string out;
  for (const auto& u : tallyvane::DenominationList) out += (out.empty() ? "" : " ") + u;
  return out;
}

/// Whether a command's arguments are files: a placeholder of its usage line that is not a flag's
/// (such as <filepath> or <signTxFilePath>) names a file or a path.
bool takesFiles(const Command& cmd) {
  const std::string& use = cmd.Use;
  for (std::size_t open = use.find_first_of("<["); open != std::string::npos;
       open = use.find_first_of("<[", open + 1)) {
    const std::size_t close = use.find_first_of(">]", open);
    if (close == std::string::npos) break;
    const std::string inner = lower(use.substr(open + 1, close - open - 1));
    if (!inner.starts_with('-') && (inner.find("file") != std::string::npos || inner.find("path") != std::string::npos))
      return true;
  }
  return false;
}

/// One command of the tree, flattened.
struct Node {
  std::string path;  // command words after the program name, joined by blanks ("" for the root)
  Command* cmd = nullptr;
  std::vector<FlagInfo> own;    // local and persistent flags defined on this command
  std::vector<FlagInfo> flags;  // every flag valid here: own, inherited persistent, help
};

void collect(Command& cmd, const std::string& path, std::vector<FlagInfo> inherited, std::vector<Node>& out) {
  Node node{path, &cmd, {}, {}};
  std::set<std::string> seen;
  for (const auto& f : cmd.Flags().All()) node.own.push_back(info(*f));
  for (const auto& f : cmd.PersistentFlags().All()) node.own.push_back(info(*f));
  for (const auto& f : node.own) {
    seen.insert(f.name);
    node.flags.push_back(f);
  }
  std::vector<FlagInfo> passOn;
  for (const auto& f : cmd.PersistentFlags().All()) passOn.push_back(info(*f));
  for (const auto& f : inherited) {
    if (seen.insert(f.name).second) node.flags.push_back(f);
    if (std::none_of(passOn.begin(), passOn.end(), [&](const FlagInfo& p) { return p.name == f.name; }))
      passOn.push_back(f);
  }
  if (seen.insert("help").second)
    node.flags.push_back({"help", 'h', false, "", "help for " + (path.empty() ? std::string(kProgram) : cmd.Name()),
                          "false", FlagType::Bool});
  out.push_back(std::move(node));
  for (const auto& child : cmd.Commands())
    collect(*child, path.empty() ? child->Name() : path + " " + child->Name(), passOn, out);
}

std::vector<Node> flatten(Command& root) {
  std::vector<Node> out;
  collect(root, "", {}, out);
  return out;
}

/// A single-quoted shell word.
std::string quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::vector<std::string> flagWords(const FlagInfo& f) {
  std::vector<std::string> out{"--" + f.name};
  if (f.shorthand) out.push_back(std::string("-") + f.shorthand);
  return out;
}

/// Names under which each command's subcommands are typed ("" for the root), for the help command
/// the root's commands.
std::vector<std::string> childNames(const Node& n, const Command& root) {
  std::vector<std::string> out;
  const Command* source = n.cmd->Parent() == &root && n.cmd->Name() == "help" ? &root : n.cmd;
  for (const auto& c : source->Commands())
    if (!(source == &root && n.cmd != &root && c->Name() == "help")) out.push_back(c->Name());
  return out;
}

/// Shell functions shared by both scripts: resolving command words (names and aliases) and the
/// value kind of each flag that takes a value.
void sharedFunctions(std::ostream& os, const std::vector<Node>& nodes) {
  os << "# Prints the command path that word $2 leads to from path $1; fails for a word that is not\n"
        "# a subcommand there.\n"
        "__tallyvane_child() {\n"
        "  case \"$1/$2\" in\n";
  for (const auto& n : nodes)
    for (const auto& c : n.cmd->Commands()) {
      std::string to = n.path.empty() ? c->Name() : n.path + " " + c->Name();
      std::vector<std::string> names{c->Name()};
      names.insert(names.end(), c->Aliases.begin(), c->Aliases.end());
      os << "    ";
      for (std::size_t i = 0; i < names.size(); ++i) os << (i ? "|" : "") << quote(n.path + "/" + names[i]);
      os << ") echo " << quote(to) << " ;;\n";
    }
  os << "    *) return 1 ;;\n"
        "  esac\n"
        "}\n\n"
        "# Succeeds when the arguments of command path $1 are files.\n"
        "__tallyvane_file_args() {\n"
        "  case \"$1\" in\n";
  {
    std::vector<std::string> paths;
    for (const auto& n : nodes)
      if (!n.path.empty() && n.cmd->Commands().empty() && takesFiles(*n.cmd)) paths.push_back(quote(n.path));
    if (!paths.empty()) {
      os << "    ";
      for (std::size_t i = 0; i < paths.size(); ++i) os << (i ? "|" : "") << paths[i];
      os << ") return 0 ;;\n";
    }
  }
  os << "    *) return 1 ;;\n"
        "  esac\n"
        "}\n\n"
        "# For a flag $2 of command path $1 that takes a value, prints what the value is (file, dir,\n"
        "# unit or nothing for free text); fails for booleans and unknown flags.\n"
        "__tallyvane_value() {\n"
        "  case \"$1/$2\" in\n";
  for (const auto& n : nodes)
    for (const auto& f : n.flags) {
      if (!f.takesValue) continue;
      os << "    ";
      auto words = flagWords(f);
      for (std::size_t i = 0; i < words.size(); ++i) os << (i ? "|" : "") << quote(n.path + "/" + words[i]);
      os << ") echo " << quote(valueKind(f)) << " ;;\n";
    }
  os << "    *) return 1 ;;\n"
        "  esac\n"
        "}\n\n";
}

// The walk over the words before the cursor, the same for both shells: $1 is the index of the
// first word after the program name, the words come from the array named by the shell.
std::string walk(std::string_view wordsVar, std::string_view cursorVar) {
  std::string w(wordsVar);
  std::string c(cursorVar);
  std::string s;
  s += "  local cmdpath='' valueflag='' args=0 ended=0 i word next\n";
  s += "  for ((i = first; i < " + c + "; i++)); do\n";
  s += "    word=\"${" + w + "[i]}\"\n";
  s += "    if ((ended || args)) && [[ $word != -* || $ended == 1 ]]; then args=1; continue; fi\n";
  s += "    case \"$word\" in\n";
  s += "      --) ended=1 ;;\n";
  s += "      -*=*) ;;\n";
  s += "      -*)\n";
  s += "        if [[ \"${" + w + "[i+1]}\" == '=' ]]; then\n";
  s += "          ((i + 1 == " + c + " || i + 2 == " + c + ")) && valueflag=\"$word\"\n";
  s += "          ((i += 2))\n";
  s += "        elif __tallyvane_value \"$cmdpath\" \"$word\" >/dev/null; then\n";
  s += "          ((i + 1 == " + c + ")) && valueflag=\"$word\"\n";
  s += "          ((i += 1))\n";
  s += "        fi ;;\n";
  s += "      *)\n";
  s += "        if next=\"$(__tallyvane_child \"$cmdpath\" \"$word\")\"; then cmdpath=\"$next\"; else args=1; fi ;;\n";
  s += "    esac\n";
  s += "  done\n";
  return s;
}

void bash(std::ostream& os, Command& root) {
  auto nodes = flatten(root);
  os << "# bash completion for tallyvane                                  -*- shell-script -*-\n"
        "# Generated from the program's command tree by tallyvane-docgen; do not edit.\n\n";
  sharedFunctions(os, nodes);
  os << "__tallyvane_commands() {\n  case \"$1\" in\n";
  for (const auto& n : nodes) {
    auto names = childNames(n, root);
    if (!names.empty()) os << "    " << quote(n.path) << ") echo " << quote(joinWords(names)) << " ;;\n";
  }
  os << "  esac\n}\n\n"
        "# The other names of the subcommands of path $1, offered once a word is begun.\n"
        "__tallyvane_aliases() {\n  case \"$1\" in\n";
  for (const auto& n : nodes) {
    std::vector<std::string> aliases;
    for (const auto& c : n.cmd->Commands()) aliases.insert(aliases.end(), c->Aliases.begin(), c->Aliases.end());
    if (!aliases.empty()) os << "    " << quote(n.path) << ") echo " << quote(joinWords(aliases)) << " ;;\n";
  }
  os << "  esac\n}\n\n__tallyvane_flags() {\n  case \"$1\" in\n";
  for (const auto& n : nodes) {
    std::vector<std::string> words;
    for (const auto& f : n.flags) {
      auto fw = flagWords(f);
      words.insert(words.end(), fw.begin(), fw.end());
    }
    os << "    " << quote(n.path) << ") echo " << quote(joinWords(words)) << " ;;\n";
  }
  os << "  esac\n}\n\n";
  os << "_tallyvane() {\n"
        "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" first=1 kind\n"
        "  COMPREPLY=()\n";
  os << walk("COMP_WORDS", "COMP_CWORD");
  os << "  if [[ $cur == '=' ]]; then cur=''; fi\n"
        "  if [[ -z $valueflag && $ended == 0 && $cur == -*=* ]]; then\n"
        "    valueflag=\"${cur%%=*}\"\n"
        "    cur=\"${cur#*=}\"\n"
        "  fi\n"
        "  if [[ -n $valueflag ]]; then\n"
        "    kind=\"$(__tallyvane_value \"$cmdpath\" \"$valueflag\")\" || return 0\n"
        "    case \"$kind\" in\n"
        "      file) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") ;;\n"
        "      dir) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- \"$cur\") ;;\n"
        "      unit) mapfile -t COMPREPLY < <(compgen -W "
     << quote(unitWords())
     << " -- \"$cur\") ;;\n"
        "    esac\n"
        "    return 0\n"
        "  fi\n"
        "  if [[ $cur == -* && $ended == 0 ]]; then\n"
        "    mapfile -t COMPREPLY < <(compgen -W \"$(__tallyvane_flags \"$cmdpath\")\" -- \"$cur\")\n"
        "  elif ((args == 0)) && __tallyvane_file_args \"$cmdpath\"; then\n"
        "    compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
        "  elif ((args == 0 && ended == 0)); then\n"
        "    local names\n"
        "    names=\"$(__tallyvane_commands \"$cmdpath\")\"\n"
        "    [[ -n $cur ]] && names+=\" $(__tallyvane_aliases \"$cmdpath\")\"\n"
        "    mapfile -t COMPREPLY < <(compgen -W \"$names\" -- \"$cur\")\n"
        "  fi\n"
        "  return 0\n"
        "}\n\n"
        "complete -F _tallyvane tallyvane\n";
}

/// Text for a zsh description: "name:description", the name's colons escaped.
std::string describe(std::string_view name, std::string_view text) {
  std::string out;
  for (char c : name) out += c == ':' ? std::string("\\:") : std::string(1, c);
  out += ':';
  for (char c : text) out += c == '\n' ? ' ' : c;
  return quote(out);
}

void zsh(std::ostream& os, Command& root) {
  auto nodes = flatten(root);
  os << "#compdef tallyvane\n"
        "# zsh completion for tallyvane\n"
        "# Generated from the program's command tree by tallyvane-docgen; do not edit.\n\n";
  sharedFunctions(os, nodes);
  os << "# Fills the array 'described' with name:description pairs of the subcommands of path $1.\n"
        "__tallyvane_commands() {\n  case \"$1\" in\n";
  for (const auto& n : nodes) {
    auto names = childNames(n, root);
    if (names.empty()) continue;
    const Command* source = n.cmd->Parent() == &root && n.cmd->Name() == "help" ? &root : n.cmd;
    os << "    " << quote(n.path) << ") described=(";
    for (const auto& name : names) os << " " << describe(name, source->FindChild(name)->Short);
    os << " ) ;;\n";
  }
  os << "  esac\n}\n\n"
        "# Fills the array 'described' with the flags of path $1 and their descriptions.\n"
        "__tallyvane_flags() {\n  case \"$1\" in\n";
  for (const auto& n : nodes) {
    os << "    " << quote(n.path) << ") described=(";
    for (const auto& f : n.flags)
      for (const auto& w : flagWords(f)) os << " " << describe(w, f.usage);
    os << " ) ;;\n";
  }
  os << "  esac\n}\n\n";
  os << "_tallyvane() {\n"
        "  local cur=\"${words[CURRENT]}\" first=2 kind\n"
        "  local -a described\n";
  os << walk("words", "CURRENT");
  os << "  if [[ -z $valueflag && $ended == 0 && $cur == -*=* ]]; then\n"
        "    valueflag=\"${cur%%=*}\"\n"
        "    compset -P '*='\n"
        "  fi\n"
        "  if [[ -n $valueflag ]]; then\n"
        "    kind=\"$(__tallyvane_value \"$cmdpath\" \"$valueflag\")\" || return 1\n"
        "    case \"$kind\" in\n"
        "      file) _files ;;\n"
        "      dir) _files -/ ;;\n"
        "      unit) described=("
     << unitWords()
     << "); _describe -t units 'unit' described ;;\n"
        "      *) _message -e values 'value' ;;\n"
        "    esac\n"
        "    return\n"
        "  fi\n"
        "  if [[ $cur == -* && $ended == 0 ]]; then\n"
        "    __tallyvane_flags \"$cmdpath\"\n"
        "    _describe -t flags 'flag' described\n"
        "  elif ((args == 0)) && __tallyvane_file_args \"$cmdpath\"; then\n"
        "    _files\n"
        "  elif ((args == 0 && ended == 0)); then\n"
        "    __tallyvane_commands \"$cmdpath\"\n"
        "    ((${#described})) && _describe -t commands 'command' described\n"
        "  fi\n"
        "}\n\n"
        "if [[ \"${funcstack[1]}\" == _tallyvane ]]; then\n"
        "  _tallyvane \"$@\"\n"
        "else\n"
        "  compdef _tallyvane tallyvane\n"
        "fi\n";
}

// ---- manual page --------------------------------------------------------------------------

/// Text escaped for roff: backslashes, hyphens, and a leading dot or quote.
std::string roff(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

void manFlags(std::ostream& os, const std::vector<FlagInfo>& flags) {
  for (const auto& f : flags) {
    os << ".TP\n";
    if (f.shorthand) os << "\\fB\\-" << f.shorthand << "\\fR, ";
    os << "\\fB\\-\\-" << roff(f.name) << "\\fR";
    if (f.takesValue) os << " \\fI" << roff(f.valueName) << "\\fR";
    os << "\n" << roff(f.usage);
    if (f.type == FlagType::Text && !f.defValue.empty()) os << " (default: " << roff(f.defValue) << ")";
    if (f.type == FlagType::Int && f.defValue != "0") os << " (default: " << roff(f.defValue) << ")";
    if (f.type == FlagType::Bool && f.defValue == "true") os << " (default: true)";
    os << "\n";
  }
}

void man(std::ostream& os, Command& root, const std::string& version) {
  auto nodes = flatten(root);
  std::string v = version.starts_with('v') ? version.substr(1) : version;
  os << ".\\\" Generated from the program's command tree by tallyvane-docgen; do not edit.\n"
     << ".TH TALLYVANE 1 \"\" \"tallyvane " << roff(v) << "\" \"User Commands\"\n"
     << ".SH NAME\n"
        "tallyvane \\- client for the owners of a multisignature wallet with a daily limit on Orlichain\n"
        ".SH SYNOPSIS\n"
        ".B tallyvane\n"
        "[\\fIglobal flags\\fR] \\fIcommand\\fR [\\fIarguments\\fR] [\\fIflags\\fR]\n"
        ".PP\n"
        ".nf\n";
  // Every command with its usage line, as the help shows it.
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const std::string& use = nodes[i].cmd->Use;
    const auto blank = use.find(' ');
    os << "\\fBtallyvane " << roff(nodes[i].path) << "\\fR"
       << (blank == std::string::npos ? "" : roff(use.substr(blank))) << "\n";
  }
  os << ".fi\n"
        ".SH DESCRIPTION\n"
     << roff(root.Short) << "\n"
     << ".PP\n"
        "Owners keep their keys in an encrypted key store (Web3 Secret Storage) and use Tallyvane to\n"
        "deploy a wallet, submit payments, confirm, revoke and execute the wallet's pending\n"
        "transactions, change its owners, requirement and daily limit, and inspect it. A transaction\n"
        "can be built on one machine, signed on another without a network, and broadcast from a third.\n"
        "Amounts are exact integers of WEI (1 ORL = 10^18 WEI).\n"
        ".PP\n"
        "Flags take their value as \\fB\\-i\\fR \\fIurl\\fR, \\fB\\-i\\fR\\fIurl\\fR, \\fB\\-i=\\fR\\fIurl\\fR,\n"
        "\\fB\\-\\-rpcURL\\fR \\fIurl\\fR or \\fB\\-\\-rpcURL=\\fR\\fIurl\\fR; boolean flags as \\fB\\-\\-flag\\fR or\n"
        "\\fB\\-\\-flag=false\\fR; \\fB\\-\\-\\fR ends the flags. Global flags may stand anywhere after the\n"
        "program name.\n"
        ".SH GLOBAL FLAGS\n";
  std::vector<FlagInfo> global;
  std::vector<FlagInfo> rootOnly;
  for (const auto& f : root.PersistentFlags().All()) global.push_back(info(*f));
  for (const auto& f : root.Flags().All()) rootOnly.push_back(info(*f));
  manFlags(os, global);
  os << ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for any command\n";
  if (!rootOnly.empty()) {
    os << ".PP\nWithout a command only:\n";
    manFlags(os, rootOnly);
  }
  os << ".SH COMMANDS\n";
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    const Command& c = *n.cmd;
    std::string use = c.Use;
    auto blank = use.find(' ');
    std::string rest = blank == std::string::npos ? "" : use.substr(blank);
    os << ".SS \"" << roff(n.path + rest) << "\"\n";
    std::string text = c.Long.empty() ? c.Short : c.Long;
    bool first = true;
    std::string para;
    auto flush = [&] {
      if (para.empty()) return;
      if (!first) os << ".PP\n";
      os << roff(para) << "\n";
      para.clear();
      first = false;
    };
    std::size_t start = 0;
    while (start <= text.size()) {
      auto end = text.find('\n', start);
      std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      while (!line.empty() && line.front() == ' ') line.erase(0, 1);
      if (line.empty())
        flush();
      else
        para += (para.empty() ? "" : "\n") + line;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    flush();
    if (!c.Aliases.empty()) {
      os << ".PP\nAliases: ";
      for (std::size_t a = 0; a < c.Aliases.size(); ++a)
        os << (a ? ", " : "") << "\\fB" << roff(c.Aliases[a]) << "\\fR";
      os << ".\n";
    }
    if (!n.own.empty()) {
      os << ".RS\n";
      manFlags(os, n.own);
      os << ".RE\n";
    }
  }
  os << ".SH CONFIGURATION\n"
        "The settings \\fBwalletPath\\fR, \\fBrpcURL\\fR, \\fBcontractAddress\\fR and \\fBfrom\\fR can be kept\n"
        "in a TOML file (default \\fI./config.toml\\fR, another one with \\fB\\-c\\fR or\n"
        "\\fBTALLYVANE_CONFIG\\fR); key names are matched without regard to letter case. Each setting is\n"
        "taken from the first of: a value the program itself sets during the run (\\fBinit\\fR, a\n"
        "deployment), the command\\-line flag, its environment variable (see ENVIRONMENT), the\n"
        "configuration file, the built\\-in default. A missing file is passed over (with a hint on\n"
        "standard error when \\fB\\-c\\fR or \\fBTALLYVANE_CONFIG\\fR named it; \\fB\\-c \\(dq\\(dq\\fR reads no\n"
        "file); a file that exists but cannot be read or parsed stops the command, and so do two keys\n"
        "that differ only in letter case, a setting that is not a string (\\fBmaxGasPrice\\fR may also\n"
        "be a whole number) and a setting that holds a control character. The node is an\n"
        "\\fBhttp://\\fR, \\fBhttps://\\fR, \\fBws://\\fR or \\fBwss://\\fR URL, or the path of an IPC\n"
        "endpoint (one that contains a \\fB/\\fR or ends in \\fB.ipc\\fR); \\fIhost\\fR:\\fIport\\fR without a\n"
        "scheme is taken as \\fBhttp://\\fR\\fIhost\\fR:\\fIport\\fR. \\fBinit\\fR, and \\fBdeploy\\fR when it\n"
        "saves, write the settings in force to the\n"
        "file, whether they came from a flag or from the environment (a hint on standard error names\n"
        "each one taken from the environment).\n"
        ".PP\n"
        "The file's list \\fBtokens = [\\(dq0x...\\(dq, ...]\\fR names the token contracts whose balances\n"
        "\\fBinfo\\fR shows for the wallet (symbol and amount in the token's units); each entry is an\n"
        "address, checked like every other (a mixed case that is no EIP\\-55 checksum is refused).\n"
        ".PP\n"
        "The key \\fBchainid\\fR (or \\fBTALLYVANE_CHAIN_ID\\fR, or \\fB\\-\\-chain\\-id\\fR, which come first)\n"
        "pins the chain: every command that signs then refuses a node of another chain, and \\fBsign\\fR a\n"
        "transaction file whose networkID names another, before any passphrase is asked.\n"
        ".SH ENVIRONMENT\n"
        "Each variable stands in for a global flag that is not given; a variable that is set but empty\n"
        "counts as unset. The order is: the flag, then the variable, then the configuration file, then\n"
        "the default. A value from the environment is checked as the same value from the file would\n"
        "be: an address with a mistyped checksum is refused, never corrected.\n";
  for (const auto& [variable, flag] :
       {std::pair{"TALLYVANE_CONFIG", "config"}, std::pair{"TALLYVANE_WALLET_PATH", "walletPath"},
        std::pair{"TALLYVANE_RPC_URL", "rpcURL"}, std::pair{"TALLYVANE_CONTRACT_ADDRESS", "contractAddress"},
        std::pair{"TALLYVANE_FROM", "from"}, std::pair{"TALLYVANE_CHAIN_ID", "chain-id"}}) {
    auto found = root.PersistentFlags().Lookup(flag);
    os << ".TP\n\\fB" << roff(variable) << "\\fR\nStands in for ";
    if (found && found->Shorthand()) os << "\\fB\\-" << std::string(1, found->Shorthand()) << "\\fR, ";
    os << "\\fB\\-\\-" << roff(flag) << "\\fR: " << (found ? roff(found->UnquoteUsage().second) : "") << ".\n";
  }
  os << ".PP\n"
        "These two tune the connection to the node and have no flag:\n"
        ".TP\n\\fBTALLYVANE_RPC_TIMEOUT\\fR\n"
        "The longest one request to the node may take, connecting included, in whole seconds from 1\n"
        "to 86400 (default 30); another value is passed over.\n"
        ".TP\n\\fBTALLYVANE_NO_BATCH\\fR\n"
        "Set to anything but \\fB0\\fR: send the requests of a batch to the node one at a time, for a node\n"
        "or proxy that mishandles JSON\\-RPC batches.\n";
  os << ".SH EXIT STATUS\n"
        ".TP\n0\nThe command did its job (also for \\fB\\-\\-help\\fR, \\fBhelp\\fR and \\fB\\-\\-version\\fR).\n"
        ".TP\n1\nAn error or a refusal: a bad command line (the parser's errors included), an unreadable\n"
        "configuration file or a bad setting, a failure inside the command.\n"
        ".TP\n255\n\\fBtallyvane\\fR was run without a command (the usage is written on standard error).\n"
        ".SH EXAMPLES\n"
        "A first configuration and key, then a balance through another node for one command:\n"
        ".PP\n.RS\n.nf\n"
        "tallyvane init\n"
        "TALLYVANE_RPC_URL=http://127.0.0.1:8545 tallyvane account balance \\-u WEI\n"
        ".fi\n.RE\n"
        ".PP\n"
        "A wallet of three owners, two confirmations required and a daily limit of 10 ORL, saved to\n"
        "the configuration file; a payment of 1.5 ORL that a second owner confirms:\n"
        ".PP\n.RS\n.nf\n"
        "tallyvane deploy \\-o 0xOWNER1,0xOWNER2,0xOWNER3 \\-r 2 \\-l 10 \\-s\n"
        "tallyvane submit 1.5 \\-t 0xPAYEE\n"
        "tallyvane \\-f 0xOWNER2 confirm 0\n"
        "tallyvane info 0\n"
        ".fi\n.RE\n"
        ".PP\n"
        "Funding the wallet, and paying 2.5 units of a token (an ERC\\-20, in its own decimals) and one\n"
        "token of a collection (an ERC\\-721) from it; a second owner sees the call decoded before\n"
        "confirming:\n"
        ".PP\n.RS\n.nf\n"
        "tallyvane deposit 10\n"
        "tallyvane pay 2.5 \\-\\-token 0xTOKEN \\-t 0xPAYEE\n"
        "tallyvane pay \\-\\-token 0xCOLLECTION \\-\\-nft 42 \\-t 0xPAYEE\n"
        "tallyvane \\-f 0xOWNER2 confirm 1\n"
        ".fi\n.RE\n"
        ".PP\n"
        "The same payment prepared without a node, signed on a machine that holds the key, and sent\n"
        "from a third:\n"
        ".PP\n.RS\n.nf\n"
        "tallyvane build \\-\\-offline \\-\\-out pay.tx\n"
        "tallyvane sign pay.tx \\-\\-out pay.tx.sign\n"
        "tallyvane broadcast pay.tx.sign\n"
        ".fi\n.RE\n"
        ".PP\n"
        "In a script, with the settings in the environment:\n"
        ".PP\n.RS\n.nf\n"
        "export TALLYVANE_CONFIG=/etc/tallyvane/config.toml TALLYVANE_FROM=0xOWNER1\n"
        "tallyvane list \\-\\-pending\n"
        ".fi\n.RE\n"
        ".PP\n"
        "A call of a token contract through the wallet; what waits for the second owner; the wallet's\n"
        "events from block 0 on, as they happen, until Ctrl-C:\n"
        ".PP\n.RS\n.nf\n"
        "tallyvane submit \\-\\-call 'transfer(address,uint256)' 0xPAYEE 2500 \\-t 0xTOKEN\n"
        "tallyvane \\-f 0xOWNER2 list \\-\\-to\\-confirm\n"
        "tallyvane watch \\-\\-from\\-block 0\n"
        ".fi\n.RE\n"
        ".SH FILES\n"
        ".TP\n\\fI./config.toml\\fR\nThe configuration file.\n"
        ".TP\n\\fI./wallet/\\fR\nThe key\\-store directory: one encrypted key file per account.\n"
        ".SH NOTES\n"
        "When standard error is a terminal, a spinner with the elapsed seconds shows while a key file\n"
        "is decrypted and while a command waits for a receipt; it is erased when done and never\n"
        "written to a pipe or a file.\n"
        ".SH SEE ALSO\n"
        "\\fI/usr/share/doc/tallyvane/README.md\\fR (every command by example, the configuration, the\n"
        "offline workflow) and \\fI/usr/share/doc/tallyvane/SECURITY.md\\fR (what Tallyvane protects and\n"
        "how), under \\fIshare/doc/tallyvane\\fR of another installation prefix; the same files are\n"
        "README.md and docs/SECURITY.md of the Tallyvane sources.\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc == 2 ? argv[1] : "";
  auto cli = tallyvane::NewCLIRecord();
  Command& root = *cli->rootCmd;
  if (what == "bash")
    bash(std::cout, root);
  else if (what == "zsh")
    zsh(std::cout, root);
  else if (what == "man")
    man(std::cout, root, cli->version);
  else {
    std::cerr << "usage: tallyvane-docgen bash|zsh|man\n";
    return 2;
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
