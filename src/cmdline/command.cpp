/*
 * Builds a tree of commands with typed flags and runs one command line against it. Execute follows
 * the command words down the tree, sets the flags known to the command it reaches, and then prints
 * help or checks the arguments, runs the nearest pre-run hook, checks required flags and calls the
 * run function. A parent owns its children and each child points back to it, which is how
 * persistent flags of ancestors are found. Flag values are kept as normalized text that the typed
 * getters convert back. They stay set after Execute returns, so a second run on the same tree
 * starts from them.
 */
#include "cmdline/command.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <ostream>
#include <stdexcept>

#include "base/decimal.hpp"
#include "base/text.hpp"

namespace tallyvane {

namespace {

// Only these exact spellings count: "yes" and "tRUE" are refused, and `out` is then left alone.
bool parseBoolText(const std::string& s, bool& out) {
  static const char* const yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes)
    if (s == y) return out = true, true;
  for (const char* n : no)
    if (s == n) return out = false, true;
  return false;
}

// Returns the error message, so an empty result means success and `if (parseIntText(...))` tests
// for failure.
std::optional<std::string> parseIntText(const std::string& s, std::int64_t& out) {
  auto v = ParseDecimalI64(s);
  if (!v) return v.error().message();
  out = *v;
  return std::nullopt;
}

std::string typeName(FlagType t) {
  switch (t) {
    case FlagType::Text: return "string";
    case FlagType::Int: return "int";
    // A boolean needs no value, so the flag listing shows no value name after it.
    case FlagType::Bool: return "";
  }
  return "";
}

// "help [command]" gives "help"; a text of blanks gives the empty string.
std::string firstWord(const std::string& s) {
  auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  auto e = s.find(' ', b);
  return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::size_t levenshtein(std::string_view a, std::string_view b) {
  // Two rows are enough: `prev[j]` is the distance from the letters of `a` handled so far to the
  // first j letters of `b`. Swapped neighbours cost two edits, so "pya" is 2 away from "pay".
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    // The finished row becomes `prev`, which is why the result is read from there. It also holds
    // when `a` is empty: the answer is then the length of `b`.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

/// The flag listing: names and value name padded to one column, then the usage text and a
/// non-empty default.
std::string flagUsages(const std::vector<std::shared_ptr<Flag>>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t width = 0;
  for (const auto& f : flags) {
    // Both forms put eight characters before the name, so long names line up with or without a
    // letter.
    std::string left = f->Shorthand() ? std::string("  -") + f->Shorthand() + ", --" + f->Name()
                                      : "      --" + f->Name();
    auto [varname, usage] = f->UnquoteUsage();
    if (!varname.empty()) left += " " + varname;
    std::string right = usage;
    const std::string& d = f->DefValue();
    // Defaults that say nothing are left out: an empty text, 0 and false.
    if (f->Type() == FlagType::Text) {
      if (!d.empty()) right += " (default \"" + d + "\")";
    } else if (f->Type() == FlagType::Int) {
      if (d != "0") right += " (default " + d + ")";
    } else if (d == "true") {
      right += " (default true)";
    }
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  // Done in a second pass because the width is known only after the last flag.
  for (auto& [left, right] : lines) out += left + std::string(width - left.size(), ' ') + "   " + right + "\n";
  return out;
}

}  // namespace

// ---- Flag ----------------------------------------------------------------------------------

Flag::Flag(std::string name, char shorthand, FlagType type, std::string defValue, std::string usage)
    : name_(std::move(name)),
      shorthand_(shorthand),
      type_(type),
      defValue_(std::move(defValue)),
      usage_(std::move(usage)),
      value_(defValue_) {}

Flag& Flag::BindTo(std::string* target) {
  target_ = target;
  // The target gets the current value at once, so it holds the default even if the flag is never
  // given. It must live as long as the flag can be set; null ends the binding.
  if (target_) *target_ = value_;
  return *this;
}

Flag& Flag::CheckWith(Check check) {
  check_ = std::move(check);
  return *this;
}

// The conversion of Set without storing or running the check: "T" and "1" both give "true". No
// value means that the type refuses the text.
std::optional<std::string> Flag::Normalized(const std::string& text) const {
  if (type_ == FlagType::Bool) {
    bool b = false;
    if (!parseBoolText(text, b)) return std::nullopt;
    return b ? "true" : "false";
  }
  if (type_ == FlagType::Int) {
    std::int64_t v = 0;
    if (parseIntText(text, v)) return std::nullopt;
    return std::to_string(v);
  }
  return text;
}

// Returns an error message, or nothing on success. The value, the changed mark and the bound
// target are touched only after conversion and check have passed, so a refused text leaves the
// flag as it was.
std::optional<std::string> Flag::Set(const std::string& text) {
  std::string stored = text;
  if (type_ == FlagType::Bool) {
    bool b = false;
    if (!parseBoolText(text, b)) return "not a boolean (true or false)";
    stored = b ? "true" : "false";
  } else if (type_ == FlagType::Int) {
    std::int64_t v = 0;
    if (auto err = parseIntText(text, v)) return err;
    stored = std::to_string(v);
  }
  // The check sees the normalized text, "true" and never "T".
  if (check_) {
    if (auto err = check_(stored)) return err;
  }
  value_ = std::move(stored);
  changed_ = true;
  if (target_) *target_ = value_;
  return std::nullopt;
}

std::string Flag::DisplayName() const {
  return shorthand_ ? std::string("-") + shorthand_ + ", --" + name_ : "--" + name_;
}

std::pair<std::string, std::string> Flag::UnquoteUsage() const {
  // The usage "the `file` to read" gives the value name "file" and the text "the file to read".
  // Without a pair of backquotes the type's name is used and the text stays as it is.
  auto a = usage_.find('`');
  if (a != std::string::npos) {
    auto b = usage_.find('`', a + 1);
    if (b != std::string::npos) {
      std::string name = usage_.substr(a + 1, b - a - 1);
      std::string text = usage_.substr(0, a) + name + usage_.substr(b + 1);
      return {name, text};
    }
  }
  return {typeName(type_), usage_};
}

// ---- FlagSet -------------------------------------------------------------------------------

Flag& FlagSet::add(std::shared_ptr<Flag> f) {
  // Letter 0 means no shorthand and may be shared by several flags, so it is not looked up. A
  // clash is a programming error, hence the exception. Only this set is searched, not the
  // command's other one.
  if (Lookup(f->Name()) || (f->Shorthand() && LookupShort(f->Shorthand())))
    throw std::logic_error("flag defined twice: " + f->Name());
  flags_.push_back(std::move(f));
  // The reference stays good when the vector grows, because the flag itself lives on the heap.
  return *flags_.back();
}

Flag& FlagSet::String(const std::string& name, char shorthand, const std::string& defValue, const std::string& usage) {
  return add(std::make_shared<Flag>(name, shorthand, FlagType::Text, defValue, usage));
}

Flag& FlagSet::Bool(const std::string& name, char shorthand, bool defValue, const std::string& usage) {
  return add(std::make_shared<Flag>(name, shorthand, FlagType::Bool, defValue ? "true" : "false", usage));
}

Flag& FlagSet::Int(const std::string& name, char shorthand, std::int64_t defValue, const std::string& usage) {
  return add(std::make_shared<Flag>(name, shorthand, FlagType::Int, std::to_string(defValue), usage));
}

std::shared_ptr<Flag> FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->Name() == name) return f;
  return nullptr;
}

std::shared_ptr<Flag> FlagSet::LookupShort(char shorthand) const {
  for (const auto& f : flags_)
    if (f->Shorthand() == shorthand) return f;
  return nullptr;
}

// ---- Command -------------------------------------------------------------------------------

Command::Command() = default;
Command::~Command() = default;

// The stream is read from the root, so a subcommand writes where Execute on the root was told to.
// Outside Execute this is std::cout.
std::ostream& Command::Out() noexcept { return Root().out_ != nullptr ? *Root().out_ : std::cout; }

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // The child keeps a raw pointer to this command, so the parent must stay at its address while it
  // has children.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

void Command::AddHelpCommand() {
  // A second call does nothing, and a child already named or aliased "help" is kept.
  if (FindChild("help")) return;
  auto help = std::make_unique<Command>();
  help->Use = "help [command]";
  help->Short = "Help about any command";
  help->RunStatus = [](Command& self, const Args& args) {
    Command& root = self.Root();
    Command* target = &root;
    // Each word goes one level down, so "help a b" shows the help of b below a. The first word
    // that fails ends the walk with status 1 and the whole topic in the message.
    for (const auto& word : args) {
      Command* next = target->FindChild(word);
      if (!next) {
        std::string topic;
        for (const auto& a : args) topic += (topic.empty() ? "" : " ") + a;
        root.Out() << "Unknown help topic \"" << topic << "\"\n" << root.UsageString();
        root.Out().flush();
        return 1;
      }
      target = next;
    }
    root.Out() << target->HelpString();
    root.Out().flush();
    return 0;
  };
  // `help` is empty after the move, so the long text is set through the returned reference.
  Command& added = AddCommand(std::move(help));
  added.Long = "Help provides help for any command in the application.\nSimply type " + CommandPath() +
               " help [path to command] for full details.";
}

bool Command::MarkFlagRequired(std::string_view name) {
  // Searches this command's own two sets; an inherited flag is not found and gives false.
  auto f = local_.Lookup(name);
  if (!f) f = persistent_.Lookup(name);
  if (!f) return false;
  f->SetRequired(true);
  return true;
}

void Command::ensureHelpFlag() {
  // Made once and kept, since the parser sets this object and Execute then reads its value.
  if (helpFlag_) return;
  std::string name = Name();
  helpFlag_ = std::make_shared<Flag>("help", 'h', FlagType::Bool, "false",
                                     "help for " + (name.empty() ? "this command" : name));
}

std::vector<std::shared_ptr<Flag>> Command::inheritedFlags() const {
  std::vector<std::shared_ptr<Flag>> out;
  auto known = [&](const Flag& f) {
    // A flag of the same name nearer to this command hides the ancestor's. "help" is skipped
    // because each command makes its own.
    if (local_.Lookup(f.Name()) || persistent_.Lookup(f.Name()) || f.Name() == "help") return true;
    return std::any_of(out.begin(), out.end(), [&](const auto& o) { return o->Name() == f.Name(); });
  };
  // Walks from the nearest ancestor upwards, so that the nearer of two equal names is the one
  // kept.
  for (const Command* p = parent_; p; p = p->parent_)
    for (const auto& f : p->persistent_.All())
      if (!known(*f)) out.push_back(f);
  return out;
}

std::vector<std::shared_ptr<Flag>> Command::localListedFlags() const {
  std::vector<std::shared_ptr<Flag>> out = persistent_.All();
  for (const auto& f : local_.All())
    if (!persistent_.Lookup(f->Name())) out.push_back(f);
  // A command that defines its own "help" flag does not get the built-in one listed beside it.
  if (helpFlag_ && !local_.Lookup("help") && !persistent_.Lookup("help")) out.push_back(helpFlag_);
  return out;
}

std::vector<std::shared_ptr<Flag>> Command::allFlags() const {
  // Own flags come before inherited ones, and the lookups take the first match, so a letter used
  // twice belongs to the nearer flag.
  std::vector<std::shared_ptr<Flag>> out = localListedFlags();
  auto inherited = inheritedFlags();
  out.insert(out.end(), inherited.begin(), inherited.end());
  return out;
}

std::shared_ptr<Flag> Command::LookupFlag(std::string_view name) const {
  for (const auto& f : allFlags())
    if (f->Name() == name) return f;
  return nullptr;
}

std::string Command::GetString(std::string_view name) const {
  auto f = LookupFlag(name);
  // Asking for an undeclared flag is a programming error, so it throws instead of returning an
  // empty text.
  if (!f) throw std::logic_error("no flag named " + std::string(name) + " on " + CommandPath());
  return f->Value();
}

// Works because Set stores each accepted boolean as exactly "true" or "false".
bool Command::GetBool(std::string_view name) const { return GetString(name) == "true"; }

std::int64_t Command::GetInt(std::string_view name) const {
  std::int64_t v = 0;
  std::string text = GetString(name);
  // Reached when the flag is not an integer flag and its text does not parse as one.
  if (parseIntText(text, v)) throw std::logic_error("flag " + std::string(name) + " is not an integer");
  return v;
}

bool Command::Changed(std::string_view name) const {
  auto f = LookupFlag(name);
  if (!f) throw std::logic_error("no flag named " + std::string(name) + " on " + CommandPath());
  // True once a value was set, even one equal to the default; this tells "given" apart from "left
  // alone".
  return f->Changed();
}

std::string Command::Name() const { return firstWord(Use); }

bool Command::HasAlias(std::string_view word) const {
  return std::find(Aliases.begin(), Aliases.end(), word) != Aliases.end();
}

std::string Command::CommandPath() const { return parent_ ? parent_->CommandPath() + " " + Name() : Name(); }

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
  // A Use text that already places "[flags]" keeps it there and gets no second one.
  if (!DisableFlagsInUseLine && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command& Command::Root() noexcept {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

Command* Command::FindChild(std::string_view word) const {
  // The first match in the order of adding wins, by name or alias.
  for (const auto& c : children_)
    if (c->Name() == word || c->HasAlias(word)) return c.get();
  return nullptr;
}

std::string Command::UsageString() {
  // Needed here too, so that the listing shows --help for a command that was never executed.
  ensureHelpFlag();
  std::string s = "Usage:";
  if (Run || RunStatus) s += "\n  " + UseLine();
  if (!children_.empty()) s += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) {
    s += "\n\nAliases:\n  " + Name();
    for (const auto& a : Aliases) s += ", " + a;
  }
  if (!children_.empty()) {
    // Pointers are sorted, not the children, whose order decides what FindChild returns.
    std::vector<const Command*> sorted;
    // Names fill at least 11 columns: "help" gets 7 blanks and then the separating one. A longer
    // name widens the column for the whole list.
    std::size_t pad = 11;
    for (const auto& c : children_) {
      sorted.push_back(c.get());
      pad = std::max(pad, c->Name().size());
    }
    std::sort(sorted.begin(), sorted.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    s += "\n\nAvailable Commands:";
    for (const Command* c : sorted) {
      std::string n = c->Name();
      s += "\n  " + n + std::string(pad - n.size(), ' ') + " " + c->Short;
    }
  }
  auto local = localListedFlags();
  if (!local.empty()) s += "\n\nFlags:\n" + rtrim(flagUsages(local));
  auto inherited = inheritedFlags();
  if (!inherited.empty()) s += "\n\nGlobal Flags:\n" + rtrim(flagUsages(inherited));
  if (!children_.empty())
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  s += "\n";
  return s;
}

std::string Command::HelpString() {
  // The short text stands in for a missing long one; with neither, the help is the usage alone.
  std::string head = rtrim(Long.empty() ? Short : Long);
  std::string out;
  if (!head.empty()) out = head + "\n\n";
  return out + UsageString();
}

std::shared_ptr<Flag> Command::LookupShortFlag(char shorthand) const {
  for (const auto& f : allFlags())
    if (f->Shorthand() == shorthand) return f;
  return nullptr;
}

namespace {

/// Positions of the non-flag words in `args` before "--", skipping the values of the flags that
/// `cmd` knows (an unknown flag is taken to have no separate value).
std::vector<std::size_t> wordPositions(const Args& args, const Command& cmd) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.size() > 2 && a.starts_with("--")) {
      if (a.find('=') != std::string::npos) continue;
      auto f = cmd.LookupFlag(std::string_view(a).substr(2));
      // In "--unit WEI pay" with a known text flag `unit`, WEI is its value and must not be taken
      // for a command, so the first word is "pay".
      if (f && f->Type() != FlagType::Bool) ++i;
      continue;
    }
    // A lone "-" fails this test and counts as a word, as it does in parseFlags.
    if (a.size() > 1 && a[0] == '-') {
      // Reads a cluster as parseFlags does. With x a boolean and u a text flag, "-xu WEI" skips
      // the next word, while "-uWEI" holds its value and skips nothing.
      for (std::size_t j = 1; j < a.size(); ++j) {
        if (a[j] == '=') break;
        auto f = cmd.LookupShortFlag(a[j]);
        if (!f) break;
        if (f->Type() == FlagType::Bool) continue;
        if (j + 1 == a.size()) ++i;  // the value is the next word
        break;
      }
      continue;
    }
    out.push_back(i);
  }
  return out;
}

// Not derived from std::exception: Execute catches it by its own type and prints the message with
// the usage.
struct ParseError {
  std::string message;
};

void setFlag(const Command& cmd, Flag& f, const std::string& value) {
  if (cmd.OneValuePerFlag && f.Changed()) {
    // Repeating a flag is accepted when both texts mean the same, such as "1" and "true" for a
    // boolean. A second text that the type refuses passes on to Set, which reports it as invalid.
    auto again = f.Normalized(value);
    if (again && *again != f.Value())
      throw ParseError{"flag \"" + f.DisplayName() + "\" given twice with different values (\"" +
                       escapeControls(f.Value()) + "\" and \"" + escapeControls(value) +
                       "\"): give it once, with the value you mean"};
  }
  if (auto err = f.Set(value))
    throw ParseError{"invalid argument \"" + value + "\" for \"" + f.DisplayName() + "\" flag: " + *err};
}

/// Sets the flags found in `args` on `cmd` and returns the remaining positional arguments.
Args parseFlags(Command& cmd, const Args& args) {
  Args positional;
  // Flags are set as they are met, so those before a faulty word keep their new values when the
  // error is thrown.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // What follows "--" is positional even if it starts with '-'; the "--" itself is dropped.
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a.size() > 2 && a.starts_with("--")) {
      std::string body = a.substr(2);
      // The first '=' separates name and value, so "--name=a=b" sets "a=b" and "--name=" sets an
      // empty text.
      auto eq = body.find('=');
      std::string name = body.substr(0, eq);
      auto f = cmd.LookupFlag(name);
      if (!f) throw ParseError{"unknown flag: --" + name};
      if (eq != std::string::npos) {
        setFlag(cmd, *f, body.substr(eq + 1));
      } else if (f->Type() == FlagType::Bool) {
        // A boolean never takes the next word: "--flag false" sets true and leaves "false" as an
        // argument. Only "--flag=false" turns it off.
        setFlag(cmd, *f, "true");
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it looks like, so "-5" can be a value.
        setFlag(cmd, *f, args[++i]);
      } else {
        throw ParseError{"flag needs an argument: --" + name};
      }
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      for (std::size_t j = 1; j < a.size(); ++j) {
        char c = a[j];
        auto f = cmd.LookupShortFlag(c);
        if (!f) throw ParseError{std::string("unknown shorthand flag: '") + c + "' in " + a};
        // "-u=WEI" sets "WEI"; without this case the '=' would become part of the value.
        if (j + 1 < a.size() && a[j + 1] == '=') {
          setFlag(cmd, *f, a.substr(j + 2));
          break;
        }
        if (f->Type() == FlagType::Bool) {
          setFlag(cmd, *f, "true");
          // After a boolean the next letter is another flag; a flag with a value uses up the rest
          // of the word and ends the loop.
          continue;
        }
        if (j + 1 < a.size()) {
          setFlag(cmd, *f, a.substr(j + 1));
        } else if (i + 1 < args.size()) {
          setFlag(cmd, *f, args[++i]);
        } else {
          throw ParseError{std::string("flag needs an argument: '") + c + "' in " + a};
        }
        break;
      }
      continue;
    }
    positional.push_back(a);
  }
  return positional;
}

