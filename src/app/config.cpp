#include "app/config.hpp"

#include "app/record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <toml++/toml.h>

#include "app/amounts.hpp"
#include "app/faucet.hpp"
#include "app/hints.hpp"
#include "app/receipt_display.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "cmdline/command.hpp"
#include "tallyvane/tallyvane.hpp"
#include "term/print.hpp"

namespace tallyvane {

namespace {

/// The settings. The root's flags are declared from this table in its order; the configuration
/// step fills the fields named here.
constexpr Setting kSettings[] = {
    {ConfigKeyWalletPath, EnvWalletPath, "walletPath", 'w', "Wallet storage `directory`", DefaultWalletPath,
     SettingKind::Text, true, &CLIRecord::walletPath},
    {ConfigKeyRPCURL, EnvRPCURL, "rpcURL", 'i', "The node's JSON-RPC `url` or IPC endpoint path", DefaultRPCURL,
     SettingKind::Text, true, &CLIRecord::rpcURL},
    {ConfigKeyContractAddress, EnvContractAddress, "contractAddress", 'a', "Contract `address`", "", SettingKind::Text,
     true, &CLIRecord::contractAddress},
    {ConfigKeyFrom, EnvFrom, "from", 'f', "the from `address` who pay gas", std::nullopt, SettingKind::Text, true,
     &CLIRecord::address},
    {ConfigKeyMaxGasPrice, "", "maxGasPrice", 0, "the highest gas `price` in WEI taken from the node's suggestion",
     DefaultMaxGasPrice, SettingKind::Wei, false, nullptr},
    {ConfigKeyChainID, EnvChainID, "chain-id", 0,
     "sign only for the chain of this `ID`: a node or transaction file of another chain is refused", std::nullopt,
     SettingKind::WholeNumber, false, nullptr},
    {ConfigKeyTokens, "", "", 0, "", std::nullopt, SettingKind::TextList, false, nullptr},
};

/// The row of lower-case key `key`; null when the program has no such setting.
const Setting* settingOf(std::string_view key) {
  for (const Setting& setting : kSettings)
    if (asciiLower(setting.key) == key) return &setting;
  return nullptr;
}

/// How errors name a configuration file (the path with control characters escaped).
std::string fileLabel(const std::string& path) { return "Config File \"" + escapeControls(path) + "\""; }

std::string extensionOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

/// Scalars of a TOML table as text, nested tables flattened to dotted keys.
void flatten(const toml::table& table, const std::string& prefix, std::map<std::string, std::string>& out) {
  for (const auto& [k, node] : table) {
    std::string key = prefix + asciiLower(k.str());
    if (const auto* sub = node.as_table()) {
      flatten(*sub, key + ".", out);
    } else if (const auto* s = node.as_string()) {
      out[key] = s->get();
    } else if (node.is_integer() || node.is_floating_point() || node.is_boolean() || node.is_date() || node.is_time() ||
               node.is_date_time()) {
      std::ostringstream o;
      node.visit([&](const auto& v) { o << v; });
      out[key] = o.str();
    }
    // Arrays carry nothing the program reads; they are left out.
  }
}

/// A value as a one-line basic string, escaped by the library.
std::string tomlString(std::string_view value) {
  std::ostringstream o;
  o << toml::toml_formatter(toml::value<std::string>(std::string(value)), toml::format_flags::allow_unicode_strings);
  return o.str();
}

/// A key as TOML spells it: bare when it can be, otherwise a quoted string with escapes.
/// (The library's writer leaves keys holding a quote mark, a tab or a line break bare, which
/// does not read back, so keys are spelled here and only the quoting is left to it.)
std::string tomlKey(std::string_view key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return bare ? std::string(key) : tomlString(key);
}

/// A value written inline: scalars as the library writes them (strings on one line), arrays and
/// tables in brackets and braces with keys spelled by `tomlKey`.
void writeInline(std::ostringstream& out, const toml::node& node) {
  if (const auto* s = node.as_string()) {
    out << tomlString(s->get());
  } else if (const auto* array = node.as_array()) {
    out << '[';
    bool first = true;
    for (const auto& element : *array) {
      out << (first ? "" : ", ");
      first = false;
      writeInline(out, element);
    }
    out << ']';
  } else if (const auto* table = node.as_table()) {
    out << '{';
    bool first = true;
    for (const auto& [k, v] : *table) {
      out << (first ? " " : ", ") << tomlKey(k.str()) << " = ";
      first = false;
      writeInline(out, v);
    }
    out << (first ? "}" : " }");
  } else if (const auto* f = node.as_floating_point()) {
    // The shortest text that reads back as the same number (the library writes 0.1 with 17 digits).
    const double v = f->get();
    if (std::isnan(v)) {
      out << "nan";
    } else if (std::isinf(v)) {
      out << (v < 0 ? "-inf" : "inf");
    } else {
      char buf[64];
      const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
      std::string text(buf, end);
      if (text.find_first_of(".en") == std::string::npos) text += ".0";
      out << text;
    }
  } else {
    out << toml::toml_formatter(node);
  }
}

/// Writes the values of a table (arrays inline), then its tables under their headers, deepest
/// last. A table holding only tables gets no header of its own; an empty one does. A blank line
/// comes before every header that follows other lines.
void writeTable(std::ostringstream& out, const toml::table& table, const std::string& path) {
  bool hasValues = false;
  for (const auto& [k, node] : table) hasValues = hasValues || !node.is_table();
  if ((hasValues || table.empty()) && !path.empty()) {
    if (out.tellp() > 0) out << '\n';
    out << '[' << path << "]\n";
  }
  for (const auto& [k, node] : table) {
    if (node.is_table()) continue;
    out << tomlKey(k.str()) << " = ";
    writeInline(out, node);
    out << '\n';
  }
  for (const auto& [k, node] : table)
    if (const auto* sub = node.as_table())
      writeTable(out, *sub, path.empty() ? tomlKey(k.str()) : path + '.' + tomlKey(k.str()));
}

/// The largest configuration file read, and the deepest nesting: of brackets and braces, and of
/// the parts of a dotted key or table header. This program writes four keys at the top level;
/// the bounds leave room for a person's own settings and keep the parser, which recurses, far
/// from the depth that exhausts its stack.
constexpr std::size_t kMaxConfigBytes = std::size_t{64} * 1024;
constexpr int kMaxConfigNesting = 10;

/// Refuses nesting beyond `kMaxConfigNesting` before the parser sees the text. Strings and
/// comments are passed over; every other bracket or brace counts, and the dots of a run between
/// two of `=`, `,`, a bracket, a brace or a line end count as the parts of one key. The count errs
/// on the high side only.
/// Also refuses a character beyond ASCII where the parser would ask whether it is white space:
/// outside strings and comments (never valid there), and in a multi-line basic string right after
/// a backslash or the white space a line-ending backslash skips. toml++ 3.3 answers that question
/// for many such characters (U+00A1 to U+0499 among them) by reaching code marked unreachable.
Status checkNesting(std::string_view text) {
  int depth = 0;
  int parts = 1;
  std::size_t line = 1;
  auto tooDeep = [&]() {
    return fail("nested deeper than " + std::to_string(kMaxConfigNesting) + " levels (line " + std::to_string(line) +
                ")");
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool nonAscii = false;
  auto notAscii = [&]() {
    return fail(std::string(nonAscii ? "a character beyond ASCII right after a backslash in a multi-line string"
                                     : "a character beyond ASCII outside a string or comment") +
                " (line " + std::to_string(line) + ")");
  };
  auto skipString = [&](char quote) {
    const bool multi = i + 2 < n && text[i + 1] == quote && text[i + 2] == quote;
    i += multi ? 3 : 1;
    while (i < n) {
      const char c = text[i];
      if (c == '\n') {
        ++line;
        if (!multi) return;  // an unterminated one-line string: the parser stops here
      }
      if (c == '\\' && quote == '"') {
        if (multi) {
          // A line-ending backslash skips white space up to the next character.
          std::size_t k = i + 1;
          while (k < n && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n')) {
            if (text[k] == '\n') ++line;
            ++k;
          }
          if (k < n && static_cast<unsigned char>(text[k]) >= 0x80) {
            nonAscii = true;
            return;
          }
          if (k > i + 1) {
            i = k;
            continue;
          }
        }
        if (i + 1 < n && text[i + 1] == '\n') ++line;
        i += 2;
        continue;
      }
      if (c == quote) {
        if (!multi) {
          ++i;
          return;
        }
        if (i + 2 < n && text[i + 1] == quote && text[i + 2] == quote) {
          i += 3;
          // Up to two more quote marks belong to the content.
          while (i < n && text[i] == quote) ++i;
          return;
        }
      }
      ++i;
    }
  };
  while (i < n) {
    const char c = text[i];
    switch (c) {
      case '"':
      case '\'':
        skipString(c);
        if (nonAscii) return notAscii();
        continue;
      case '#':
        while (i < n && text[i] != '\n') ++i;
        continue;
      case '[':
      case '{':
        if (++depth > kMaxConfigNesting) return tooDeep();
        parts = 1;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        parts = 1;
        break;
      case '\n':
        ++line;
        parts = 1;
        break;
      case '=':
      case ',': parts = 1; break;
      case '.':
        if (++parts > kMaxConfigNesting) return tooDeep();
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x80) return notAscii();
        break;
    }
    ++i;
  }
  return {};
}

/// Where a character beyond ASCII may stand, conservatively, so that toml++ never tests it for
/// white space (see `checkNesting`): in a line that is only a comment, or in the string value and
/// the trailing comment of a line `key = "value"` (a bare or quoted ASCII key, dotted or not; a
/// one-line basic or literal string). Nowhere may one follow a backslash and the white space
/// after it. Other lines must be ASCII.
Status checkNonAscii(std::string_view text) {
  auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    std::size_t k = i + 1;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n')) ++k;
    if (k < text.size() && high(text[k]))
      return fail("a character beyond ASCII right after a backslash (line " +
                  std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(k), '\n')) +
                  ")");
  }
  std::size_t lineNo = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    ++lineNo;
    start = end + 1;
    if (std::none_of(line.begin(), line.end(), high)) continue;
    auto refuse = [&]() {
      return fail("a character beyond ASCII is taken only in a one-line string value or a comment (line " +
                  std::to_string(lineNo) + ")");
    };
    std::size_t i = 0;
    auto blanks = [&]() {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    auto asciiString = [&](char quote) {  // a quoted key: ASCII only
      for (++i; i < line.size() && line[i] != quote; ++i)
        if (high(line[i]) || line[i] == '\\') return false;
      if (i == line.size()) return false;
      ++i;
      return true;
    };
    blanks();
    if (i < line.size() && line[i] == '#') continue;  // a comment line
    // The key: bare or quoted parts joined by dots.
    for (;;) {
      blanks();
      if (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
        if (!asciiString(line[i])) return refuse();
      } else {
        const std::size_t from = i;
        while (i < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_' || line[i] == '-'))
          ++i;
        if (i == from) return refuse();
      }
      blanks();
      if (i < line.size() && line[i] == '.') {
        ++i;
        continue;
      }
      break;
    }
    if (i >= line.size() || line[i] != '=') return refuse();
    ++i;
    blanks();
    if (i >= line.size() || (line[i] != '"' && line[i] != '\'')) return refuse();
    const char quote = line[i];
    if (i + 1 < line.size() && line[i + 1] == quote) {
      // An empty string, or the opening of a multi-line one.
      if (i + 2 < line.size() && line[i + 2] == quote) return refuse();
      i += 2;
    } else {
      bool closed = false;
      for (++i; i < line.size(); ++i) {
        const char c = line[i];
        if (c == quote) {
          closed = true;
          ++i;
          break;
        }
        if (c == '\\' && quote == '"') {
          if (i + 1 >= line.size()) return refuse();
          const char e = line[i + 1];
          if (std::string_view("btnfr\"\\\\").find(e) != std::string_view::npos) {
            ++i;
          } else if (e == 'u' || e == 'U') {
            const std::size_t digits = e == 'u' ? 4 : 8;
            if (i + 2 + digits > line.size()) return refuse();
            for (std::size_t d = 0; d < digits; ++d)
              if (!std::isxdigit(static_cast<unsigned char>(line[i + 2 + d]))) return refuse();
            i += 1 + digits;
          } else {
            return refuse();
          }
        }
      }
      if (!closed) return refuse();
    }
    blanks();
    if (i < line.size() && line[i] != '#' && !(line[i] == '\r' && i + 1 == line.size())) return refuse();
  }
  return {};
}

