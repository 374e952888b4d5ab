// Calls typed by a person: signatures and argument words, read strictly.
#include "eth/abi/signature.hpp"

#include <algorithm>

#include "base/decimal.hpp"
#include "base/text.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"

namespace tallyvane::eth {

namespace {

// Deeper nesting than any real contract uses; also bounds the recursion on crafted text.
constexpr unsigned kMaxDepth = 32;
// The longest integer word read: 2^256 has 78 decimal digits, and leading zeros of a hexadecimal
// word are allowed.
constexpr std::size_t kMaxIntegerDigits = 80;

/// A word as it is shown in a refusal: quoted, controls escaped, a long one cut.
std::string quoted(std::string_view word) {
  // The cut is made on the raw word before escaping, so a multi-byte escape is never split, and
  // the shown text can be longer than 72 characters when escapes expand.
  constexpr std::size_t kShown = 72;
  std::string shown = escapeControls(word.substr(0, kShown));
  if (word.size() > kShown) shown += "...";
  return "\"" + shown + "\"";
}

bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool isIdentifierChar(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

/// Splits `s` at the commas outside brackets and, when `quotes`, outside double quotes. An empty
/// (or blank) `s` has no parts.
Result<std::vector<std::string_view>> splitTopLevel(std::string_view s, bool quotes) {
  std::vector<std::string_view> parts;
  // Tells "no parts" from "one empty part": "" gives none, while "," gives two empty ones for the
  // caller to refuse.
  if (trimBlanks(s).empty()) return parts;
  std::string open;
  bool inQuote = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Within quotes commas and brackets are plain text; the next double quote ends it, as there is
    // no escape character.
    if (inQuote) {
      if (c == '"') inQuote = false;
      continue;
    }
    if (quotes && c == '"') {
      inQuote = true;
    } else if (c == '[' || c == '(') {
      open.push_back(c);
    } else if (c == ']' || c == ')') {
      // A stack rather than a counter, so that "([)]" is refused: at ")" the last one opened is
      // "[".
      if (open.empty() || open.back() != (c == ']' ? '[' : '(')) return fail("the brackets do not match: " + quoted(s));
      open.pop_back();
    } else if (c == ',' && open.empty()) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (inQuote) return fail("a double quote is not closed: " + quoted(s));
  if (!open.empty()) return fail("the brackets do not match: " + quoted(s));
  // The last part has no comma after it. It is added even when empty, so "bool," yields "bool" and
  // "", and the stray comma is noticed later.
  parts.push_back(s.substr(start));
  return parts;
}

// Reads one type, calling itself for the components of a tuple. `depth` counts tuple levels only,
// starting at 0 from parseCallSignature; array suffixes do not add to it.
Result<AbiType> parseTypeText(std::string_view text, unsigned depth) {
  const std::string_view t = trimBlanks(text);
  if (t.empty()) return fail(std::string("a type is missing (two commas in a row, or one at an end)"));
  if (depth > kMaxDepth) return fail(std::string("the types are nested too deeply"));
  if (t.front() != '(') {
    auto type = AbiType::parse(t);
    if (!type) {
      if (t.starts_with("tuple")) return fail("write the tuple " + quoted(t) + " as its types in parentheses");
      return fail(quoted(t) + " is not an ABI type");
    }
    return type;
  }
  // A tuple: its components up to the matching parenthesis, then array suffixes.
  int level = 0;
  // For "(uint8,(bool,bytes))[2]" the level runs 1, 2, 1, 0, so `close` is 19, the outer
  // parenthesis: the components are "uint8,(bool,bytes)" and the suffix is "[2]".
  std::size_t close = std::string_view::npos;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '(') ++level;
    if (t[i] == ')' && --level == 0) {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos) return fail("a parenthesis is not closed: " + quoted(t));
  // Starting at 1 with length close - 1 leaves out both outer parentheses. Quotes mean nothing in
  // a type, so they are not treated specially.
  auto parts = splitTopLevel(t.substr(1, close - 1), false);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return fail(std::string("an empty tuple \"()\" is no type"));
  std::vector<AbiType> components;
  for (std::string_view part : *parts) {
    auto c = parseTypeText(part, depth + 1);
    if (!c) return c;
    components.push_back(std::move(*c));
  }
  // The suffix goes on as written, giving a name such as "tuple[2]". It is not checked here: text
  // that makes no valid suffix has to be refused by makeTuple.
  auto tuple = AbiType::makeTuple("tuple" + std::string(t.substr(close + 1)), std::move(components));
  if (!tuple) return fail(quoted(t) + " is not an ABI type");
  return tuple;
}

// ---- argument words ---------------------------------------------------------------------------

Result<AbiValue> readWord(const AbiType& type, std::string_view word, unsigned depth);

// Words the range for a refusal: uint8 gives "0 to 2^8-1", int8 gives "-2^7 to 2^7-1". Meant for
// the two integer kinds, since whatever is not Uint is worded as signed.
std::string largestOf(const AbiType& type) {
  if (type.kind == AbiType::Kind::Uint) return "0 to 2^" + std::to_string(type.size) + "-1";
  return "-2^" + std::to_string(type.size - 1) + " to 2^" + std::to_string(type.size - 1) + "-1";
}

// Takes off the sign, then the base prefix, checks the digits, and only then converts and compares
// with the range of the type. The checks run in this order so that each refusal can name its own
// cause.
Result<AbiValue> readInteger(const AbiType& type, std::string_view w) {
  const bool isUint = type.kind == AbiType::Kind::Uint;
  const std::string name = type.canonical();
  std::string_view t = w;
  if (t.starts_with('+')) return fail(quoted(w) + " has a plus sign: write the number without it");
  const bool negative = t.starts_with('-');
  if (negative) {
    if (isUint) return fail(quoted(w) + " is negative, and " + name + " takes no sign");
    t.remove_prefix(1);
  }
  // Looked for after the sign is gone, so "-0x10" is read as minus 16.
  const bool hex = t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  const std::string_view digits = hex ? t.substr(2) : t;
  // The test for empty digits refuses "", "-" and "0x", which all_of alone would accept.
  const bool valid = !digits.empty() && std::all_of(digits.begin(), digits.end(), [&](char c) {
    return hex ? isHexDigit(c) : (c >= '0' && c <= '9');
  });
  if (!valid) return fail(quoted(w) + " is not a whole number in decimal, or in hexadecimal after 0x");
  if (!hex && digits.size() > 1 && digits[0] == '0') {
    // For "007" the first other digit is at 2, so "7" is suggested. For "000" there is none and
    // find_first_not_of returns npos; the minimum with size - 1 then keeps the last "0".
    return fail(quoted(w) + " has a leading zero, which some tools read as octal: write " +
                std::string(negative ? "-" : "") +
                std::string(digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1))) +
                " for the decimal number, or 0x" + std::string(digits) + " for a hexadecimal one");
  }
  // Checked before the conversion, so the work on a very long word stays bounded. No decimal in
  // range is lost, as leading zeros are already refused and 2^256 has 78 digits.
  if (digits.size() > kMaxIntegerDigits) return fail(quoted(w) + " is out of range for " + name);
  BigInt v;
  if (hex) {
    v = BigInt("0x" + std::string(digits));
  } else {
    auto d = ParseDecimal(digits, kMaxIntegerDigits);
    if (!d) return fail(quoted(w) + " is not a whole number");
    v = std::move(*d);
  }
  if (negative) v = -v;
  // The first value too large: 256 for uint8, 128 for int8. The signed range reaches one further
  // down, so -128 passes and 128 does not. BigInt holds 2^256 without wrapping, which a 256-bit
  // type could not.
  const BigInt limit = BigInt(1) << (isUint ? type.size : type.size - 1);
  if (v >= limit || (!isUint && v < -limit)) {
    std::string why = quoted(w) + " is out of range for " + name + " (" + largestOf(type) + ")";
    if (hex && !isUint) why += "; a hexadecimal word is read as a magnitude, so write a negative number with -";
    return fail(why);
  }
  return AbiValue(std::move(v));
}