/// When the word before position `at` is a flag that `cmd` does not know, given without "=", the
/// word at `at` is most likely its value, not a command: the parser's error for that flag. A flag
/// word is "--name" or a cluster "-abc" (unknown at its first letter that is not a boolean).
struct UnknownFlag {
  // The parser's wording for this flag. Of the two fields below, only the one matching the way the
  // flag was written is filled.
  std::string message;
  std::string name;    ///< the long name, or empty
  char shorthand = 0;  ///< the one-letter name, or 0
};
std::optional<UnknownFlag> unknownFlagBefore(const Args& args, std::size_t at, const Command& cmd) {
  if (at == 0) return std::nullopt;
  const std::string& a = args[at - 1];
  // Lone dashes are no flags, and with '=' the value is already in the word, so the next word
  // can't be it.
  if (a.size() < 2 || a[0] != '-' || a == "--" || a.find('=') != std::string::npos) return std::nullopt;
  if (a.starts_with("--")) {
    if (cmd.LookupFlag(std::string_view(a).substr(2))) return std::nullopt;
    return UnknownFlag{"unknown flag: " + a, a.substr(2), 0};
  }
  for (std::size_t j = 1; j < a.size(); ++j) {
    auto f = cmd.LookupShortFlag(a[j]);
    if (!f) return UnknownFlag{std::string("unknown shorthand flag: '") + a[j] + "' in " + a, "", a[j]};
    // The first letter that takes a value explains the rest of the cluster or the next word, so
    // nothing is unknown.
    if (f->Type() != FlagType::Bool) return std::nullopt;
  }
  return std::nullopt;
}

