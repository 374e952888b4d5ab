// ABI types, values, and the encoding and decoding of value tuples.
#include <algorithm>
#include <iterator>
#include <span>

#include "base/decimal.hpp"
#include "base/text.hpp"
#include "eth/abi/abi.hpp"
#include "eth/hex.hpp"

namespace tallyvane::eth {

namespace {

// Builds types from their names, turns values into 32-byte words and back, and reads values from
// text. `encodeValue` is the one place that decides whether a value fits its type, so elementary
// topics and parsed text go through it as well. `Decoder` reads bytes under a budget of words, and
// `abiDecodeExact` goes further by comparing the input with what the encoder would write. Depth
// and static size are limited when a type is built from its name, and the recursive code and size
// sums rely on those limits.
constexpr std::size_t kWord = 32;
// Deepest nesting of array and tuple types we accept; real contracts stay far below it.
constexpr unsigned kMaxTypeDepth = 32;
// Largest static encoding of one type (a fixed array of fixed arrays can grow quickly).
constexpr std::size_t kMaxStaticSize = std::size_t{1} << 24;

std::string decimal(std::size_t n) { return std::to_string(n); }

// The modulus of a 256-bit word: added to a negative integer on encoding and subtracted again on
// decoding. It is built once, on first use.
const BigInt& two256() {
  static const BigInt v = BigInt(1) << 256;
  return v;
}

// Appends `v` (0 <= v < 2^256) as one big-endian word.
void appendWord(Bytes& out, const BigInt& v) {
  // `export_bits` writes the magnitude, most significant byte first, and drops the sign, so a
  // negative value has to be brought into range by adding 2^256 before it comes here.
  Bytes raw;
  boost::multiprecision::export_bits(v, std::back_inserter(raw), 8);
  // export_bits writes at least one byte; strip leading zeros beyond the word.
  std::size_t skip = 0;
  while (raw.size() - skip > kWord && raw[skip] == 0) ++skip;
  std::size_t len = raw.size() - skip;
  // The range required of `v` keeps `len` at 32 or less, so the subtraction cannot wrap. For 256
  // the bytes are 01 00, and 30 zeros go in front.
  out.insert(out.end(), kWord - len, 0);
  out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(skip), raw.end());
}

// Writes a length or an offset as a word: 24 zero bytes, then the number as 8 bytes, highest
// first. 64 gives a word that ends in 40 hex.
void appendSize(Bytes& out, std::size_t n) {
  out.insert(out.end(), kWord - 8, 0);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>((n >> shift) & 0xff));
}

// Fills up on the right to a whole word: 5 bytes get 27 zeros, while 32 bytes or none get nothing.
// An empty `bytes` value is therefore its length word alone.
void appendPadded(Bytes& out, ByteView data) {
  out.insert(out.end(), data.begin(), data.end());
  std::size_t rem = data.size() % kWord;
  if (rem != 0) out.insert(out.end(), kWord - rem, 0);
}

// Reads the word as unsigned. A negative intN comes out too large by 2^256, which the caller has
// to take off.
BigInt wordToBig(ByteView word) {
  BigInt v;
  boost::multiprecision::import_bits(v, word.begin(), word.end(), 8);
  return v;
}

std::unexpected<Error> typeError(const AbiValue& value, const AbiType& type) {
  return fail("abi: cannot use " + value.kindName() + " as type " + type.canonical() + " as argument");
}

// These are the kinds whose encoding is exactly one word. `abiTopic` copies that encoding into a
// 32-byte hash, so a kind with a longer one must not be added here.
bool isElementary(AbiType::Kind k) {
  using K = AbiType::Kind;
  return k == K::Address || k == K::Bool || k == K::Uint || k == K::Int || k == K::FixedBytes;
}

// ---------------------------------------------------------------------------------------------
// Type names

