/*
 * Resolves settings by key from explicit values, bound flags, a TOML file and defaults, and writes
 * the resolved set back as TOML. `setupConfig` first has `defaultConfig` bind the flags and set
 * the defaults, then reads the configured file if it exists, and last copies what `GetString`
 * returns into the `CLI` record. Keys are lower-cased both when stored and when looked up. Nested
 * tables are held as dotted keys, which `WriteFile` turns back into tables.
 */
#include "cli/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <toml++/toml.h>

#include "cli/cmd.hpp"
#include "cli/utils.hpp"
#include "tallyvane/tallyvane.hpp"

namespace tallyvane {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and the bytes of
// multi-byte characters pass unchanged: "rpcURL" becomes "rpcurl".
std::string lowerKey(std::string_view key) {
  std::string r(key);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// "conf.toml" gives "toml", while ".toml" counts as a name without an extension and gives an empty
// string. Letter case is kept, so "TOML" does not match the supported type.
std::string extensionOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

/// Scalars of a TOML table as text, nested tables flattened to dotted keys.
void flatten(const toml::table& table, const std::string& prefix, std::map<std::string, std::string>& out) {
  for (const auto& [k, node] : table) {
    // `Port = 5` under `[Net]` is stored as "net.port" with the text "5". Keys of one table that
    // differ only in case share an entry, and the last one visited wins.
    std::string key = prefix + lowerKey(k.str());
    if (const auto* sub = node.as_table()) {
      flatten(*sub, key + ".", out);
    } else if (const auto* s = node.as_string()) {
      out[key] = s->get();
    } else if (node.is_integer() || node.is_floating_point() || node.is_boolean() || node.is_date() ||
               node.is_time() || node.is_date_time()) {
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
  // An empty key has no bare form, and a bare dot would read as nesting, so both cases are quoted:
  // `a.b` is written as `"a.b"`.
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return bare ? std::string(key) : tomlString(key);
}

/// Writes the values of a table, then its tables under their headers, deepest last. A table
/// holding only tables gets no header of its own. A blank line comes before every header that
/// follows other lines.
void writeTable(std::ostringstream& out, const toml::table& table, const std::string& path) {
  bool hasValues = false;
  for (const auto& [k, node] : table) hasValues = hasValues || !node.is_table();
  if (hasValues && !path.empty()) {
    if (out.tellp() > 0) out << '\n';
    out << '[' << path << "]\n";
  }
  // Values go before the sub-tables because TOML assigns a line to the nearest header above it;
  // placed after a sub-table they would read back as its members. Only strings are written, which
  // is all that `WriteFile` puts in.
  for (const auto& [k, node] : table)
    if (const auto* s = node.as_string()) out << tomlKey(k.str()) << " = " << tomlString(s->get()) << '\n';
  for (const auto& [k, node] : table)
    if (const auto* sub = node.as_table())
      writeTable(out, *sub, path.empty() ? tomlKey(k.str()) : path + '.' + tomlKey(k.str()));
}

}  // namespace

ConfigStore& configStore() {
  static ConfigStore store;
  return store;
}

void ConfigStore::BindFlag(std::string_view key, const std::shared_ptr<Flag>& flag) {
  // Held as a weak reference: once the flag is destroyed, lookups treat the key as having no flag.
  flags_[lowerKey(key)] = flag;
}

void ConfigStore::SetDefault(std::string_view key, std::string value) { defaults_[lowerKey(key)] = std::move(value); }

void ConfigStore::Set(std::string_view key, std::string value) { explicit_[lowerKey(key)] = std::move(value); }

bool ConfigStore::IsSet(std::string_view key) const {
  std::string k = lowerKey(key);
  // An entry with an empty value counts too, so a key can be set while `GetString` returns an
  // empty string.
  if (explicit_.contains(k) || file_.contains(k) || defaults_.contains(k)) return true;
  auto f = flags_.find(k);
  return f != flags_.end() && !f->second.expired();
}

std::string ConfigStore::GetString(std::string_view key) const {
  std::string k = lowerKey(key);
  if (auto e = explicit_.find(k); e != explicit_.end()) return e->second;
  std::shared_ptr<Flag> flag;
  // Locking once keeps the flag alive for both uses below. It ranks ahead of the file if given on
  // the command line, but its own default comes after everything else.
  if (auto f = flags_.find(k); f != flags_.end()) flag = f->second.lock();
  if (flag && flag->Changed()) return flag->Value();
  if (auto f = file_.find(k); f != file_.end()) return f->second;
  if (auto d = defaults_.find(k); d != defaults_.end()) return d->second;
  if (flag) return flag->DefValue();
  return "";
}

std::vector<std::string> ConfigStore::AllKeys() const {
  // The map serves as a sorted set, so a key present in several layers is listed once. `WriteFile`
  // relies on the order, which puts "a" ahead of "a.b".
  std::map<std::string, bool> keys;
  for (const auto& [k, v] : explicit_) keys[k] = true;
  for (const auto& [k, v] : flags_)
    if (!v.expired()) keys[k] = true;
  for (const auto& [k, v] : file_) keys[k] = true;
  for (const auto& [k, v] : defaults_) keys[k] = true;
  std::vector<std::string> out;
  for (const auto& [k, v] : keys) out.push_back(k);
  return out;
}

// The object is overwritten in place, so references from `configStore` stay valid, but flags have
// to be bound and defaults set again.
void ConfigStore::Reset() { *this = ConfigStore(); }

Status ConfigStore::ReadFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return fail("Config File \"" + path + "\": is a directory");
  std::string ext = extensionOf(path);
  if (ext.empty()) return fail("Config File \"" + path + "\": no extension, the supported type is toml");
  if (ext != "toml")
    return fail("Config File \"" + path + "\": unsupported config type \"" + ext +
                "\", the supported type is toml");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Config File \"" + path + "\": " + std::strerror(errno));
  std::ostringstream content;
  // An empty file sets the fail bit on `content`, not on `in`; the text stays empty and parses to
  // an empty table.
  content << in.rdbuf();
  if (in.bad()) return fail("Config File \"" + path + "\": read error");
  std::map<std::string, std::string> values;
  try {
    toml::table table = toml::parse(content.str(), path);
    flatten(table, "", values);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return fail("Config File \"" + path + "\": " + std::string(e.description()) + " (line " +
                std::to_string(where.line) + ", column " + std::to_string(where.column) + ")");
  }
  // Values are gathered in a local map and moved in only after a full parse, so an error cannot
  // leave a mix of two files.
  file_ = std::move(values);
  fileUsed_ = path;
  return {};
}

Status ConfigStore::WriteFile(const std::string& path) const {
  std::string ext = extensionOf(path);
  if (ext.empty()) return fail("Filename: " + path + " requires valid extension.");
  if (ext != "toml") return fail("Unsupported Config Type \"" + ext + "\": the supported type is toml");

  // A dotted key came from a nested table: put it back there. When a part of its path already
  // holds a value (the file had both `a = ...` and `"a.b" = ...`), the key stays whole at the top.
  toml::table table;
  // For "a.b.c" the loop enters or creates table `a`, then `b`, and stores the value there under
  // "c". Since a value key sorts before its dotted extensions, a clash shows up here as a
  // non-table node and no table is overwritten by a value.
  for (const auto& key : AllKeys()) {
    toml::table* at = &table;
    std::string_view rest = key;
    for (auto dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
      std::string part(rest.substr(0, dot));
      toml::node* existing = at->get(part);
      if (existing == nullptr) existing = &at->insert_or_assign(part, toml::table{}).first->second;
      if (!existing->is_table()) {
        at = &table;
        rest = key;
        break;
      }
      at = existing->as_table();
      rest.remove_prefix(dot + 1);
    }
    at->insert_or_assign(std::string(rest), GetString(key));
  }
  std::ostringstream text;
  writeTable(text, table, "");
  std::string body = text.str();

  // Temporary file beside the target, then an atomic rename.
  std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  // The temporary file sits in the target's own directory because a rename cannot cross file
  // systems. For "conf.toml" the template is "./.conf.toml.tmp-XXXXXX".
  std::string tmpl = (dir.empty() ? std::filesystem::path(".") : dir).string() + "/." +
                     target.filename().string() + ".tmp-XXXXXX";
  // `mkstemp` replaces the X's in place, so it needs a writable, null-terminated buffer; `name`
  // then holds the real file name.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return fail("open " + path + ": " + std::strerror(errno));
  auto cleanup = [&](const std::string& what) {
    // Saved first, because `close` and `unlink` may change errno before the message is built.
    int err = errno;
    ::close(fd);
    ::unlink(name.data());
    return fail(what + " " + path + ": " + std::strerror(err));
  };
  // `mkstemp` creates the file with mode 0600; `fchmod` sets the final mode regardless of the
  // umask.
  if (::fchmod(fd, 0644) != 0) return cleanup("chmod");
  std::size_t done = 0;
  // A write may take only part of the data, so `done` tracks the progress, and a call interrupted
  // by a signal is repeated.
  while (done < body.size()) {
    ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cleanup("write");
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that a crash does not leave the target name on
  // incomplete content.
  if (::fsync(fd) != 0) return cleanup("sync");
  // Does not go through `cleanup`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(name.data());
    return fail("close " + path + ": " + std::strerror(err));
  }
  if (::rename(name.data(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(name.data());
    return fail("rename " + path + ": " + std::strerror(err));
  }
  return {};
}

void defaultConfig(CLI& cli) {
  ConfigStore& store = configStore();
  Command& root = *cli.rootCmd;
  for (std::string_view key : {ConfigKeyWalletPath, ConfigKeyRPCURL, ConfigKeyContractAddress, ConfigKeyFrom})
    store.BindFlag(key, root.PersistentFlags().Lookup(key));
  // These defaults make the three keys known to `AllKeys` even without a file. The key from gets
  // none, so its last resort is the flag's own default.
  store.SetDefault(ConfigKeyWalletPath, std::string(DefaultWalletPath));
  store.SetDefault(ConfigKeyRPCURL, std::string(DefaultRPCURL));
  store.SetDefault(ConfigKeyContractAddress, "");
}

Status setupConfig(CLI& cli) {
  defaultConfig(cli);
  ConfigStore& store = configStore();
  if (!cli.config.empty()) {
    std::error_code ec;
    auto st = std::filesystem::status(cli.config, ec);
    bool exists = !ec && st.type() != std::filesystem::file_type::not_found;
    // A missing file or a path component that is not a directory means no file; other errors, such
    // as denied access, stop the setup.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return fail("Config File \"" + cli.config + "\": " + ec.message());
    if (exists) {
      if (auto read = store.ReadFile(cli.config); !read) return read;
    }
  }
  // An empty result leaves the field with the value it already had.
  auto copy = [&](std::string_view key, std::string& field) {
    std::string v = store.GetString(key);
    if (!v.empty()) field = std::move(v);
  };
  copy(ConfigKeyRPCURL, cli.rpcURL);
  copy(ConfigKeyWalletPath, cli.walletPath);
  copy(ConfigKeyContractAddress, cli.contractAddress);
  copy(ConfigKeyFrom, cli.address);
  return {};
}

}  // namespace tallyvane