/// How deep tables and arrays nest under `node` (a value at the top level: 0). The check before
/// parsing bounds the syntax; this bounds the document, so that what the writer makes of it (a
/// header per table, arrays and the tables in them inline) passes that check again.
int treeDepth(const toml::node& node) {
  int deepest = 0;
  if (const auto* table = node.as_table()) {
    for (const auto& [k, v] : *table)
      if (v.is_table() || v.is_array()) deepest = std::max(deepest, 1 + treeDepth(v));
  } else if (const auto* array = node.as_array()) {
    for (const auto& v : *array)
      if (v.is_table() || v.is_array()) deepest = std::max(deepest, 1 + treeDepth(v));
  }
  return deepest;
}

/// Refuses two keys of one table that differ only in letter case: keys match without regard to
/// it, and which of the two would count is not for the order of the lines to decide.
Status checkCaseDuplicates(const toml::table& table, const std::string& prefix) {
  std::map<std::string, std::string> seen;  // lower case -> as spelled
  for (const auto& [k, node] : table) {
    const std::string spelled(k.str());
    auto [earlier, fresh] = seen.emplace(asciiLower(spelled), spelled);
    if (!fresh)
      return fail("the keys \"" + escapeControls(prefix + earlier->second) + "\" and \"" +
                  escapeControls(prefix + spelled) +
                  "\" differ only in letter case, and keys match without regard to it: keep one of them");
    if (const auto* sub = node.as_table())
      if (auto st = checkCaseDuplicates(*sub, prefix + spelled + "."); !st) return st;
  }
  return {};
}