Result<unsigned> parseSizeSuffix(std::string_view digits) {
  // Six digits at most keep the number below 1,000,000, so the sum cannot overflow and fixed array
  // lengths are bounded too. A leading zero is refused ("uint08"), which leaves one spelling per
  // size; a plain "0" passes and is turned down by the callers.
  if (digits.empty() || digits.size() > 6 || (digits.size() > 1 && digits[0] == '0') ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail("bad size");
  unsigned n = 0;
  for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

Result<AbiType> parseBase(std::string_view name) {
  using K = AbiType::Kind;
  AbiType t;
  auto bad = [&] { return fail("abi: unsupported type \"" + std::string(name) + "\""); };
  // The bare names are compared before the prefixes are tried; otherwise "uint" or "bytes" would
  // reach the size parser with no digits and be refused.
  if (name == "address")
    t.kind = K::Address, t.size = 160;
  else if (name == "bool")
    t.kind = K::Bool, t.size = 8;
  else if (name == "string")
    t.kind = K::String, t.size = 0;
  else if (name == "bytes")
    t.kind = K::Bytes, t.size = 0;
  else if (name == "uint")
    t.kind = K::Uint, t.size = 256;
  else if (name == "int")
    t.kind = K::Int, t.size = 256;
  else if (name == "byte")
    t.kind = K::FixedBytes, t.size = 1;
  else if (name.starts_with("uint") || name.starts_with("int")) {
    bool isUint = name.starts_with("uint");
    auto n = parseSizeSuffix(name.substr(isUint ? 4 : 3));
    // uint24 passes; uint12 is no whole number of bytes and uint264 is wider than a word.
    if (!n || *n == 0 || *n > 256 || *n % 8 != 0) return bad();
    t.kind = isUint ? K::Uint : K::Int;
    t.size = *n;
  } else if (name.starts_with("bytes")) {
    auto n = parseSizeSuffix(name.substr(5));
    if (!n || *n == 0 || *n > 32) return bad();
    t.kind = K::FixedBytes;
    t.size = *n;
  } else {
    return bad();
  }
  return t;
}

}  // namespace

namespace {

// Applies array suffixes ("[2][]": everything from the first '[') to `base`.
Result<AbiType> applyArraySuffixes(AbiType base, std::string_view suffixes, std::string_view fullName, unsigned depth) {
  auto bad = [&] { return fail("abi: unsupported type \"" + std::string(fullName) + "\""); };
  AbiType cur = std::move(base);
  // Each suffix wraps the type built so far, so the last one is the outermost: "uint8[2][]" is a
  // slice whose elements are uint8[2].
  while (!suffixes.empty()) {
    if (suffixes[0] != '[') return bad();
    auto close = suffixes.find(']');
    if (close == std::string_view::npos) return bad();
    std::string_view inner = suffixes.substr(1, close - 1);
    suffixes.remove_prefix(close + 1);
    // Counted before the level is built. The functions that walk a type call themselves once per
    // level, so this limit also bounds their stack.
    if (++depth > kMaxTypeDepth) return fail("abi: type nested too deeply: \"" + std::string(fullName) + "\"");
    AbiType arr;
    arr.elem = std::make_shared<const AbiType>(std::move(cur));
    if (inner.empty()) {
      arr.kind = AbiType::Kind::Slice;
      arr.size = 0;
    } else {
      auto n = parseSizeSuffix(inner);
      if (!n || *n == 0) return bad();
      arr.kind = AbiType::Kind::Array;
      arr.size = *n;
      // Dividing the limit avoids a product that could overflow. For "uint256[1000][1000]" the
      // inner array takes 32000 bytes, more than 16777216 / 1000 = 16777, so the type is refused.
      // Dynamic elements are left out because such an array takes one word in the head.
      if (!arr.elem->isDynamic() && arr.elem->headSize() > kMaxStaticSize / *n) return bad();
    }
    cur = std::move(arr);
  }
  return cur;
}

// An elementary type counts as 1 and each array or tuple around it adds 1, so (uint256,bytes[])
// has depth 3.
unsigned typeDepth(const AbiType& t) {
  if (t.elem) return 1 + typeDepth(*t.elem);
  unsigned d = 0;
  for (const auto& c : t.components) d = std::max(d, typeDepth(c));
  return 1 + d;
}

}  // namespace

Result<AbiType> AbiType::makeTuple(std::string_view name, std::vector<AbiType> components,
                                   std::vector<std::string> names) {
  auto bracket = name.find('[');
  if (name.substr(0, bracket) != "tuple") return fail("abi: unsupported type \"" + std::string(name) + "\"");
  // An empty tuple would have a head size of 0, and decoding a slice of such tuples divides by
  // that size.
  if (components.empty()) return fail("abi: empty tuple type");
  // Missing names become empty and surplus ones are dropped, so both vectors can be indexed alike.
  names.resize(components.size());
  AbiType t;
  t.kind = Kind::Tuple;
  t.size = 0;
  t.components = std::move(components);
  t.componentNames = std::move(names);
  unsigned depth = typeDepth(t);
  if (depth > kMaxTypeDepth) return fail("abi: type nested too deeply: \"" + std::string(name) + "\"");
  // Each component is compared with the room that is left, so `total` stays within the limit and
  // the sum cannot overflow. A dynamic tuple takes one offset word, so its parts are not added up.
  if (!t.isDynamic()) {
    std::size_t total = 0;
    for (const auto& c : t.components) {
      if (c.headSize() > kMaxStaticSize - total) return fail("abi: type too large: \"" + std::string(name) + "\"");
      total += c.headSize();
    }
  }
  if (bracket == std::string_view::npos) return t;
  // The depth of the tuple is passed on, so its own nesting and the array suffixes count against
  // one limit.
  return applyArraySuffixes(std::move(t), name.substr(bracket), name, depth);
}

Result<AbiType> AbiType::parse(std::string_view name) {
  auto bracket = name.find('[');
  std::string_view baseName = name.substr(0, bracket);
  // Tuples are caught before `parseBase`, so the error can say that components are needed instead
  // of calling the type unknown.
  if (baseName.starts_with("tuple") || baseName.starts_with("("))
    return fail("abi: tuple type \"" + std::string(name) + "\" needs its components");
  auto base = parseBase(baseName);
  if (!base) return base;
  if (bracket == std::string_view::npos) return base;
  return applyArraySuffixes(std::move(*base), name.substr(bracket), name, 0);
}

// Type equality compares this text, and event and function signatures are made of it, so a change
// here changes both. Component names do not appear, and aliases were resolved on parsing: "uint"
// comes out as "uint256".
std::string AbiType::canonical() const {
  switch (kind) {
    case Kind::Address: return "address";
    case Kind::Bool: return "bool";
    case Kind::Uint: return "uint" + std::to_string(size);
    case Kind::Int: return "int" + std::to_string(size);
    case Kind::FixedBytes: return "bytes" + std::to_string(size);
    case Kind::Bytes: return "bytes";
    case Kind::String: return "string";
    case Kind::Slice: return elem->canonical() + "[]";
    case Kind::Array: return elem->canonical() + "[" + std::to_string(size) + "]";
    case Kind::Tuple: {
      std::string s = "(";
      for (std::size_t i = 0; i < components.size(); ++i) {
        if (i != 0) s += ',';
        s += components[i].canonical();
      }
      return s + ")";
    }
  }
  return "?";
}

bool AbiType::isDynamic() const {
  switch (kind) {
    case Kind::Bytes:
    case Kind::String:
    case Kind::Slice: return true;
    case Kind::Array: return elem->isDynamic();
    case Kind::Tuple:
      return std::any_of(components.begin(), components.end(), [](const AbiType& c) { return c.isDynamic(); });
    default: return false;
  }
}

std::size_t AbiType::headSize() const {
  // Must come before the kinds are looked at: (uint256,bytes) takes one offset word in the
  // sequence around it, not 64 bytes. Static types add up instead: (uint256,uint8[3]) takes 32 + 3
  // * 32 = 128.
  if (isDynamic()) return kWord;
  if (kind == Kind::Array) return size * elem->headSize();
  if (kind == Kind::Tuple) {
    std::size_t total = 0;
    for (const auto& c : components) total += c.headSize();
    return total;
  }
  return kWord;
}

// ---------------------------------------------------------------------------------------------
// Values

std::string AbiValue::kindName() const {
  // The numbers follow the order of the alternatives in `AbiValue::Variant`; reordering those
  // without this switch would give wrong names.
  switch (value.index()) {
    case 0: return "address";
    case 1: return "bool";
    case 2: return "integer";
    case 3: return "bytes";
    case 4: return "string";
    default: return "list";
  }
}

std::optional<U256> AbiValue::u256() const {
  const BigInt* i = integer();
  // The range is tested first, so the conversion does not meet a value that needs a sign or more
  // than 256 bits.
  if (i == nullptr || *i < 0 || *i >= two256()) return std::nullopt;
  return i->convert_to<U256>();
}

std::string AbiValue::toString() const {
  struct Visitor {
    std::string operator()(const Address& a) const { return a.checksum(); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const BigInt& i) const { return i.str(); }
    std::string operator()(const Bytes& b) const { return toHex0x(b); }
    std::string operator()(const std::string& s) const { return s; }
    // Items are separated by a blank and strings are not quoted, so a list holding "a b" and one
    // holding "a" and "b" both show as [a b]. The text is for reading and cannot be parsed back.
    std::string operator()(const AbiList& l) const {
      std::string s = "[";
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (i != 0) s += ' ';
        s += l[i].toString();
      }
      return s + "]";
    }
  };
  return std::visit(Visitor{}, value);
}

