// The command tree: nested commands with persistent and local flags, and the parser that runs them.
//
// Adding a command (one file per command, e.g. src/cli/deploy.cpp):
//
//   std::unique_ptr<Command> CLI::buildDeployCmd() {
//     auto cmd = std::make_unique<Command>();
//     cmd->Use = "deploy";                     // first word = the command's name
//     cmd->Short = "Deploy a new wallet";
//     cmd->MinArgs = 0;                        // argument rule: at least n arguments
//     cmd->DisableFlagsInUseLine = true;       // usage line is exactly `Use` (no " [flags]")
//     cmd->Flags().String("owners", 'o', "", "the list of initial owners `address`es");
//     cmd->Flags().Int("required", 'r', 0, "the `number` of required confirmations");
//     cmd->Flags().Bool("save", 's', false, "save contract address to config file");
//     cmd->MarkFlagRequired("owners");
//     cmd->Run = [this](Command& c, const Args& args) {
//       std::string owners = c.GetString("owners");   // value (default when not given)
//       bool given = c.Changed("save");                 // given on the command line?
//       ...
//       if (failedSomething) return report("Deploy error:", err.message());
//     };
//     return cmd;
//   }
//
// Subcommands are added with `parent.AddCommand(std::move(child))`. The run function reads the
// `CLI` record when it runs, not when it is built. A run function ends the command by returning;
// its failures go where its owner sees them (the application's commands give theirs back and
// one wrapper records them in the run's outcome). The parser's texts go to `Execute`'s streams.
//
// Parser order for one command line: find the command from the leading words; parse the flags;
// `-h`/`--help` prints the help on standard output and stops; the argument rule; the persistent
// pre-run hook of the nearest ancestor (or the command itself) that has one; required flags; run.
// Parser errors print "Error: <message>" and the usage text (or, for an unknown command, the hint
// "Run '<path> --help' for usage.") on standard error and give status 1.
//
// Flag forms accepted: `-n 3`, `-n -3` (the next word is the value, whatever it looks like),
// `-n3`, `-n=3`, `--numOfNew 3`, `--numOfNew=3`; booleans `--faucet`, `--faucet=false`, `-s`,
// `-s=false`, clusters of one-letter flags `-abc` (a non-boolean in a cluster takes the rest of
// the cluster or the next word); `--` ends the flags. Flags may stand before, between and after
// the command words. Booleans accept true/false/1/0 (and t/f/T/F/TRUE/FALSE/True/False). Integers
// are decimal with an optional sign. A flag the command does not know, standing before the command
// words, is reported as an unknown flag (not its value as an unknown command).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyvane {

class Command;
using Args = std::vector<std::string>;
/// A run function. It prints its own results and records its failures where its caller sees them.
using RunFunc = std::function<void(Command& cmd, const Args& args)>;
/// A hook or a run function that gives the exit status: 0 goes on (or is done), anything else
/// ends the command line with that status.
using StatusFunc = std::function<int(Command& cmd, const Args& args)>;

enum class FlagType { Text, Bool, Int };

/// One flag: long name, optional one-letter form, usage text (a `back-quoted` word names the value
/// in the help listing), typed value kept as text.
class Flag {
public:
  Flag(std::string name, char shorthand, FlagType type, std::string defValue, std::string usage);

  [[nodiscard]] const std::string& Name() const noexcept { return name_; }
  [[nodiscard]] char Shorthand() const noexcept { return shorthand_; }
  [[nodiscard]] FlagType Type() const noexcept { return type_; }
  [[nodiscard]] const std::string& Usage() const noexcept { return usage_; }
  [[nodiscard]] const std::string& DefValue() const noexcept { return defValue_; }
  /// Current value as text (the default until the command line sets it).
  [[nodiscard]] const std::string& Value() const noexcept { return value_; }
  /// Whether the flag was given on the command line.
  [[nodiscard]] bool Changed() const noexcept { return changed_; }
  [[nodiscard]] bool Required() const noexcept { return required_; }
  void SetRequired(bool r) noexcept { required_ = r; }
  /// Also write the value (the default at once, later every parsed value) into `*target`.
  Flag& BindTo(std::string* target);
  /// Checks every value the command line gives (after the type's own check): an error text
  /// refuses the value as a parser error.
  using Check = std::function<std::optional<std::string>(const std::string&)>;
  Flag& CheckWith(Check check);

  /// Sets the value from command-line text; an error text describes a bad value.
  [[nodiscard]] std::optional<std::string> Set(const std::string& text);
  /// The value `text` would be stored as (booleans and integers in their one spelling), or none
  /// when the type refuses it.
  [[nodiscard]] std::optional<std::string> Normalized(const std::string& text) const;
  /// "-n, --numOfNew" or "--faucet": how errors name the flag.
  [[nodiscard]] std::string DisplayName() const;
  /// The value name (from back quotes, else the type's name; none for booleans) and the usage
  /// text without back quotes.
  [[nodiscard]] std::pair<std::string, std::string> UnquoteUsage() const;

private:
  std::string name_;
  char shorthand_;
  FlagType type_;
  std::string defValue_;
  std::string usage_;
  std::string value_;
  bool changed_ = false;
  bool required_ = false;
  std::string* target_ = nullptr;
  Check check_;
};

/// An ordered set of flags (definition order is the listing order).
class FlagSet {
public:
  Flag& String(const std::string& name, char shorthand, const std::string& defValue, const std::string& usage);
  Flag& Bool(const std::string& name, char shorthand, bool defValue, const std::string& usage);
  Flag& Int(const std::string& name, char shorthand, std::int64_t defValue, const std::string& usage);