std::string_view typeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "text";
    case toml::node_type::integer: return "a whole number";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::array: return "a list";
    case toml::node_type::table: return "a table";
    default: return "a date or time";
  }
}

/// Refuses a setting of another type than it holds (a number for the node's URL, a list for the
/// gas price ceiling, text for a list), naming it: such a value was read as something else, or
/// not at all.
Status checkSettingTypes(const toml::table& table) {
  // The lists are checked after every other setting.
  for (const bool lists : {false, true})
    for (const auto& [k, node] : table) {
      const Setting* setting = settingOf(asciiLower(k.str()));
      if (setting == nullptr || (setting->kind == SettingKind::TextList) != lists) continue;
      const std::string key = escapeControls(k.str());
      switch (setting->kind) {
        case SettingKind::Text:
          if (node.is_string()) continue;
          return fail(key + " holds " + std::string(typeName(node)) + "; it must be text in double quotes, such as " +
                      key + " = \"...\"");
        case SettingKind::Wei:
        case SettingKind::WholeNumber:
          if (node.is_string() || node.is_integer()) continue;
          return fail(key + " holds " + std::string(typeName(node)) + "; it must be " +
                      (setting->kind == SettingKind::WholeNumber
                           ? "a whole number, such as " + key + " = 1"
                           : "a whole number of WEI, such as " + key + " = 1000000000000"));
        case SettingKind::TextList: {
          const auto* list = node.as_array();
          const bool texts = list != nullptr &&
                             std::all_of(list->begin(), list->end(), [](const toml::node& n) { return n.is_string(); });
          if (texts) continue;
          return fail(key + " holds " + std::string(list ? "a list with other things than text" : typeName(node)) +
                      "; it must be a list of texts in double quotes, such as " + key + " = [\"0x...\", \"0x...\"]");
        }
      }
    }
  return {};
}

