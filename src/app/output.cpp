// What one run prints and how it ended.
#include "app/output.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "app/failure.hpp"
#include "cmdline/command.hpp"
#include "term/print.hpp"

namespace tallyvane {

namespace {

/// The most text held back from the error stream.
constexpr std::size_t kMaxHeld = std::size_t{4} << 20;

}  // namespace

void Outcome::fail(std::string_view message, int code) {
  status = code;
  // The status follows the latest call but the message stays with the first: fail("a", 1) then
  // fail("b", 255) ends as status 255 with "a". A message of nothing but blanks and newlines
  // stores an empty string, so a later call can still supply one.
  if (!failure.empty()) return;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
  failure = std::string(message);
}

Output::Output(std::ostream& text, std::ostream& err) : text_(&text), err_(&err) {}

Output::~Output() = default;

std::ostream& Output::text() noexcept { return json_ ? json_->stream : *text_; }

std::ostream& Output::errAfterText() {
  text().flush();
  return *err_;
}

void Output::startJson() {
  // Text already written goes out on the text stream before `text()` starts to return the tee's
  // stream.
  text_->flush();
  json_ = std::make_unique<Json>(*err_);
}

void Output::leaveJson() {
  if (!json_) return;
  json_->stream.flush();
  json_.reset();
}

void Output::report(const Failure& failure) {
  switch (failure.where) {
    case Failure::Where::Text: text() << failure.text << std::flush; break;
    case Failure::Where::ErrStream: errAfterText() << failure.text << std::flush; break;
    case Failure::Where::Fatal: errAfterText() << fatalLogLine(failure.message) << std::flush; break;
    case Failure::Where::Shown: break;
  }
  // Recorded even for `Where::Shown`, which prints nothing here; the default code makes the status
  // 1.
  outcome.fail(failure.message);
  for (const Failure::Then& then : failure.after) (then.onText ? text() : errAfterText()) << then.text << std::flush;
}

Failed&& Failed::withUsage(Command& cmd) && {
  error().after.push_back({false, cmd.UsageString()});
  return std::move(*this);
}

Failed&& Failed::withUsageJoined(Command& cmd) && {
  error().after.push_back({true, cmd.UsageString() + '\n'});
  return std::move(*this);
}

JsonValue* Output::document() noexcept { return json_ ? &json_->document : nullptr; }

void Output::holdText() {
  if (json_) json_->tee.hold = true;
}

void Output::finish() {
  if (!json_) {
    text_->flush();
    return;
  }
  json_->stream.flush();
  // Moved out first, because the reset below destroys the document along with the tee.
  JsonValue document = std::move(json_->document);
  if (outcome.status != 0) {
    json_->tee.release();
    document["error"] = !outcome.failure.empty() ? outcome.failure
                                                 : std::string("the command failed (the reason is on standard error)");
  }
  // On success, text still held is dropped here; only a nonzero status has released it above.
  json_.reset();
  *text_ << document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
}

// ---- the text of JSON mode ----------------------------------------------------------------------

Output::Tee::int_type Output::Tee::overflow(int_type ch) {
  // A call with eof carries no character, so it succeeds without writing.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  if (!hold) {
    target_.put(c);
    return target_ ? ch : traits_type::eof();
  }
  if (held.size() < kMaxHeld) held += c;
  return ch;
}

std::streamsize Output::Tee::xsputn(const char* s, std::streamsize n) {
  if (!hold) {
    target_.write(s, n);
    return target_ ? n : 0;
  }
  // Text past the cap is dropped, yet the full count is returned so that the stream stays good.
  // With 4194300 bytes held and n = 10, room is 4: four bytes are kept and 10 is returned.
  const std::size_t room = kMaxHeld - std::min(held.size(), kMaxHeld);
  held.append(s, std::min(room, static_cast<std::size_t>(n)));
  return n;
}

int Output::Tee::sync() {
  // A flush while holding succeeds without touching the target, so held text stays back.
  if (hold) return 0;
  target_.flush();
  return target_ ? 0 : -1;
}

void Output::Tee::release() {
  // `hold` is left as it is: text written after this is still held.
  if (!held.empty()) target_.write(held.data(), static_cast<std::streamsize>(held.size()));
  held.clear();
  target_.flush();
}

}  // namespace tallyvane