Result<AbiValue> readBytes(const AbiType& type, std::string_view w) {
  if (w.size() < 2 || w[0] != '0' || (w[1] != 'x' && w[1] != 'X'))
    return fail(quoted(w) + " is not bytes: write 0x and two hexadecimal digits a byte");
  const std::string_view digits = w.substr(2);
  // fromHex refuses stray characters and odd lengths as well; testing them here first gives each
  // its own message.
  if (!std::all_of(digits.begin(), digits.end(), isHexDigit))
    return fail(quoted(w) + " has a character that is not a hexadecimal digit");
  if (digits.size() % 2 != 0) return fail(quoted(w) + " has an odd number of hexadecimal digits: not whole bytes");
  auto b = fromHex(w);
  if (!b) return fail(quoted(w) + " is not bytes");
  // A fixed size must match exactly, with no padding: "0x0102" for bytes4 is refused as 2 bytes.
  // `bytes` takes any length, including none.
  if (type.kind == AbiType::Kind::FixedBytes && b->size() != type.size) {
    return fail(quoted(w) + " is " + std::to_string(b->size()) + (b->size() == 1 ? " byte" : " bytes") + "; " +
                type.canonical() + " takes exactly " + std::to_string(type.size));
  }
  return AbiValue(std::move(*b));
}