/// Reads and parses a configuration file: a regular file of at most `kMaxConfigBytes`, nested
/// no deeper than `kMaxConfigNesting`, without keys that differ only in letter case and with each
/// setting of its type. Errors name the path.
Result<toml::table> loadConfigFile(const std::string& path, std::string* textOut) {
  auto text = readRegularFile(path, kMaxConfigBytes);
  if (!text) return fail(fileLabel(path) + ": " + text.error().message());
  Status st = checkNesting(*text);
  if (st) st = checkNonAscii(*text);
  if (!st) return fail(fileLabel(path) + ": " + st.error().message());
  try {
    toml::table table = toml::parse(*text, path);
    if (treeDepth(table) > kMaxConfigNesting)
      return fail(fileLabel(path) + ": tables and arrays nested deeper than " + std::to_string(kMaxConfigNesting) +
                  " levels");
    if (auto keys = checkCaseDuplicates(table, ""); !keys) return fail(fileLabel(path) + ": " + keys.error().message());
    if (auto types = checkSettingTypes(table); !types) return fail(fileLabel(path) + ": " + types.error().message());
    if (textOut) *textOut = std::move(*text);
    return table;
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return fail(fileLabel(path) + ": " + escapeControls(e.description()) + " (line " + std::to_string(where.line) +
                ", column " + std::to_string(where.column) + ")");
  }
}