// ---------------------------------------------------------------------------------------------
// Encoding

namespace {

// Declared ahead because `encodeSequence` and `encodeValue` call each other, one round for each
// level of the type.
Status encodeValue(Bytes& out, const AbiType& type, const AbiValue& value);

// Encodes `count` values as a tuple whose i-th type is typeAt(i): heads first, then tails.
template <class TypeAt>
Status encodeSequence(Bytes& out, std::size_t count, TypeAt typeAt, const AbiList& values) {
  // Offsets count from the start of this sequence, so the length of the whole head has to be known
  // before the first one is written. `values` must hold at least `count` entries, which the
  // callers ensure.
  std::size_t headLen = 0;
  for (std::size_t i = 0; i < count; ++i) headLen += typeAt(i).headSize();
  Bytes head;
  Bytes tail;
  head.reserve(headLen);
  for (std::size_t i = 0; i < count; ++i) {
    const AbiType& t = typeAt(i);
    if (t.isDynamic()) {
      // Taken before the value is appended, so the offset names the place where it will begin. For
      // two strings of one byte the head is 64 long; the first stands at 64 and, after its length
      // word and one padded word, the second at 128.
      appendSize(head, headLen + tail.size());
      if (auto st = encodeValue(tail, t, values[i]); !st) return st;
    } else {
      if (auto st = encodeValue(head, t, values[i]); !st) return st;
    }
  }
  // The two parts grow side by side and are joined only here. When a value fails, `out` has
  // received nothing from this sequence.
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return {};
}

// Appends the value without its offset word, which the surrounding sequence writes. After an error
// `out` may be partly filled, for example with the length of a slice, so callers discard it.
Status encodeValue(Bytes& out, const AbiType& type, const AbiValue& value) {
  using K = AbiType::Kind;
  switch (type.kind) {
    case K::Address: {
      const Address* a = value.address();
      if (a == nullptr) return typeError(value, type);
      out.insert(out.end(), 12, 0);
      out.insert(out.end(), a->bytes.begin(), a->bytes.end());
      return {};
    }
    case K::Bool: {
      const bool* b = value.boolean();
      if (b == nullptr) return typeError(value, type);
      out.insert(out.end(), kWord - 1, 0);
      out.push_back(*b ? 1 : 0);
      return {};
    }
    case K::Uint: {
      const BigInt* i = value.integer();
      if (i == nullptr) return typeError(value, type);
      if (*i < 0) return fail("abi: negative integer " + i->str() + " for type " + type.canonical());
      // For uint8 the bound is 256, so 255 is the largest value accepted.
      if (*i >= (BigInt(1) << type.size))
        return fail("abi: integer " + i->str() + " overflows type " + type.canonical());
      appendWord(out, *i);
      return {};
    }
    case K::Int: {
      const BigInt* i = value.integer();
      if (i == nullptr) return typeError(value, type);
      // Two's complement reaches one further below zero than above: int8 has the limit 128 and
      // takes -128 to 127.
      BigInt limit = BigInt(1) << (type.size - 1);
      if (*i >= limit || *i < -limit) return fail("abi: integer " + i->str() + " overflows type " + type.canonical());
      // A negative value is stored as its distance below 2^256: -1 becomes 2^256 - 1, a word of 32
      // ff bytes. This extends the sign over the whole word for the narrower types too.
      appendWord(out, *i < 0 ? two256() + *i : *i);
      return {};
    }
    case K::FixedBytes: {
      const Bytes* b = value.bytes();
      if (b == nullptr) return typeError(value, type);
      // A shorter value is refused here because `appendPadded` would fill it with zeros without
      // notice. A bytes4 value stands at the left of its word with 28 zeros behind it.
      if (b->size() != type.size)
        return fail("abi: cannot use " + decimal(b->size()) + " bytes as type " + type.canonical() + " as argument");
      appendPadded(out, *b);
      return {};
    }
    case K::Bytes: {
      const Bytes* b = value.bytes();
      if (b == nullptr) return typeError(value, type);
      appendSize(out, b->size());
      appendPadded(out, *b);
      return {};
    }
    case K::String: {
      const std::string* s = value.string();
      if (s == nullptr) return typeError(value, type);
      // The length counts bytes, not characters: an "é" in UTF-8 counts as 2.
      appendSize(out, s->size());
      appendPadded(out, ByteView(reinterpret_cast<const std::uint8_t*>(s->data()), s->size()));
      return {};
    }
    case K::Slice: {
      const AbiList* l = value.list();
      if (l == nullptr) return typeError(value, type);
      // The elements form a sequence of their own behind this word, so the offsets of dynamic
      // elements count from after the length.
      appendSize(out, l->size());
      return encodeSequence(out, l->size(), [&](std::size_t) -> const AbiType& { return *type.elem; }, *l);
    }
    case K::Array: {
      const AbiList* l = value.list();
      if (l == nullptr) return typeError(value, type);
      // A fixed array has no length in its encoding, so a list of another size would shift what a
      // reader takes for the values behind it.
      if (l->size() != type.size)
        return fail("abi: cannot use list of " + decimal(l->size()) + " as type " + type.canonical() + " as argument");
      return encodeSequence(out, l->size(), [&](std::size_t) -> const AbiType& { return *type.elem; }, *l);
    }
    case K::Tuple: {
      const AbiList* l = value.list();
      if (l == nullptr) return typeError(value, type);
      if (l->size() != type.components.size())
        return fail("abi: cannot use list of " + decimal(l->size()) + " as type " + type.canonical() + " as argument");
      return encodeSequence(out, l->size(), [&](std::size_t i) -> const AbiType& { return type.components[i]; }, *l);
    }
  }
  return fail("abi: unknown type");
}

}  // namespace