// Reads arrays and tuples alike: strips the outer brackets, splits, and hands each part back to
// readWord, which returns here for nested lists.
Result<AbiValue> readList(const AbiType& type, std::string_view word, unsigned depth) {
  using K = AbiType::Kind;
  const bool tuple = type.kind == K::Tuple;
  const std::string_view w = trimBlanks(word);
  const char first = tuple ? '(' : '[';
  const char last = tuple ? ')' : ']';
  if (w.size() < 2 || w.front() != first || w.back() != last) {
    return fail(quoted(word) + " is not " + (tuple ? "a tuple: write (a,b,...)" : "an array: write [a,b,...]") +
                " for " + type.canonical());
  }
  // Quotes count here, so ["a,b","c"] has two elements and not three.
  auto parts = splitTopLevel(w.substr(1, w.size() - 2), true);
  if (!parts) return std::unexpected(parts.error());
  const std::size_t want = tuple ? type.components.size() : type.size;
  // A slice takes any number of elements. For tuples this check also keeps `components[i]` below
  // in range.
  if ((tuple || type.kind == K::Array) && parts->size() != want) {
    return fail(quoted(word) + " has " + std::to_string(parts->size()) + " element" + (parts->size() == 1 ? "" : "s") +
                "; " + type.canonical() + " takes exactly " + std::to_string(want));
  }
  AbiList items;
  items.reserve(parts->size());
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const AbiType& et = tuple ? type.components[i] : *type.elem;
    auto v = readWord(et, (*parts)[i], depth + 1);
    if (!v) {
      // Each level puts its place in front of the inner reason, so "[[1,2],[3,300]]" for
      // uint8[2][] reports element 2, then element 2 within it, then why 300 is refused.
      return fail((tuple ? "component " : "element ") + std::to_string(i + 1) + " (" + et.canonical() +
                  "): " + v.error().message());
    }
    items.push_back(std::move(*v));
  }
  return AbiValue(std::move(items));
}

Result<AbiValue> readWord(const AbiType& type, std::string_view word, unsigned depth) {
  using K = AbiType::Kind;
  // Array levels count here as well as tuple levels, so this bounds the recursion between readWord
  // and readList for types with many array suffixes too.
  if (depth > kMaxDepth) return fail(std::string("the value is nested too deeply"));
  const bool nested = depth > 0;
  // Inside brackets blanks around an element are layout; a top-level word is taken as typed.
  const std::string_view w = nested ? trimBlanks(word) : word;
  // Only strings need this test, as the readers of the other kinds refuse an empty word
  // themselves. At the top level an empty word is a valid empty string.
  if (nested && w.empty() && type.kind == K::String)
    return fail(std::string("an element is empty: write \"\" for an empty string"));
  switch (type.kind) {
    case K::Address: {
      if (!isHexAddress(w)) {
        // isHexAddress refuses both malformed text and a wrong checksum; asking again separates a
        // likely typo from text that is no address.
        if (hasWrongChecksum(w))
          return fail(quoted(w) + " is in mixed case that is not its EIP-55 checksum: a typo? Check the address");
        return fail(quoted(w) + " is not an address (0x and 40 hexadecimal digits)");
      }
      auto a = parseAddress(w);
      if (!a) return std::unexpected(a.error());
      return AbiValue(*a);
    }
    case K::Bool:
      if (w == "true") return AbiValue(true);
      if (w == "false") return AbiValue(false);
      return fail(quoted(w) + " is not a bool: write true or false");
    case K::Uint:
    case K::Int: return readInteger(type, w);
    case K::FixedBytes:
    case K::Bytes: return readBytes(type, w);
    case K::String: {
      // The size test keeps a lone quote from serving as both ends. Blanks inside the quotes are
      // kept. At the top level quotes are part of the string.
      if (nested && w.size() >= 2 && w.front() == '"' && w.back() == '"')
        return AbiValue(std::string(w.substr(1, w.size() - 2)));
      if (nested && w.find('"') != std::string_view::npos)
        return fail(quoted(w) + " holds a double quote: a string inside brackets cannot");
      return AbiValue(std::string(w));
    }
    case K::Slice:
    case K::Array:
    // Gets the untrimmed word, and readList trims it, so " [1,2] " is accepted even at the top
    // level, where " 5" for a number is not.
    case K::Tuple: return readList(type, word, depth);
  }
  return fail(std::string("unknown type"));
}

}  // namespace