/// The edit distance of two texts (for naming the known key closest to an unknown one).
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string> environmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::span<const Setting> settingsTable() { return kSettings; }

void ConfigStore::BindSettings(const FlagSet& rootFlags) {
  saved_.clear();
  for (const Setting& setting : kSettings) {
    if (!setting.flag.empty()) BindFlag(setting.key, rootFlags.Lookup(setting.flag));
    if (!setting.variable.empty()) BindEnv(setting.key, setting.variable);
    if (setting.fallback) SetDefault(setting.key, std::string(*setting.fallback));
    if (setting.saved) saved_.push_back(asciiLower(setting.key));
  }
}

void ConfigStore::BindFlag(std::string_view key, const std::shared_ptr<Flag>& flag) { flags_[asciiLower(key)] = flag; }

void ConfigStore::BindEnv(std::string_view key, std::string_view variable) {
  env_[asciiLower(key)] = std::string(variable);
}

void ConfigStore::SetDefault(std::string_view key, std::string value) { defaults_[asciiLower(key)] = std::move(value); }

void ConfigStore::Set(std::string_view key, std::string value) { explicit_[asciiLower(key)] = std::move(value); }

std::string ConfigStore::GetString(std::string_view key) const { return resolve(asciiLower(key), file_); }

std::vector<std::string> ConfigStore::GetList(std::string_view key) const {
  auto it = fileLists_.find(asciiLower(key));
  return it == fileLists_.end() ? std::vector<std::string>() : it->second;
}

SettingSource ConfigStore::Source(std::string_view key) const {
  const std::string k = asciiLower(key);
  if (explicit_.contains(k)) return SettingSource::Program;
  std::shared_ptr<Flag> flag;
  if (auto f = flags_.find(k); f != flags_.end()) flag = f->second.lock();
  if (flag && flag->Changed()) return SettingSource::Flag;
  if (auto e = env_.find(k); e != env_.end() && environmentValue(e->second)) return SettingSource::Environment;
  if (file_.contains(k)) return SettingSource::File;
  return SettingSource::Default;
}

std::string ConfigStore::SourceOf(std::string_view key) const {
  const std::string k = asciiLower(key);
  switch (Source(k)) {
    case SettingSource::Program: return "the program";
    case SettingSource::Flag: return "--" + flags_.at(k).lock()->Name();
    case SettingSource::Environment: return env_.at(k);
    case SettingSource::File: return "the configuration file";
    case SettingSource::Default: break;
  }
  return "the default";
}

std::vector<std::string> ConfigStore::AllKeys() const {
  std::map<std::string, bool> keys;
  for (const auto& [k, v] : explicit_) keys[k] = true;
  for (const auto& [k, v] : flags_)
    if (!v.expired()) keys[k] = true;
  for (const auto& [k, v] : file_) keys[k] = true;
  for (const auto& [k, v] : defaults_) keys[k] = true;
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const auto& [k, v] : keys) out.push_back(k);
  return out;
}

