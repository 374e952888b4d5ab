/*
 * Turns byte strings, integers, addresses and item trees into RLP bytes and reads them back. The
 * encoders need the payload's size first, because it decides the form of the header that
 * appendHeader writes in front. Decoding runs from decode, which takes the whole input, to
 * decodeOne, which cuts one item off the front and recurses into list payloads, while readHeader
 * does the bounds and canonical-form checks before a payload byte is copied. A string item carries
 * no type, so integer and address rules are applied only when an Item is converted.
 */
#include "eth/rlp.hpp"

#include <algorithm>

namespace tallyvane::eth::rlp {
namespace {

// Appends the header of an item whose payload is `length` bytes long; `offset` is 0x80 for a
// string and 0xc0 for a list.
void appendHeader(Bytes& out, std::size_t length, std::uint8_t offset) {
  // Short form: the length sits in the prefix itself, so a 3-byte string gets 0x83 and a 55-byte
  // one 0xb7.
  if (length < 56) {
    out.push_back(static_cast<std::uint8_t>(offset + length));
    return;
  }
  // Long form: the prefix gives the number of length bytes, which follow big-endian. For a
  // 1024-byte string `be` holds 00 04 (low byte first), n is 2, and the output is 0xb9 04 00.
  std::uint8_t be[sizeof(std::size_t)];
  std::size_t n = 0;
  for (std::size_t v = length; v != 0; v >>= 8) be[n++] = static_cast<std::uint8_t>(v & 0xff);
  out.push_back(static_cast<std::uint8_t>(offset + 55 + n));
  for (std::size_t i = n; i-- > 0;) out.push_back(be[i]);
}

// Collects the bytes low end first and then reverses them: 1024 gives 00 04, then 04 00. The loop
// does not run for 0, which leaves the result empty.
Bytes uint64Bytes(std::uint64_t value) {
  Bytes out;
  for (std::uint64_t v = value; v != 0; v >>= 8) out.push_back(static_cast<std::uint8_t>(v & 0xff));
  std::reverse(out.begin(), out.end());
  return out;
}

void encodeInto(Bytes& out, const Item& item) {
  if (!item.list) {
    Bytes e = encodeBytes(item.bytes);
    out.insert(out.end(), e.begin(), e.end());
    return;
  }
  // The members go into a buffer of their own because the header, which comes first, needs their
  // total encoded size.
  Bytes payload;
  for (const Item& m : item.items) encodeInto(payload, m);
  appendHeader(out, payload.size(), 0xc0);
  out.insert(out.end(), payload.begin(), payload.end());
}

// Fixed error values of the decoder.
// clang-format off
const Error& errEmpty() { static const Error e("rlp: empty input"); return e; }
const Error& errTruncated() { static const Error e("rlp: value size exceeds available input length"); return e; }
const Error& errNonCanonicalSize() { static const Error e("rlp: non-canonical size information"); return e; }
const Error& errSingleByte() { static const Error e("rlp: non-canonical single byte (a byte below 0x80 must encode as itself)"); return e; }
const Error& errTrailing() { static const Error e("rlp: input contains more than one value"); return e; }
const Error& errTooDeep() { static const Error e("rlp: lists nested too deeply"); return e; }
const Error& errExpectedString() { static const Error e("rlp: expected string, got list"); return e; }
const Error& errLeadingZero() { static const Error e("rlp: non-canonical integer (leading zero bytes)"); return e; }
const Error& errUint64() { static const Error e("rlp: integer exceeds 64 bits"); return e; }
const Error& errUint256() { static const Error e("rlp: integer exceeds 256 bits"); return e; }
const Error& errAddress() { static const Error e("rlp: address must be 20 bytes"); return e; }
// clang-format on

struct Header {
  bool list = false;
  // Stays 0 for a byte below 0x80, which has no prefix; the payload then starts at the item's
  // first byte.
  std::size_t headerSize = 0;
  std::size_t payloadSize = 0;
};

// Reads the header at the start of `in` and checks that the whole item fits.
Result<Header> readHeader(ByteView in) {
  if (in.empty()) return fail(errTruncated());
  const std::uint8_t b = in[0];
  Header h;
  if (b < 0x80) {  // the byte is its own payload
    h.headerSize = 0;
    h.payloadSize = 1;
    return h;
  }
  h.list = b >= 0xc0;
  const std::uint8_t base = h.list ? 0xc0 : 0x80;
  const std::size_t shortLimit = base + 55u;  // last prefix of the short form
  if (b <= shortLimit) {
    h.headerSize = 1;
    h.payloadSize = static_cast<std::size_t>(b - base);
    // 81 05 is refused because 05 alone is the shorter form, while 81 80 passes. The size is
    // tested first because in[1] is read next.
    if (!h.list && h.payloadSize == 1) {
      if (in.size() < 2) return fail(errTruncated());
      if (in[1] < 0x80) return fail(errSingleByte());
    }
  } else {
    const std::size_t lenOfLen = b - shortLimit;  // 1..8
    if (in.size() < 1 + lenOfLen) return fail(errTruncated());
    // A zero first length byte means that fewer length bytes would do. At most 8 bytes are read
    // below, so `len` cannot overflow.
    if (in[1] == 0) return fail(errNonCanonicalSize());
    std::uint64_t len = 0;
    for (std::size_t i = 0; i < lenOfLen; ++i) len = (len << 8) | in[1 + i];
    // Lengths up to 55 belong in the short form: b8 37 is refused, and b8 38 is the smallest long
    // string.
    if (len < 56) return fail(errNonCanonicalSize());
    h.headerSize = 1 + lenOfLen;
    // Compared by subtraction because headerSize + len could wrap for a huge `len`. The size check
    // above ensures that the subtraction itself does not go below zero.
    if (len > in.size() - h.headerSize) return fail(errTruncated());
    h.payloadSize = static_cast<std::size_t>(len);
  }
  if (h.payloadSize > in.size() - h.headerSize) return fail(errTruncated());
  return h;
}

// Decodes one item at the start of `in`; stores how many bytes it took in `used`.
Result<Item> decodeOne(ByteView in, std::size_t depth, std::size_t& used) {
  auto h = readHeader(in);
  if (!h) return std::unexpected(h.error());
  used = h->headerSize + h->payloadSize;
  ByteView payload = in.subspan(h->headerSize, h->payloadSize);
  Item item;
  if (!h->list) {
    item.bytes.assign(payload.begin(), payload.end());
    return item;
  }
  // The outermost list has depth 0, so kMaxDepth lists may be nested and the next one is refused.
  // Strings are not limited, since they do not recurse.
  if (depth >= kMaxDepth) return fail(errTooDeep());
  item.list = true;
  // Each member sees only what is left of this list's payload, so a member that runs past the end
  // of its list is refused as truncated. An item takes at least one byte, so the loop ends.
  while (!payload.empty()) {
    std::size_t n = 0;
    auto m = decodeOne(payload, depth + 1, n);
    if (!m) return m;
    item.items.push_back(std::move(*m));
    payload = payload.subspan(n);
  }
  return item;
}

}  // namespace

Bytes encodeBytes(ByteView data) {
  Bytes out;
  if (data.size() == 1 && data[0] < 0x80) {
    out.push_back(data[0]);
    return out;
  }
  // 9 is the largest header: one prefix byte and up to 8 length bytes.
  out.reserve(data.size() + 9);
  appendHeader(out, data.size(), 0x80);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes encodeString(std::string_view text) {
  return encodeBytes(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes encodeUint(std::uint64_t value) { return encodeBytes(uint64Bytes(value)); }

Bytes encodeUint(const U256& value) { return encodeBytes(uintBytes(value)); }

Bytes encodeAddress(const Address& address) { return encodeBytes(address.bytes); }

Bytes encodeList(std::span<const Bytes> encodedItems) {
  std::size_t total = 0;
  for (const Bytes& b : encodedItems) total += b.size();
  Bytes out;
  out.reserve(total + 9);
  appendHeader(out, total, 0xc0);
  for (const Bytes& b : encodedItems) out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes encodeList(std::initializer_list<Bytes> encodedItems) {
  return encodeList(std::span<const Bytes>(encodedItems.begin(), encodedItems.size()));
}

Bytes uintBytes(const U256& value) {
  Bytes out;
  for (U256 v = value; v != 0; v >>= 8) out.push_back(static_cast<std::uint8_t>(v & 0xff));
  std::reverse(out.begin(), out.end());
  return out;
}

Item Item::string(Bytes payload) {
  Item i;
  i.bytes = std::move(payload);
  return i;
}

Item Item::ofList(std::vector<Item> members) {
  Item i;
  // The flag alone tells an empty list (encoded c0) from an empty string (encoded 80).
  i.list = true;
  i.items = std::move(members);
  return i;
}

Result<std::uint64_t> Item::toUint64() const {
  if (list) return fail(errExpectedString());
  // Empty bytes pass and give 0, but a single 00 byte is refused, as zero has only the empty form.
  if (!bytes.empty() && bytes[0] == 0) return fail(errLeadingZero());
  if (bytes.size() > 8) return fail(errUint64());
  std::uint64_t v = 0;
  for (std::uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

Result<U256> Item::toU256() const {
  if (list) return fail(errExpectedString());
  if (!bytes.empty() && bytes[0] == 0) return fail(errLeadingZero());
  if (bytes.size() > 32) return fail(errUint256());
  U256 v = 0;
  for (std::uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

Result<Address> Item::toAddress() const {
  if (list) return fail(errExpectedString());
  if (bytes.size() != 20) return fail(errAddress());
  Address a;
  std::copy(bytes.begin(), bytes.end(), a.bytes.begin());
  return a;
}

Bytes encode(const Item& item) {
  Bytes out;
  encodeInto(out, item);
  return out;
}

Result<Item> decode(ByteView input) noexcept {
  // An exception leaving a noexcept function would end the program, so a failed allocation is
  // turned into an error result.
  try {
    if (input.empty()) return fail(errEmpty());
    std::size_t used = 0;
    auto item = decodeOne(input, 0, used);
    if (!item) return item;
    if (used != input.size()) return fail(errTrailing());
    return item;
  } catch (const std::bad_alloc&) {
    return fail("rlp: out of memory");
  }
}

}  // namespace tallyvane::eth::rlp