std::string CallSignature::canonical() const {
  std::string s = name + "(";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i != 0) s += ',';
    s += inputs[i].canonical();
  }
  return s + ")";
}

Selector CallSignature::selector() const {
  // Hashes the canonical text, not the typed one: "f(uint)" and "f(uint256)" must give the same
  // selector. For "transfer(address,uint256)" it is a9059cbb.
  const Hash32 h = keccak256(std::string_view(canonical()));
  return {h[0], h[1], h[2], h[3]};
}

Result<CallSignature> parseCallSignature(std::string_view text) {
  const std::string_view t = trimBlanks(text);
  std::size_t n = 0;
  while (n < t.size() && isIdentifierChar(t[n])) ++n;
  // The scan above also accepts digits, so the first character is tested on its own: "2f(bool)" is
  // refused. With n == 0 the test stops before t[0], which may not exist.
  if (n == 0 || !isIdentifierStart(t[0])) {
    return fail("the signature " + quoted(text) +
                " does not start with a function name (letters, digits, _ and $, not starting with a digit)");
  }
  // Also refuses "function f(bool)" and "f (bool)", where a blank follows the first word.
  if (n == t.size() || t[n] != '(')
    return fail("the signature " + quoted(text) + " needs its argument types in parentheses after the name");
  // The parenthesis that closes the argument types must end the signature.
  int level = 0;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = n; i < t.size() && close == std::string_view::npos; ++i) {
    if (t[i] == '(') ++level;
    if (t[i] == ')' && --level == 0) close = i;
  }
  if (close == std::string_view::npos) return fail("the signature " + quoted(text) + ": a parenthesis is not closed");
  // In "f(uint8)(bool)" the level is back at 0 at index 7 of 14 characters, so the rest is
  // refused.
  if (close + 1 != t.size()) {
    return fail("the signature " + quoted(text) +
                " must end with the closing parenthesis of its argument types (no return types or names after it)");
  }
  // For "f(uint8)" n is 1 and close is 7, which leaves the 5 characters "uint8". For "f()" the
  // length is 0 and the signature has no inputs.
  const std::string_view inner = t.substr(n + 1, close - n - 1);
  auto parts = splitTopLevel(inner, false);
  if (!parts) return fail("the signature " + quoted(text) + ": " + parts.error().message());
  CallSignature sig;
  sig.name = std::string(t.substr(0, n));
  for (std::string_view part : *parts) {
    auto type = parseTypeText(part, 0);
    if (!type) return fail("the signature " + quoted(text) + ": " + type.error().message());
    sig.inputs.push_back(std::move(*type));
  }
  return sig;
}

Result<AbiValue> parseCallArgument(const AbiType& type, std::string_view word) {
  // Refusals come back as results; a standard exception thrown on the way, such as a failed
  // allocation, is turned into one too, so callers have a single error path.
  try {
    return readWord(type, word, 0);
  } catch (const std::exception& e) {
    return fail(std::string("abi: ") + e.what());
  }
}

Result<Bytes> encodeCallWords(const CallSignature& signature, std::span<const std::string> words) {
  const std::size_t want = signature.inputs.size();
  // Must come first: the loop below indexes `words` by the number of inputs.
  if (words.size() != want) {
    return fail(signature.canonical() + " takes " + std::to_string(want) + (want == 1 ? " argument" : " arguments") +
                ", and " + std::to_string(words.size()) + (words.size() == 1 ? " is" : " are") + " given");
  }
  AbiList values;
  values.reserve(want);
  for (std::size_t i = 0; i < want; ++i) {
    auto v = parseCallArgument(signature.inputs[i], words[i]);
    if (!v) {
      return fail("argument " + std::to_string(i + 1) + " (" + signature.inputs[i].canonical() +
                  "): " + v.error().message());
    }
    values.push_back(std::move(*v));
  }
  auto encoded = abiEncode(signature.inputs, std::move(values));
  if (!encoded) return std::unexpected(encoded.error());
  // The selector takes the first four bytes of the call data, and the encoded arguments follow it
  // directly.
  const Selector sel = signature.selector();
  Bytes out(sel.begin(), sel.end());
  out.insert(out.end(), encoded->begin(), encoded->end());
  return out;
}

}  // namespace tallyvane::eth