/// The command that the words after position `from` name below `root` (flags passed over), when
/// it has the flag `unknown`; null otherwise.
const Command* laterCommandWith(const Args& args, std::size_t from, const Command& root, const UnknownFlag& unknown) {
  const Command* cmd = &root;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (args[i] == "--") break;
    // Words that name no child are passed over, so values and arguments between the command words
    // do not stop the walk.
    if (const Command* next = cmd->FindChild(args[i])) cmd = next;
  }
  // No command was named, so there is no better place to point the user to.
  if (cmd == &root) return nullptr;
  const bool has = unknown.shorthand != 0 ? cmd->LookupShortFlag(unknown.shorthand) != nullptr
                                          : cmd->LookupFlag(unknown.name) != nullptr;
  return has ? cmd : nullptr;
}

std::string suggestions(const Command& cmd, const std::string& word) {
  std::string out;
  for (const auto& c : cmd.Commands()) {
    std::string n = c->Name();
    // Both tests ignore ASCII case. The prefix test catches short beginnings: "upd" is 3 edits
    // from "update" but still suggests it. An empty word is kept out because it is a prefix of
    // every name.
    bool close = levenshtein(asciiLower(word), asciiLower(n)) <= 2 ||
                 (!word.empty() && asciiLower(n).starts_with(asciiLower(word)));
    if (close) out += "\t" + n + "\n";
  }
  return out.empty() ? "" : "\n\nDid you mean this?\n" + out;
}

}  // namespace