// By value on purpose: a braced list holding one list must stay one argument (see the header).
Result<Bytes> abiEncode(const std::vector<AbiType>& types,
                        AbiList values) {  // NOLINT(performance-unnecessary-value-param)
  // `encodeSequence` indexes the values by the number of types, so the two counts must agree
  // before it runs.
  if (values.size() != types.size())
    return fail("argument count mismatch: " + decimal(values.size()) + " for " + decimal(types.size()));
  Bytes out;
  // Exceptions from below, such as a failed allocation, leave as an error result, so callers have
  // one kind of failure to handle.
  try {
    if (auto st = encodeSequence(
            out, types.size(), [&](std::size_t i) -> const AbiType& { return types[i]; }, values);
        !st)
      return std::unexpected(st.error());
  } catch (const std::exception& e) {
    return fail(std::string("abi: ") + e.what());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Decoding

namespace {

class Decoder {
public:
  // One unit for each whole word of input and one more: 100 bytes give 3 + 1 = 4.
  explicit Decoder(ByteView all) : budget_(all.size() / kWord + 1) {}

  // Decodes `count` values laid out as a tuple at the start of `region`; offsets of dynamic
  // values count from the start of `region`.
  template <class TypeAt>
  Status sequence(ByteView region, std::size_t count, TypeAt typeAt, AbiList& out) {
    // For a slice the count was already checked against the bytes present, so a huge length word
    // cannot by itself cause a huge reservation.
    out.reserve(count);
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const AbiType& t = typeAt(i);
      std::size_t hs = t.headSize();
      // The first comparison makes the subtraction in the second valid. Writing it as a sum of
      // `pos` and `hs` would need its own check for overflow.
      if (hs > region.size() || pos > region.size() - hs) return fail("abi: data too short");
      AbiValue v;
      if (t.isDynamic()) {
        auto off = size(region.subspan(pos, kWord));
        if (!off || *off > region.size()) return fail("abi: offset out of range");
        // The value gets the rest of the region, since its end is known only after its lengths are
        // read. Overlapping or unordered offsets are accepted here; the budget limits how often
        // data can be read again, and `abiDecodeExact` is the one that insists on the order.
        if (auto st = dynamicValue(t, region.subspan(*off), v); !st) return st;
      } else {
        if (auto st = staticValue(t, region.subspan(pos, hs), v); !st) return st;
      }
      out.push_back(std::move(v));
      pos += hs;
    }
    return {};
  }

  Status staticValue(const AbiType& t, ByteView w, AbiValue& v) {
    using K = AbiType::Kind;
    // Arrays and tuples are not charged themselves; their elements are, when the recursion reaches
    // them.
    if (t.kind == K::Array || t.kind == K::Tuple) return composite(t, w, v);
    if (!charge()) return fail("abi: data too large for its encoding");
    switch (t.kind) {
      case K::Address: {
        if (!allZero(w.first(12))) return fail("abi: non-zero padding in address");
        Address a;
        std::copy(w.begin() + 12, w.end(), a.bytes.begin());
        v = AbiValue(a);
        return {};
      }
      case K::Bool: {
        if (!allZero(w.first(kWord - 1)) || w[kWord - 1] > 1) return fail("abi: invalid bool value");
        v = AbiValue(w[kWord - 1] == 1);
        return {};
      }
      case K::Uint: {
        // For uint8 the first 31 bytes must be zero. For uint256 there is no padding, and every
        // word is in range.
        std::size_t padBytes = kWord - t.size / 8;
        if (!allZero(w.first(padBytes))) return fail("abi: integer out of range for " + t.canonical());
        v = AbiValue(wordToBig(w));
        return {};
      }
      case K::Int: {
        std::size_t padBytes = kWord - t.size / 8;
        // The sign is the top bit of the first byte that belongs to the value, and the padding has
        // to repeat it. For int8, 31 ff bytes and 80 are -128, while 31 zero bytes and 80 would
        // mean 128 and are refused.
        bool negative = (w[padBytes] & 0x80) != 0;
        std::uint8_t fill = negative ? 0xff : 0x00;
        if (!std::all_of(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(padBytes),
                         [&](std::uint8_t b) { return b == fill; }))
          return fail("abi: integer out of range for " + t.canonical());
        BigInt x = wordToBig(w);
        if (negative) x -= two256();
        v = AbiValue(std::move(x));
        return {};
      }
      case K::FixedBytes: {
        // bytesN stands at the left of its word, so the padding to test is behind it.
        if (!allZero(w.subspan(t.size))) return fail("abi: non-zero padding in " + t.canonical());
        v = AbiValue(Bytes(w.begin(), w.begin() + t.size));
        return {};
      }
      default: return fail("abi: unknown static type");
    }
  }

  // `region` starts at the value itself, as the caller has already followed the offset. Offsets
  // inside the value count from there, or from behind the length word in a slice.
  Status dynamicValue(const AbiType& t, ByteView region, AbiValue& v) {
    using K = AbiType::Kind;
    switch (t.kind) {
      case K::Bytes:
      case K::String: {
        if (!charge()) return fail("abi: data too large for its encoding");
        if (region.size() < kWord) return fail("abi: data too short");
        auto len = size(region.first(kWord));
        ByteView rest = region.subspan(kWord);
        if (!len || *len > rest.size()) return fail("abi: length out of range");
        // Rounds up to whole words: 5 becomes 32, 32 stays 32 and 0 stays 0. The padding must be
        // present in the data, so a value that stops after its last real byte is refused next.
        std::size_t padded = (*len + kWord - 1) / kWord * kWord;
        if (padded > rest.size()) return fail("abi: data too short");
        if (!allZero(rest.subspan(*len, padded - *len))) return fail("abi: non-zero padding in " + t.canonical());
        if (t.kind == K::Bytes)
          v = AbiValue(Bytes(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(*len)));
        else
          v = AbiValue(std::string(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(*len)));
        return {};
      }
      case K::Slice: {
        // The length word costs a unit of its own, so even empty slices use up the budget when
        // many offsets point at the same one.
        if (!charge()) return fail("abi: data too large for its encoding");
        if (region.size() < kWord) return fail("abi: data too short");
        auto len = size(region.first(kWord));
        ByteView rest = region.subspan(kWord);
        std::size_t hs = t.elem->headSize();
        // Each element needs `hs` bytes of head, which bounds the length before anything is
        // reserved: 100 bytes left and 32 per element allow 3.
        if (!len || *len > rest.size() / hs) return fail("abi: length out of range");
        AbiList items;
        if (auto st = sequence(rest, *len, [&](std::size_t) -> const AbiType& { return *t.elem; }, items); !st)
          return st;
        v = AbiValue(std::move(items));
        return {};
      }
      case K::Array:
      case K::Tuple: return composite(t, region, v);
      default: return fail("abi: unknown dynamic type");
    }
  }

  // Serves static and dynamic arrays and tuples alike, because `sequence` decides for each element
  // whether to follow an offset. The number of elements comes from the type, not from the data.
  Status composite(const AbiType& t, ByteView region, AbiValue& v) {
    AbiList items;
    Status st = t.kind == AbiType::Kind::Array
                    ? sequence(
                          region, t.size, [&](std::size_t) -> const AbiType& { return *t.elem; }, items)
                    : sequence(
                          region, t.components.size(), [&](std::size_t i) -> const AbiType& { return t.components[i]; },
                          items);
    if (!st) return st;
    v = AbiValue(std::move(items));
    return {};
  }

private:
  // Every elementary value, bytes/string and array length owns at least one word of a valid
  // encoding, so more decoded values than words means offsets point at shared data: refuse it
  // rather than let crafted input multiply the work.
  bool charge() {
    if (budget_ == 0) return false;
    --budget_;
    return true;
  }

  static bool allZero(ByteView b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
  }

  // A word holding a size or offset: must fit well inside memory.
  static std::optional<std::size_t> size(ByteView w) {
    if (!allZero(w.first(kWord - 8))) return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t i = kWord - 8; i < kWord; ++i) n = (n << 8) | w[i];
    // The cap leaves ample room for the callers to round up to whole words and add a length word
    // without overflow.
    if (n > (std::uint64_t{1} << 40)) return std::nullopt;
    return static_cast<std::size_t>(n);
  }

  // Units left for the whole decode. They are not given back when a nested value ends, so this
  // limits the total work and not the depth.
  std::size_t budget_;
};

}  // namespace

