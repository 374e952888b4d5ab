/*
 * Turns foreign text into something a terminal shows but does not obey, formats durations and
 * lowers ASCII case. Escaping walks the input once: ASCII is settled byte by byte, bytes from 0x80
 * up go through a strict UTF-8 decoder, and what decodes is checked against the layout-changing
 * code points. The JSON error cleaner cuts the quoted input first, then escapes the remainder with
 * the same routine. Nothing here keeps state between calls.
 */
#include "base/text.hpp"

#include <array>
#include <cstdint>

namespace tallyvane {

namespace {

void appendByteEscape(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0xF];
}

// Writes exactly four digits, so it fits only code points up to 0xFFFF; the highest one
// isHiddenControl picks is 0x2069.
void appendCodePointEscape(std::string& out, std::uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(cp >> shift) & 0xF];
}

}  // namespace

std::string_view trimBlanks(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  // Empty or all blanks: without this return, npos would reach substr, which throws.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

std::string compactDuration(std::chrono::seconds d) {
  const std::int64_t s = d.count();
  std::string text;
  // Zero parts are dropped: 3605 s gives "1h5s", while 0 s still gives "0s" through the last test.
  if (s >= 3600) text += std::to_string(s / 3600) + "h";
  if (s % 3600 >= 60) text += std::to_string(s % 3600 / 60) + "m";
  if (s % 60 != 0 || s == 0) text += std::to_string(s % 60) + "s";
  return text;
}

std::string spacedDuration(std::chrono::milliseconds d) {
  const auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

namespace {

/// Code points that are printable but act on the layout of what is around them: C1 controls,
/// bidirectional embeddings, overrides, isolates and marks, and the line and paragraph
/// separators.
bool isHiddenControl(std::uint32_t cp) noexcept {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

/// Length of the valid UTF-8 sequence at `s[i]` (2 to 4) with its code point, or 0 when the bytes
/// there are not one.
std::size_t utf8Sequence(std::string_view s, std::size_t i, std::uint32_t& cp) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  std::uint32_t min = 0;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and 0xF5 upwards would exceed
  // 0x10FFFF, so they fall through to 0 along with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before the loop reads past it.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 80 AE goes 0x2, 0x80, 0x202E.
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 AF decodes to 0x2F, below
  // 0x800. Surrogates are not valid in UTF-8 either.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::string escape(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      switch (c) {
        case '\n': out += keepLines ? "\n" : "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\v"; break;
        default: appendByteEscape(out, c); break;
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = utf8Sequence(text, i, cp);
    if (len == 0) {
      // Only one byte is consumed, so decoding restarts at the next one: E2 followed by "A" gives
      // "\xe2A", and the letter survives.
      appendByteEscape(out, c);
      ++i;
    } else if (isHiddenControl(cp)) {
      appendCodePointEscape(out, cp);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

std::string escapeControls(std::string_view text) { return escape(text, false); }

std::string escapeControlsKeepLines(std::string_view text) { return escape(text, true); }

std::string jsonErrorWithoutExcerpt(std::string_view what) {
  // nlohmann writes "...: <what went wrong>; last read: '<excerpt>'" and, when it knows, then
  // "; expected <token>". Only the token names that can follow are kept after the excerpt.
  constexpr std::string_view marker = "; last read: '";
  const auto at = what.find(marker);
  if (at == std::string_view::npos) return escapeControls(what);
  std::string out(what.substr(0, at));
  static constexpr std::array<std::string_view, 16> tokens = {"<uninitialized>",
                                                              "true literal",
                                                              "false literal",
                                                              "null literal",
                                                              "string literal",
                                                              "number literal",
                                                              "'['",
                                                              "'{'",
                                                              "']'",
                                                              "'}'",
                                                              "':'",
                                                              "','",
                                                              "<parse error>",
                                                              "end of input",
                                                              "'[', '{', or a literal",
                                                              "unknown token"};
  constexpr std::string_view expected = "'; expected ";
  const std::string_view rest = what.substr(at + marker.size());
  // The excerpt may contain this phrase itself, so the last occurrence is taken. What follows must
  // equal a known token in full; otherwise it could be input, and it is dropped.
  if (const auto e = rest.rfind(expected); e != std::string_view::npos) {
    const std::string_view token = rest.substr(e + expected.size());
    for (std::string_view known : tokens) {
      if (token == known) {
        out.append("; expected ").append(token);
        break;
      }
    }
  }
  return escapeControls(out);
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  // The fixed A-Z range keeps the result independent of the locale and leaves UTF-8 bytes
  // untouched.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tallyvane