Status ConfigStore::ReadFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return fail(fileLabel(path) + ": is a directory");
  std::string ext = extensionOf(path);
  if (ext.empty()) return fail(fileLabel(path) + ": no extension, the supported type is toml");
  if (ext != "toml")
    return fail(fileLabel(path) + ": unsupported config type \"" + escapeControls(ext) +
                "\", the supported type is toml");
  std::string text;
  auto table = loadConfigFile(path, &text);
  if (!table) return std::unexpected(table.error());
  std::map<std::string, std::string> values;
  flatten(*table, "", values);
  std::vector<std::string> top;
  std::map<std::string, std::vector<std::string>> lists;
  for (const auto& [k, node] : *table) {
    top.emplace_back(k.str());
    const std::string key = asciiLower(k.str());
    if (const Setting* setting = settingOf(key); setting == nullptr || setting->kind != SettingKind::TextList) continue;
    auto& items = lists[key];
    for (const toml::node& n : *node.as_array()) items.emplace_back(n.as_string()->get());
  }
  file_ = std::move(values);
  fileLists_ = std::move(lists);
  fileText_ = std::move(text);
  fileTopKeys_ = std::move(top);
  fileUsed_ = path;
  return {};
}

std::vector<std::string> ConfigStore::KnownKeys() const {
  std::map<std::string, bool> keys;
  for (const auto& [k, v] : explicit_) keys[k] = true;
  for (const Setting& setting : kSettings) keys[asciiLower(setting.key)] = true;
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const auto& [k, v] : keys) out.push_back(k);
  return out;
}

std::vector<std::pair<std::string, std::string>> ConfigStore::UnknownFileKeys() const {
  const auto known = KnownKeys();
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& key : fileTopKeys_) {
    const std::string lower = asciiLower(key);
    if (std::find(known.begin(), known.end(), lower) != known.end()) continue;
    std::string closest;
    std::size_t best = std::string::npos;
    for (const auto& k : known) {
      const std::size_t d = editDistance(lower, k);
      if (d < best) {
        best = d;
        closest = k;
      }
    }
    // A key that is not a near miss of any known one (a third of its letters or more differ)
    // gets no suggestion.
    if (best * 3 > std::max(lower.size(), closest.size())) closest.clear();
    out.emplace_back(key, closest);
  }
  return out;
}

std::string ConfigStore::resolve(const std::string& k, const std::map<std::string, std::string>& file) const {
  if (auto e = explicit_.find(k); e != explicit_.end()) return e->second;
  std::shared_ptr<Flag> flag;
  if (auto f = flags_.find(k); f != flags_.end()) flag = f->second.lock();
  if (flag && flag->Changed()) return flag->Value();
  if (auto e = env_.find(k); e != env_.end())
    if (auto value = environmentValue(e->second)) return std::move(*value);
  if (auto f = file.find(k); f != file.end()) return f->second;
  if (auto d = defaults_.find(k); d != defaults_.end()) return d->second;
  if (flag) return flag->DefValue();
  return "";
}

Status ConfigStore::CheckFileName(const std::string& path) {
  std::string ext = extensionOf(path);
  if (ext.empty()) return fail("Filename: " + escapeControls(path) + " requires valid extension.");
  if (ext != "toml") return fail("Unsupported Config Type \"" + escapeControls(ext) + "\": the supported type is toml");
  return {};
}

Status ConfigStore::WriteFile(const std::string& path) const {
  if (auto named = CheckFileName(path); !named) return named;

  // Read, change and write under a lock beside the file, so that two commands saving at once
  // both keep what they set: the file is read again here, and what another command wrote since
  // this one started counts like any value of the file.
  const std::filesystem::path target = resolveWriteTarget(path);
  std::error_code ec;
  const auto type = std::filesystem::status(target, ec).type();
  const bool regularOrNew = type == std::filesystem::file_type::regular ||
                            type == std::filesystem::file_type::not_found;
  FileLock lock;
  if (regularOrNew) {
    const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    auto locked = lockFile(dir / ("." + target.filename().string() + ".lock"), "another command is saving " + path);
    if (!locked) return std::unexpected(locked.error());
    lock = std::move(*locked);
  }
  toml::table doc;
  if (type == std::filesystem::file_type::regular) {
    auto current = loadConfigFile(target.string(), nullptr);
    if (!current) return fail("not saved, the file as it is now cannot be read: " + current.error().message());
    doc = std::move(*current);
  } else if (!fileText_.empty()) {
    // A new file (or a FIFO) carries over what the file read earlier held.
    try {
      doc = toml::parse(fileText_, fileUsed_);
    } catch (const toml::parse_error&) {
      doc = toml::table{};
    }
  }
  std::map<std::string, std::string> fileNow;
  flatten(doc, "", fileNow);

  // The settings this program saves, in lower case and as strings; every other key of the file
  // stays as it is, with its type and its spelling.
  std::map<std::string, bool> settings;
  for (const auto& [k, v] : explicit_) settings[k] = true;
  for (const auto& k : saved_) settings[k] = true;
  for (const auto& [key, unused] : settings) {
    const std::string value = resolve(key, fileNow);
    std::vector<std::string> spellings;
    for (const auto& [k, node] : doc) {
      if (asciiLower(k.str()) != key) continue;
      if (node.is_table())
        return fail("not saved: " + escapeControls(path) + " holds a table named " + escapeControls(k.str()) +
                    ", where the setting " + key + " goes");
      spellings.emplace_back(k.str());
    }
    for (const auto& k : spellings) doc.erase(k);
    doc.insert_or_assign(key, value);
  }
  std::ostringstream text;
  writeTable(text, doc, "");
  return writeFileSafely(path, text.str(), {.newMode = 0644, .maskNewMode = false, .replace = true});
}