  [[nodiscard]] std::shared_ptr<Flag> Lookup(std::string_view name) const;
  [[nodiscard]] std::shared_ptr<Flag> LookupShort(char shorthand) const;
  [[nodiscard]] const std::vector<std::shared_ptr<Flag>>& All() const noexcept { return flags_; }
  [[nodiscard]] bool Empty() const noexcept { return flags_.empty(); }

private:
  Flag& add(std::shared_ptr<Flag> f);
  std::vector<std::shared_ptr<Flag>> flags_;
};

class Command {
public:
  std::string Use;                   ///< usage line; its first word is the name
  std::string Short;                 ///< one line for listings
  std::string Long;                  ///< longer help text (Short when empty)
  std::vector<std::string> Aliases;  ///< other names
  std::size_t MinArgs = 0;           ///< argument rule: at least this many arguments
  /// Argument rule: at most this many arguments. Words beyond it are refused (a parser error,
  /// nothing runs), or with `WarnExtraArgs` named on standard error and passed over.
  std::size_t MaxArgs = static_cast<std::size_t>(-1);
  bool WarnExtraArgs = false;
  /// Argument rule that depends on the flags given: when set, it is asked (after the flags are
  /// parsed, before anything runs) for the least and the most arguments, which then take the
  /// place of `MinArgs` and `MaxArgs`.
  std::function<std::pair<std::size_t, std::size_t>(const Command&)> ArgRange;
  /// A flag given twice with different values is a parser error (the same value twice passes).
  /// For the commands that send, sign or write, where the last value silently winning would act
  /// on what the owner did not mean; elsewhere a later value overrides an earlier one (an alias
  /// with defaults, then the override).
  bool OneValuePerFlag = false;
  bool DisableFlagsInUseLine = false;  ///< usage line exactly as Use, without " [flags]"
  RunFunc Run;                         ///< none (and no RunStatus): the command prints its help
  StatusFunc RunStatus;                ///< a run function that gives the exit status; before Run
  StatusFunc PersistentPreRun;         ///< runs before this command and its descendants

  Command();
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  /// Adds a subcommand and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  /// The root's `help [command]` subcommand (added once, after the others are known or not).
  void AddHelpCommand();

  /// Local flags (this command only).
  FlagSet& Flags() noexcept { return local_; }
  /// Persistent flags (this command and every descendant).
  FlagSet& PersistentFlags() noexcept { return persistent_; }
  /// Marks a flag of this command (local or persistent) as required. False when there is none.
  bool MarkFlagRequired(std::string_view name);

  /// Any flag this command accepts: its own, the inherited persistent ones and help.
  [[nodiscard]] std::shared_ptr<Flag> LookupFlag(std::string_view name) const;
  [[nodiscard]] std::shared_ptr<Flag> LookupShortFlag(char shorthand) const;
  /// Value of a flag this command accepts (throws std::logic_error for an unknown name).
  [[nodiscard]] std::string GetString(std::string_view name) const;
  [[nodiscard]] bool GetBool(std::string_view name) const;
  [[nodiscard]] std::int64_t GetInt(std::string_view name) const;
  /// Whether the flag was given on the command line.
  [[nodiscard]] bool Changed(std::string_view name) const;

  [[nodiscard]] std::string Name() const;
  [[nodiscard]] bool HasAlias(std::string_view word) const;
  [[nodiscard]] std::string CommandPath() const;
  [[nodiscard]] std::string UseLine() const;
  [[nodiscard]] Command* Parent() const noexcept { return parent_; }
  [[nodiscard]] Command& Root() noexcept;
  [[nodiscard]] const std::vector<std::unique_ptr<Command>>& Commands() const noexcept { return children_; }
  /// The subcommand named `word` (by name or alias), or null.
  [[nodiscard]] Command* FindChild(std::string_view word) const;

  /// The generated usage text (ends with a newline).
  [[nodiscard]] std::string UsageString();
  /// The help text: Long (or Short), a blank line, the usage text.
  [[nodiscard]] std::string HelpString();

  /// Parses and runs a command line (without the program name) from this command, which is the
  /// root. The help texts go to `out`, the parser's errors, warnings and hints to `err` (after
  /// `out` is flushed). Returns the exit status: 0, 1 for parser errors, or the status a hook or
  /// `RunStatus` gave. Failures that a run function records elsewhere (the `CLI` record) are not
  /// seen here.
  int Execute(const Args& args, std::ostream& out, std::ostream& err);
  /// The text stream of the command line the root is running (standard output outside a run).
  [[nodiscard]] std::ostream& Out() noexcept;

private:
  void ensureHelpFlag();
  /// Every flag valid on this command, own first, then inherited persistent ones, nearest first.
  [[nodiscard]] std::vector<std::shared_ptr<Flag>> allFlags() const;
  [[nodiscard]] std::vector<std::shared_ptr<Flag>> inheritedFlags() const;
  [[nodiscard]] std::vector<std::shared_ptr<Flag>> localListedFlags() const;

  FlagSet local_;
  FlagSet persistent_;
  std::shared_ptr<Flag> helpFlag_;
  Command* parent_ = nullptr;
  std::ostream* out_ = nullptr;  ///< on the root, while it runs a command line
  std::vector<std::unique_ptr<Command>> children_;
};

}  // namespace tallyvane