Result<AbiList> abiDecode(const std::vector<AbiType>& types, ByteView data) {
  AbiList out;
  try {
    Decoder d(data);
    // The arguments are laid out like a tuple that starts at the first byte, so a selector must
    // have been cut off before.
    if (auto st = d.sequence(data, types.size(), [&](std::size_t i) -> const AbiType& { return types[i]; }, out); !st)
      return std::unexpected(st.error());
  } catch (const std::exception& e) {
    return fail(std::string("abi: ") + e.what());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Decoding exactly: the one standard encoding, nothing else

namespace {

/// "argument 3 \"data\" (bytes)", or without a name "argument 1 (uint256)".
std::string argumentLabel(std::size_t i, const AbiType& type, std::span<const std::string> names) {
  std::string label = "argument " + decimal(i + 1);
  if (i < names.size() && !names[i].empty()) label += " \"" + names[i] + "\"";
  return label + " (" + type.canonical() + ")";
}

// An empty view counts as zero, which lets types without padding, such as uint256 and bytes32,
// pass the checks below.
bool allZeroBytes(ByteView b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

/// A word holding an offset or a length, when it is small enough to be one.
std::optional<std::size_t> sizeWord(ByteView w) {
  // Keeps the same bounds as `Decoder::size`, so both ways of decoding agree on what can be an
  // offset or a length.
  if (!allZeroBytes(w.first(kWord - 8))) return std::nullopt;
  std::uint64_t n = 0;
  for (std::size_t i = kWord - 8; i < kWord; ++i) n = (n << 8) | w[i];
  if (n > (std::uint64_t{1} << 40)) return std::nullopt;
  return static_cast<std::size_t>(n);
}

/// Why the word of a static elementary value is not its standard encoding; empty when it is.
std::string staticWordFault(const AbiType& t, ByteView w) {
  using K = AbiType::Kind;
  // Applies the rules of `Decoder::staticValue`, but returns the reason as words to be put behind
  // the argument's label.
  switch (t.kind) {
    case K::Address: return allZeroBytes(w.first(12)) ? "" : "has non-zero bytes in the padding before the address";
    case K::Bool:
      return allZeroBytes(w.first(kWord - 1)) && w[kWord - 1] <= 1 ? "" : "is neither 0 (false) nor 1 (true)";
    case K::Uint: return allZeroBytes(w.first(kWord - t.size / 8)) ? "" : "does not fit its type";
    case K::Int: {
      const std::size_t pad = kWord - t.size / 8;
      const std::uint8_t fill = (w[pad] & 0x80) != 0 ? 0xff : 0x00;
      return std::all_of(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(pad),
                         [&](std::uint8_t b) { return b == fill; })
                 ? ""
                 : "does not fit its type";
    }
    case K::FixedBytes:
      return allZeroBytes(w.subspan(t.size)) ? "" : "has non-zero bytes in the padding after its " + decimal(t.size);
    default: return "";  // arrays and tuples: checked against their encoding below
  }
}

}  // namespace

Result<AbiList> abiDecodeExact(const std::vector<AbiType>& types, ByteView data, std::span<const std::string> names) {
  std::size_t head = 0;
  for (const AbiType& t : types) head += t.headSize();
  // With the whole head known to be present, the words read in the loop below lie inside the data.
  if (data.size() < head)
    return fail("the arguments are cut short: " + decimal(data.size()) + " bytes where their head alone takes " +
                decimal(head));
  // Where the next dynamic value belongs: right after the head, then after each one before it.
  std::size_t expected = head;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < types.size(); ++i) {
    const AbiType& t = types[i];
    const std::string label = argumentLabel(i, t, names);
    // For a static array or tuple this is just its first word. `staticWordFault` finds nothing to
    // say about it, and the decoding at the end checks the rest.
    const ByteView word = data.subspan(pos, kWord);
    pos += t.headSize();
    if (!t.isDynamic()) {
      if (std::string fault = staticWordFault(t, word); !fault.empty()) return fail(label + " " + fault);
      continue;
    }
    const auto offset = sizeWord(word);
    if (!offset || *offset > data.size()) return fail(label + " has an offset that points outside the data");
    // Values must follow each other in argument order without gaps. For two `bytes` arguments, the
    // first 5 bytes long, the first belongs at 64 and the second at 64 + 32 + 32 = 128.
    if (*offset != expected)
      return fail(label + " has the offset " + decimal(*offset) + ", but its value belongs at " + decimal(expected));
    if (t.kind == AbiType::Kind::Bytes || t.kind == AbiType::Kind::String) {
      // The offset equals `expected` and was found to be within the data, so this subtraction
      // cannot wrap.
      if (data.size() - expected < kWord) return fail(label + " is cut short: the data ends before its length");
      const auto length = sizeWord(data.subspan(expected, kWord));
      const std::size_t after = data.size() - expected - kWord;
      if (!length || *length > after) {
        return fail(label + " is cut short: its length says " + (length ? decimal(*length) : "more") + " bytes, and " +
                    decimal(after) + " follow");
      }
      const std::size_t padded = (*length + kWord - 1) / kWord * kWord;
      if (padded > after) {
        return fail(label + " is " + decimal(*length) + " bytes long but not padded to a whole 32-byte word: " +
                    decimal(padded - after) + " bytes of zero padding are missing");
      }
      if (!allZeroBytes(data.subspan(expected + kWord + *length, padded - *length)))
        return fail(label + " has non-zero bytes in the padding after its " + decimal(*length));
      // Moves past the length word and the padded content to the place of the next dynamic value.
      expected += kWord + padded;
      continue;
    }
    // Dynamic arrays and tuples: their value decoded alone must encode to the bytes found here.
    Decoder d(data);
    AbiValue v;
    if (auto st = d.dynamicValue(t, data.subspan(*offset), v); !st) return fail(label + ": " + st.error().message());
    auto alone = abiEncode({t}, AbiList{v});
    if (!alone) return fail(label + ": " + alone.error().message());
    // Encoded as the only argument, the value stands behind a single offset word, which is cut off
    // here. The offsets inside it count from its own start, so the bytes can be compared wherever
    // the value lies in the data.
    const ByteView tail = ByteView(*alone).subspan(kWord);
    // The size is tested first, since `std::equal` would otherwise read past the end of the data.
    if (data.size() - expected < tail.size() ||
        !std::equal(tail.begin(), tail.end(), data.begin() + static_cast<std::ptrdiff_t>(expected)))
      return fail(label + " is not in its standard encoding");
    expected += tail.size();
  }
  if (data.size() > expected) {
    const std::size_t extra = data.size() - expected;
    return fail(decimal(extra) + (extra == 1 ? " byte follows" : " bytes follow") + " the arguments");
  }
  // What the checks above let through decodes and encodes back to the very same bytes.
  auto values = abiDecode(types, data);
  if (!values) return std::unexpected(values.error());
  auto again = abiEncode(types, *values);
  if (!again || !std::equal(again->begin(), again->end(), data.begin(), data.end()))
    return fail(std::string("the arguments are not in their standard encoding"));
  return values;
}

// ---------------------------------------------------------------------------------------------
// Topics

Result<Hash32> abiTopic(const AbiType& type, const AbiValue& value) {
  using K = AbiType::Kind;
  Hash32 h{};
  if (isElementary(type.kind)) {
    Bytes word;
    // An elementary value gives exactly one word, which fills the hash. The encoder's range and
    // length checks apply to topics in this way too.
    if (auto st = encodeValue(word, type, value); !st) return std::unexpected(st.error());
    std::copy(word.begin(), word.end(), h.begin());
    return h;
  }
  if (type.kind == K::Bytes) {
    const Bytes* b = value.bytes();
    if (b == nullptr) return typeError(value, type);
    // The hash covers the content alone, without length word or padding, which is how contracts
    // form such a topic.
    return keccak256(*b);
  }
  if (type.kind == K::String) {
    const std::string* s = value.string();
    if (s == nullptr) return typeError(value, type);
    return keccak256(std::string_view(*s));
  }
  return fail("unsupported indexed type: " + type.canonical());
}

// ---------------------------------------------------------------------------------------------
// Argument text

namespace {

// Splits "a,b,(c,d),[e]" at top-level commas.
Result<std::vector<std::string_view>> splitTopLevel(std::string_view s) {
  std::vector<std::string_view> parts;
  // Blank text gives no parts, so "[]" is an empty list and not a list with one empty item. "1,"
  // gives two parts, the second of them empty.
  if (s.find_first_not_of(" \t") == std::string_view::npos) return parts;
  // Both kinds of brackets share this counter, and a comma splits only at depth 0: "1,(2,3)" gives
  // "1" and "(2,3)".
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '[' || c == '(')
      ++depth;
    else if (c == ']' || c == ')') {
      if (--depth < 0) return fail("unbalanced brackets");
    } else if (c == ',' && depth == 0) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (depth != 0) return fail("unbalanced brackets");
  parts.push_back(s.substr(start));
  return parts;
}

// Follows the type down through nested lists. It checks the form of the text but not ranges, the
// length of bytesN or missing list items; `parseAbiValue` finds those by encoding the result.
Result<AbiValue> parseText(const AbiType& type, std::string_view text, unsigned depth) {
  using K = AbiType::Kind;
  auto bad = [&] { return fail("abi: cannot parse \"" + std::string(text) + "\" as " + type.canonical()); };
  if (depth > kMaxTypeDepth) return bad();
  switch (type.kind) {
    case K::Address: {
      auto a = parseAddress(trimBlanks(text));
      if (!a) return bad();
      return AbiValue(*a);
    }
    case K::Bool: {
      auto t = trimBlanks(text);
      if (t == "true") return AbiValue(true);
      if (t == "false") return AbiValue(false);
      return bad();
    }
    case K::Uint:
    case K::Int: {
      auto t = trimBlanks(text);
      // A minus is read for uintN as well, and the encoder then refuses the negative value. The
      // sign comes before the prefix: "-0x10" is -16.
      bool negative = !t.empty() && t[0] == '-';
      if (negative) t.remove_prefix(1);
      bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
      std::string_view digits = hex ? t.substr(2) : t;
      // 80 digits leave room for a full 256-bit number, which has up to 78 decimal or 64 hex
      // digits, and longer text is turned away before any big arithmetic.
      if (digits.empty() || digits.size() > 80) return bad();
      for (char c : digits)
        if (hex ? !isHexDigit(c) : (c < '0' || c > '9')) return bad();
      // Decimal digits are read in base 10 whatever their leading zeros ("010" is ten).
      BigInt v;
      if (hex) {
        v = BigInt("0x" + std::string(digits));
      } else {
        auto d = ParseDecimal(digits, 80);
        if (!d) return bad();
        v = std::move(*d);
      }
      if (negative) v = -v;
      return AbiValue(std::move(v));
    }
    case K::FixedBytes:
    case K::Bytes: {
      auto t = trimBlanks(text);
      if (t.size() < 2 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X')) return bad();
      auto b = fromHex(t);
      if (!b) return bad();
      return AbiValue(std::move(*b));
    }
    case K::String: {
      std::string_view t = text;
      // A string on its own is kept as it is, with blanks and quotes. Inside a list the blanks
      // around it and one pair of quotes are removed, so [ "a" ] holds the single letter a.
      if (depth > 0) {
        t = trimBlanks(t);
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
      }
      return AbiValue(std::string(t));
    }
    case K::Slice:
    case K::Array:
    case K::Tuple: {
      auto t = trimBlanks(text);
      // Arrays and tuples take either kind of bracket, but the outer two must match. At least two
      // characters are needed for the removal of both.
      if (t.size() < 2 || !((t.front() == '[' && t.back() == ']') || (t.front() == '(' && t.back() == ')')))
        return bad();
      auto parts = splitTopLevel(t.substr(1, t.size() - 2));
      if (!parts) return bad();
      AbiList items;
      for (std::size_t i = 0; i < parts->size(); ++i) {
        // For a surplus tuple item `type` merely gives the reference something to bind to; the
        // next line refuses the item before it is used.
        const AbiType& et = type.kind == K::Tuple ? (i < type.components.size() ? type.components[i] : type)
                                                  : *type.elem;
        if (type.kind == K::Tuple && i >= type.components.size()) return bad();
        auto v = parseText(et, (*parts)[i], depth + 1);
        if (!v) return v;
        items.push_back(std::move(*v));
      }
      return AbiValue(std::move(items));
    }
  }
  return bad();
}

}  // namespace

Result<AbiValue> parseAbiValue(const AbiType& type, std::string_view text) {
  try {
    auto v = parseText(type, text, 0);
    if (!v) return v;
    Bytes scratch;
    // Encodes only for the checks and drops the bytes. "300" as uint8, or two items for uint8[3],
    // get through the parser and fail here.
    if (auto st = encodeValue(scratch, type, *v); !st) return std::unexpected(st.error());
    return v;
  } catch (const std::exception& e) {
    return fail(std::string("abi: ") + e.what());
  }
}

}  // namespace tallyvane::eth