namespace {

/// Whether the command being run is `init`, which writes the configuration file.
bool runsInit(const CLIRecord& cli) {
  return cli.current != nullptr && cli.current->Parent() == cli.rootCmd.get() && cli.current->Name() == "init";
}

}  // namespace

Status setupConfig(CLIRecord& cli) {
  // The run's own store: nothing an earlier run read or set counts.
  ConfigStore store;
  store.BindSettings(cli.rootCmd->PersistentFlags());
  // -c, else TALLYVANE_CONFIG, else the default the flag wrote into the record.
  auto configFlag = cli.rootCmd->PersistentFlags().Lookup("config");
  const bool configGiven = configFlag && configFlag->Changed();
  std::optional<std::string> configFromEnv = configGiven ? std::nullopt : environmentValue(EnvConfig);
  if (configFromEnv) cli.config = *configFromEnv;
  if (!cli.config.empty()) {
    std::error_code ec;
    auto st = std::filesystem::status(cli.config, ec);
    bool exists = !ec && st.type() != std::filesystem::file_type::not_found;
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return fail(fileLabel(cli.config) + ": " + ec.message());
    if (exists) {
      if (auto read = store.ReadFile(cli.config); !read) return read;
      for (const auto& [key, closest] : store.UnknownFileKeys()) {
        std::string known;
        for (const auto& k : store.KnownKeys()) known += (known.empty() ? "" : ", ") + k;
        printHint(cli.err(),
                  "the configuration file " + escapeControls(cli.config) + " holds the unknown key \"" +
                      escapeControls(key) + "\", which is not read" +
                      (closest.empty() ? " (known keys: " + known + ")" : "; did you mean \"" + closest + "\"?"));
      }
    } else if ((configGiven || configFromEnv) && !runsInit(cli)) {
      // A file named on purpose that is not there is most likely a mistyped name: said every time,
      // to a script as well. (`init` is about to write it.)
      printHint(cli.err(), "there is no configuration file " + escapeControls(cli.config) +
                               ": going on with flags and defaults (`tallyvane init` writes one)");
    }
  }
  // Nothing downstream has to escape these when it names them: a control character is refused
  // here, from a flag, the environment or the file alike.
  for (const Setting& setting : kSettings) {
    if (setting.field == nullptr) continue;
    const std::string value = store.GetString(setting.key);
    if (const std::string shown = escapeControls(value); shown != value)
      return fail(std::string(setting.key) + " (from " + store.SourceOf(setting.key) +
                  ") holds a control character: \"" + shown + "\"");
  }
  for (const Setting& setting : kSettings) {
    if (setting.field == nullptr) continue;
    std::string value = store.GetString(setting.key);
    if (!value.empty()) cli.*setting.field = std::move(value);
  }
  cli.settings = std::move(store);
  return {};
}

void hintSavedFromEnvironment(std::ostream& err, const ConfigStore& store, const std::string& path) {
  for (const Setting& setting : kSettings) {
    if (!setting.saved || store.Source(setting.key) != SettingSource::Environment) continue;
    printHint(err, std::string(setting.key) + " in " + escapeControls(path) + " is the value of " +
                       std::string(setting.variable) + ", which stands in for --" + std::string(setting.flag));
  }
}

}  // namespace tallyvane
