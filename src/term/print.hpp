// Printing: lines of pieces joined by blanks, formats, hints and the dated log line.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tallyvane {

// ---- Printing -------------------------------------------------------------------------------
namespace detail {
inline void appendPiece(std::ostringstream& out, const Error& e) { out << e.message(); }
template <class T>
void appendPiece(std::ostringstream& out, const T& v) {
  out << v;
}
}  // namespace detail

/// The pieces separated by one blank, with a newline at the end ("joined").
template <class... T>
std::string joined(const T&... pieces) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : " "), detail::appendPiece(out, pieces), first = false), ...);
  out << '\n';
  return out.str();
}
/// Writes `joined(pieces...)` on `out`.
template <class... T>
void printJoined(std::ostream& out, const T&... pieces) {
  out << joined(pieces...) << std::flush;
}

/// Writes "hint: " and `text` on `err` (the error stream, the text before it already out): the
/// way out for a user who would otherwise be stuck.
void printHint(std::ostream& err, std::string_view text);

/// Fills a format: each %s, %v or %d takes the next argument (streamed), %% is a percent sign.
/// Everything else is copied.
std::string formatText(std::string_view format, const std::vector<std::string>& args);
template <class... T>
std::string formatf(std::string_view format, const T&... args) {
  std::vector<std::string> texts;
  (texts.push_back([&] {
    std::ostringstream o;
    detail::appendPiece(o, args);
    return o.str();
  }()),
   ...);
  return formatText(format, texts);
}

/// Writes `msg` (as a format with `args` filled in) and a newline on `out`.
template <class... T>
void showSuccess(std::ostream& out, std::string_view msg, const T&... args) {
  if constexpr (sizeof...(args) == 0) {
    out << msg << '\n' << std::flush;
  } else {
    out << formatf(msg, args...) << '\n' << std::flush;
  }
}

/// The fatal log line "YYYY/MM/DD HH:MM:SS <message>" in local time, with a newline.
[[nodiscard]] std::string fatalLogLine(std::string_view message);

}  // namespace tallyvane
