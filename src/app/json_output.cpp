// Machine-readable output: the --json flag, its values and the one document of a run.
#include "app/json_output.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "app/command_support.hpp"
#include "app/record.hpp"
#include "cmdline/command.hpp"
#include "eth/address.hpp"
#include "eth/hex.hpp"

namespace tallyvane {

namespace {

/// The most of one line kept to name a failure.
constexpr std::size_t kMaxKeptLine = 4096;
/// The most text held back from standard error.
constexpr std::size_t kMaxHeld = std::size_t{4} << 20;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  return text.substr(start);
}

}  // namespace

void addJsonFlag(Command& cmd) {
  cmd.Flags().Bool("json", 0, false, "print the result as one JSON document on standard output");
}

bool jsonMode(const CLIRecord& cli) {
  auto given = givenFlag(cli, "json");
  return given && *given == "true";
}

std::string jsonAmount(const BigInt& wei) { return wei.str(); }
std::string jsonAddress(const eth::Address& address) { return address.checksum(); }
std::string jsonId(const BigInt& id) { return id.str(); }
std::string jsonHex(ByteView bytes) { return eth::toHex0x(bytes); }

std::string jsonText(const JsonValue& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

JsonValue* jsonDocument(CLIRecord& cli) { return cli.jsonRun ? &cli.jsonRun->document : nullptr; }

void jsonSet(CLIRecord& cli, const std::string& key, JsonValue value) {
  if (cli.jsonRun) cli.jsonRun->document[key] = std::move(value);
}

void jsonHoldText(CLIRecord& cli) {
  if (cli.jsonRun) cli.jsonRun->hold();
}

void jsonFailure(CLIRecord& cli, std::string message) {
  if (cli.jsonRun && cli.jsonRun->failure.empty()) cli.jsonRun->failure = std::move(message);
}

// ---- the run -------------------------------------------------------------------------------------

void JsonRun::Tee::take(char c) {
  if (c == '\n') {
    if (!trimmed(line).empty()) last = line;
    line.clear();
  } else if (line.size() < kMaxKeptLine) {
    line += c;
  }
}

JsonRun::Tee::int_type JsonRun::Tee::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  take(c);
  if (!hold) return target_->sputc(c);
  if (held.size() < kMaxHeld) held += c;
  return ch;
}

std::streamsize JsonRun::Tee::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) take(s[i]);
  if (!hold) return target_->sputn(s, n);
  const std::size_t room = kMaxHeld - std::min(held.size(), kMaxHeld);
  held.append(s, std::min(room, static_cast<std::size_t>(n)));
  return n;
}

int JsonRun::Tee::sync() { return hold ? 0 : target_->pubsync(); }

void JsonRun::Tee::release() {
  if (!held.empty()) target_->sputn(held.data(), static_cast<std::streamsize>(held.size()));
  held.clear();
  target_->pubsync();
}

JsonRun::JsonRun() : tee_(std::cerr.rdbuf()) {
  std::cout.flush();
  saved_ = std::cout.rdbuf(&tee_);
}

JsonRun::~JsonRun() { restore(); }

void JsonRun::restore() {
  if (saved_ == nullptr) return;
  std::cout.flush();
  std::cout.rdbuf(saved_);
  saved_ = nullptr;
}

std::string JsonRun::lastLine() const {
  std::string open = trimmed(tee_.line);
  return open.empty() ? trimmed(tee_.last) : open;
}

void beginJsonRun(CLIRecord& cli) {
  cli.jsonRun.reset();
  if (jsonMode(cli)) cli.jsonRun = std::make_shared<JsonRun>();
}

void endJsonRun(CLIRecord& cli, const std::vector<std::string>& args) {
  std::shared_ptr<JsonRun> run = std::move(cli.jsonRun);
  cli.jsonRun.reset();
  if (!run) {
    // Refused before a command ran (a flag or an argument the parser would not take): the
    // reason is on standard error; a script that asked for JSON still gets a document.
    if (cli.status() == 0 || cli.current != nullptr) return;
    bool asked = false;
    for (const auto& a : args) {
      if (a == "--") break;
      if (a == "--json" || (a.starts_with("--json=") && a != "--json=false")) asked = true;
    }
    if (!asked) return;
    std::cout << jsonText(JsonValue{{"error", "the command line was refused (the reason is on standard error)"}})
              << std::flush;
    return;
  }
  run->restore();
  JsonValue document = std::move(run->document);
  if (cli.status() != 0) {
    run->release();
    std::string message = !run->failure.empty() ? run->failure : run->lastLine();
    document["error"] = message.empty() ? std::string("the command failed (the reason is on standard error)") : message;
  }
  std::cout << jsonText(document) << std::flush;
}

}  // namespace tallyvane