int Command::Execute(const Args& args, std::ostream& out, std::ostream& err) {
  // The streams of this command line, for the run functions that print the tree's own texts.
  struct Streams {
    Command& root;
    // Runs on each way out, exceptions included, so the tree never keeps a pointer to a stream
    // that its caller may destroy.
    ~Streams() { root.out_ = nullptr; }
  } streams{*this};
  out_ = &out;
  // 1. Find the command from the leading words.
  Command* cmd = this;
  Args rest = args;
  for (;;) {
    // Worked out again for each command, because a child knows more flags. In "pay -u WEI" the
    // root may not know -u and would count WEI as a word; once `pay` is reached, WEI is skipped as
    // the value.
    auto words = wordPositions(rest, *cmd);
    if (words.empty()) break;
    Command* next = cmd->FindChild(rest[words.front()]);
    if (!next) {
      // A word that names no child is an error at a root that has children and needs no arguments.
      // Elsewhere it stays in `rest` as an argument of the command found.
      if (!cmd->parent_ && !cmd->children_.empty() && cmd->MinArgs == 0) {
        // Tried first: after an unknown flag the word is probably its value, and calling it an
        // unknown command would mislead.
        if (auto flag = unknownFlagBefore(rest, words.front(), *cmd)) {
          cmd->ensureHelpFlag();
          err << "Error: " << flag->message << "\n" << cmd->UsageString();
          if (const Command* owner = laterCommandWith(rest, words.front() + 1, *cmd, *flag))
            err << "Hint: " << rest[words.front() - 1] << " is a flag of '" << owner->CommandPath()
                << "': give it after the command's name\n";
          err.flush();
          return 1;
        }
        const std::string& word = rest[words.front()];
        err << "Error: unknown command \"" << word << "\" for \"" << cmd->CommandPath() << "\""
            << suggestions(*cmd, word) << "\n"
            << "Run '" << cmd->CommandPath() << " --help' for usage.\n";
        err.flush();
        return 1;
      }
      break;
    }
    // Only the command word is removed. Flags written before it stay and are parsed against the
    // command finally reached.
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(words.front()));
    cmd = next;
  }
  // Must precede parsing: the parser looks up --help like another flag, and the help step reads
  // this pointer without a test.
  cmd->ensureHelpFlag();

  auto usageError = [&](const std::string& message) {
    err << "Error: " << message << "\n" << cmd->UsageString();
    err.flush();
    return 1;
  };

  // 2. Flags.
  Args positional;
  try {
    positional = parseFlags(*cmd, rest);
  } catch (const ParseError& e) {
    return usageError(e.message);
  }

  // 3. Help.
  if (cmd->helpFlag_->Value() == "true" || (!cmd->Run && !cmd->RunStatus)) {
    // Comes before the argument and required-flag rules, so --help works without either. A command
    // with no run function, a mere group, also ends here with status 0.
    out << cmd->HelpString();
    out.flush();
    return 0;
  }

  // 4. Argument rule.
  const auto [minArgs, maxArgs] = cmd->ArgRange ? cmd->ArgRange(*cmd) : std::pair(cmd->MinArgs, cmd->MaxArgs);
  // Both limits are inclusive. An ArgRange function, when set, replaces MinArgs and MaxArgs.
  if (positional.size() < minArgs)
    return usageError("requires at least " + std::to_string(minArgs) + " arg(s), only received " +
                      std::to_string(positional.size()));
  if (positional.size() > maxArgs) {
    // A word the command would not read is a mistake: `pay 1 WEI` without -u would pay 1 ORL.
    std::string extra;
    // With a maximum of 1 and the arguments `1 WEI`, the list starts at index 1 and names "WEI".
    for (std::size_t i = maxArgs; i < positional.size(); ++i)
      extra += (extra.empty() ? "\"" : " \"") + positional[i] + "\"";
    const std::string what = "accepts at most " + std::to_string(maxArgs) + " arg(s), received " +
                             std::to_string(positional.size()) + "; extra: " + extra;
    if (!cmd->WarnExtraArgs) {
      const int status = usageError(what);
      if (cmd->LookupFlag("unit")) err << "Hint: a unit is given with -u (-u ORL or -u WEI)\n" << std::flush;
      return status;
    }
    out.flush();
    err << "Warning: " << what << " (ignored)\n";
    err.flush();
    // The run function never sees more than the maximum, so it need not handle the ignored words.
    positional.resize(maxArgs);
  }

  // Exceptions from the hook, the run function and the flag getters become an error line and
  // status 1. A type not derived from std::exception passes through to the caller.
  try {
    // 5. Persistent pre-run hook of the nearest command that has one.
    for (Command* c = cmd; c; c = c->parent_) {
      if (c->PersistentPreRun) {
        // The hook receives the command being run, not the one that holds the hook. Hooks further
        // up are not called, and a status other than 0 ends the run here.
        if (const int status = c->PersistentPreRun(*cmd, positional); status != 0) {
          out.flush();
          return status;
        }
        break;
      }
    }
    // 6. Required flags.
    std::vector<std::string> missing;
    // What counts is that the flag was set, not that it has a value, so a default does not satisfy
    // it. A hook that sets a flag does, since hooks run before this.
    for (const auto& f : cmd->allFlags())
      if (f->Required() && !f->Changed()) missing.push_back(f->Name());
    if (!missing.empty()) {
      std::sort(missing.begin(), missing.end());
      std::string names;
      // The separator closes and reopens the quotes, so two names read "from", "to" inside the
      // quotes of the message.
      for (const auto& n : missing) names += (names.empty() ? "" : "\", \"") + n;
      return usageError("required flag(s) \"" + names + "\" not set");
    }
    // 7. Run.
    if (cmd->RunStatus) {
      const int status = cmd->RunStatus(*cmd, positional);
      out.flush();
      return status;
    }
    cmd->Run(*cmd, positional);
  } catch (const std::exception& e) {
    out.flush();
    err << "Error: " << e.what() << "\n";
    err.flush();
    return 1;
  }
  out.flush();
  return 0;
}

}  // namespace tallyvane
