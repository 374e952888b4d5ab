// The contract ABI codec: types, values, the parsed interface of a contract, and the encoding and
// decoding of call data, return data and event logs.
//
// Encoding follows the contract ABI rules: every static value takes one 32-byte word in the head;
// a dynamic value (bytes, string, T[], or a fixed array/tuple holding one) takes an offset word in
// the head and its encoding behind it. Decoding is strict and never trusts the input: an offset or
// length outside the data, a value word with non-zero padding (address, bool, uintN/intN, bytesN,
// the tail of bytes/string) and data cut short are all errors. Bytes after a complete encoding are
// allowed, as contracts allow them in call data.
#pragma once

#include <array>
#include <concepts>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/address.hpp"
#include "eth/keccak.hpp"

namespace tallyvane::eth {

/// One ABI type. Elementary types carry their size; arrays their element; tuples their components.
struct AbiType {
  enum class Kind {
    Address,
    Bool,
    Uint,        // uintN, size = N bits (8..256, multiple of 8)
    Int,         // intN, size = N bits
    FixedBytes,  // bytesN, size = N bytes (1..32)
    Bytes,       // bytes
    String,      // string
    Slice,       // T[], elem = T
    Array,       // T[k], elem = T, size = k (k >= 1)
    Tuple,       // (T1,...,Tn), components
  };

  Kind kind = Kind::Uint;
  unsigned size = 256;
  std::shared_ptr<const AbiType> elem;  // Slice and Array
  std::vector<AbiType> components;      // Tuple
  std::vector<std::string> componentNames;

  /// Parses a type name as it appears in an ABI ("uint256", "address[]", "bytes32[2][]", "uint"
  /// as uint256, "int" as int256, "byte" as bytes1). A tuple needs its components, so "tuple..."
  /// is accepted only through the JSON form (`Abi::parse`). Unknown types are an error.
  [[nodiscard]] static Result<AbiType> parse(std::string_view name);
  /// A tuple type, or arrays of one: `name` is "tuple" with optional array suffixes ("tuple[]",
  /// "tuple[2]"); `names` are the component names (may be shorter, missing names are empty).
  [[nodiscard]] static Result<AbiType> makeTuple(std::string_view name, std::vector<AbiType> components,
                                                 std::vector<std::string> names = {});

  /// Canonical name as used in signatures: "uint256", "address[]", "(uint256,bytes)[2]".
  [[nodiscard]] std::string canonical() const;
  /// True for bytes, string, T[] and fixed arrays/tuples that hold a dynamic type.
  [[nodiscard]] bool isDynamic() const;
  /// Size of the value in the head: 32 for dynamic types, else its full static encoding.
  [[nodiscard]] std::size_t headSize() const;

  friend bool operator==(const AbiType& a, const AbiType& b) { return a.canonical() == b.canonical(); }
};

struct AbiValue;
using AbiList = std::vector<AbiValue>;

/// A value to encode or a decoded value.
/// - Address: address
/// - bool: bool
/// - BigInt: uintN / intN (range-checked against the type on encoding)
/// - Bytes: bytes and bytesN (for bytesN the length must be exactly N)
/// - std::string: string
/// - AbiList: T[], T[k] and tuples (elements in order)
struct AbiValue {
  using Variant = std::variant<Address, bool, BigInt, Bytes, std::string, AbiList>;
  Variant value;

  AbiValue() : value(false) {}
  AbiValue(const Address& a) : value(a) {}            // NOLINT(google-explicit-constructor)
  AbiValue(BigInt i) : value(std::move(i)) {}         // NOLINT(google-explicit-constructor)
  AbiValue(const U256& u) : value(BigInt(u)) {}       // NOLINT(google-explicit-constructor)
  AbiValue(Bytes b) : value(std::move(b)) {}          // NOLINT(google-explicit-constructor)
  AbiValue(std::string s) : value(std::move(s)) {}    // NOLINT(google-explicit-constructor)
  AbiValue(const char* s) : value(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  AbiValue(AbiList l) : value(std::move(l)) {}        // NOLINT(google-explicit-constructor)
  /// Only a real bool becomes a bool value (no pointer or integer sneaks in as one).
  template <class B>
    requires std::same_as<B, bool>
  AbiValue(B b) : value(b) {}  // NOLINT(google-explicit-constructor)
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  AbiValue(I i) : value(BigInt(i)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] const Address* address() const { return std::get_if<Address>(&value); }
  [[nodiscard]] const bool* boolean() const { return std::get_if<bool>(&value); }
  [[nodiscard]] const BigInt* integer() const { return std::get_if<BigInt>(&value); }
  [[nodiscard]] const Bytes* bytes() const { return std::get_if<Bytes>(&value); }
  [[nodiscard]] const std::string* string() const { return std::get_if<std::string>(&value); }
  [[nodiscard]] const AbiList* list() const { return std::get_if<AbiList>(&value); }
  /// The integer as an unsigned 256-bit value; nullopt when this is no integer or it is negative or
  /// above 2^256-1.
  [[nodiscard]] std::optional<U256> u256() const;

  /// The kind of value in words: "address", "bool", "integer", "bytes", "string", "list".
  [[nodiscard]] std::string kindName() const;
  /// Plain text: an address in checksum form, an integer in decimal, true/false, bytes as 0x hex,
  /// a string as is, a list as "[a b c]".
  [[nodiscard]] std::string toString() const;

  friend bool operator==(const AbiValue&, const AbiValue&) = default;
};

/// Parses the text of one argument for `type`: an address as hex, an integer in decimal (or 0x
/// hex; a leading '-' for intN), true/false, bytes/bytesN as 0x hex, a string as is, arrays and
/// tuples as "[a,b,...]" / "(a,b,...)" with the same rules inside. The value is range-checked.
[[nodiscard]] Result<AbiValue> parseAbiValue(const AbiType& type, std::string_view text);

/// The encoding functions take their argument list by value on purpose: a braced list holding one
/// list value, `{AbiList{a, b}}`, then makes a list of one argument (a `const AbiList&` parameter
/// would bind to the inner list itself and see two arguments).
///
/// Encodes `values` as the tuple of `types` (no selector). Errors: "argument count mismatch: %d for
/// %d" (given, expected), "abi: cannot use <value kind> as type <type> as argument", integers out of
/// the type's range.
// `values` is taken by value on purpose: a braced list holding one list, {AbiList{...}}, is then one
// argument, where a reference parameter would bind to the inner list itself.
[[nodiscard]] Result<Bytes> abiEncode(const std::vector<AbiType>& types, AbiList values);
/// Decodes `data` as the tuple of `types`, strictly (see the file comment).
[[nodiscard]] Result<AbiList> abiDecode(const std::vector<AbiType>& types, ByteView data);
/// Decodes `data` as the tuple of `types` only when it is the one standard encoding of its values,
/// byte for byte what `abiEncode` makes of them: every dynamic value at the offset where it
/// belongs, bytes and strings padded with zeros to a whole word, no non-zero padding, nothing cut
/// short and nothing after the arguments. The error says what is wrong and names the argument
/// ("argument 3 \"data\" (bytes) is 5 bytes long but not padded to a whole 32-byte word: ..."),
/// by its name in `names` when there is one.
[[nodiscard]] Result<AbiList> abiDecodeExact(const std::vector<AbiType>& types, ByteView data,
                                             std::span<const std::string> names = {});

/// A parameter of a function or event.
struct AbiArgument {
  std::string name;
  AbiType type;
  bool indexed = false;  // events only
};

using Selector = std::array<std::uint8_t, 4>;

/// A function, the constructor, the fallback or the receive entry.
struct AbiMethod {
  enum class Kind { Function, Constructor, Fallback, Receive };

  Kind kind = Kind::Function;
  std::string name;  // empty for constructor, fallback, receive
  std::vector<AbiArgument> inputs;
  std::vector<AbiArgument> outputs;
  bool constant = false;  // read-only (view or pure, or "constant": true)
  bool payable = false;
  std::string stateMutability;  // "pure", "view", "nonpayable" or "payable"

  /// "name(type1,type2)" with canonical types.
  [[nodiscard]] std::string signature() const;
  /// The first four bytes of the Keccak-256 hash of `signature()`.
  [[nodiscard]] Selector selector() const;
  /// One-line description: "function name(in1 type1, in2 type2) constant returns(out1 type1, type2)"
  /// - inputs as name, one blank, type (an unnamed input shows as " type");
  /// - "constant " only for read-only functions;
  /// - outputs as name, one blank, type, or the type alone when unnamed.
  [[nodiscard]] std::string description() const;

  [[nodiscard]] std::vector<AbiType> inputTypes() const;
  [[nodiscard]] std::vector<AbiType> outputTypes() const;

  /// Selector followed by the encoded arguments (for the constructor: the encoded arguments only).
  [[nodiscard]] Result<Bytes> encodeCall(AbiList args) const;
  /// Decodes call arguments: `data` is what follows the selector.
  [[nodiscard]] Result<AbiList> decodeInputs(ByteView data) const;
  /// `decodeInputs` of the standard encoding only (`abiDecodeExact`, arguments named).
  [[nodiscard]] Result<AbiList> decodeInputsExactly(ByteView data) const;
  /// Decodes return data by the outputs.
  [[nodiscard]] Result<AbiList> decodeOutputs(ByteView data) const;
};

/// An event.
struct AbiEvent {
  std::string name;
  std::vector<AbiArgument> inputs;
  bool anonymous = false;

  /// "Name(type1,type2)".
  [[nodiscard]] std::string signature() const;
  /// Topic 0: the Keccak-256 hash of `signature()`.
  [[nodiscard]] Hash32 topic() const;

  /// Decodes a log into the values of all inputs, in input order. Indexed inputs come from topics 1
  /// onward (topic 0 must be this event's topic unless the event is anonymous; the number of topics
  /// must match); an indexed dynamic value (bytes, string, arrays, tuples) is only its hash and is
  /// returned as 32 bytes. The non-indexed inputs are decoded from `data`.
  [[nodiscard]] Result<AbiList> decodeLog(std::span<const Hash32> topics, ByteView data) const;
  /// Only the non-indexed inputs, from the log's data, in input order.
  [[nodiscard]] Result<AbiList> decodeData(ByteView data) const;
  /// Only the indexed inputs, from the topics after topic 0 (`topics` excludes topic 0 here).
  [[nodiscard]] Result<AbiList> decodeTopics(std::span<const Hash32> topics) const;
};

/// Encodes a value of `type` as a 32-byte topic for a log filter: static elementary values as their
/// word; string and bytes as the Keccak-256 hash of their content. Arrays and tuples cannot be
/// filtered on: "unsupported indexed type: <type>". A value that does not fit the type gives the
/// encoder's error.
[[nodiscard]] Result<Hash32> abiTopic(const AbiType& type, const AbiValue& value);

/// A parsed contract interface.
class Abi {
public:
  /// Parses the JSON form of a contract ABI (an array of entries). Unknown entry kinds are skipped;
  /// a malformed entry or type is an error.
  [[nodiscard]] static Result<Abi> parse(std::string_view json);

  /// Functions in the order of the text.
  [[nodiscard]] const std::vector<AbiMethod>& methods() const { return methods_; }
  [[nodiscard]] const std::vector<AbiEvent>& events() const { return events_; }
  [[nodiscard]] const AbiMethod* constructor() const { return constructor_ ? &*constructor_ : nullptr; }
  [[nodiscard]] const AbiMethod* fallback() const { return fallback_ ? &*fallback_ : nullptr; }
  [[nodiscard]] const AbiMethod* receive() const { return receive_ ? &*receive_ : nullptr; }

  /// Function by exact (case-sensitive) name; nullptr when there is none. With overloads, the first.
  [[nodiscard]] const AbiMethod* method(std::string_view name) const;
  /// Function whose selector is the first four bytes of `data`; nullptr when none or data too short.
  [[nodiscard]] const AbiMethod* methodBySelector(ByteView data) const;
  [[nodiscard]] const AbiEvent* event(std::string_view name) const;
  [[nodiscard]] const AbiEvent* eventByTopic(const Hash32& topic0) const;

  /// Call data of function `name`: "method '<name>' not found", or the encoder's error.
  [[nodiscard]] Result<Bytes> pack(std::string_view name, AbiList args) const;
  /// Encoded constructor arguments (empty when there is no constructor and no argument).
  [[nodiscard]] Result<Bytes> packConstructor(AbiList args) const;
  /// Decodes return data of function `name`.
  [[nodiscard]] Result<AbiList> unpack(std::string_view name, ByteView data) const;

  struct DecodedCall {
    const AbiMethod* method;
    AbiList args;
  };
  /// Decodes call data by its selector: "no method with id 0x........" or the decoder's error.
  [[nodiscard]] Result<DecodedCall> decodeCall(ByteView data) const;

private:
  std::vector<AbiMethod> methods_;
  std::vector<AbiEvent> events_;
  std::optional<AbiMethod> constructor_;
  std::optional<AbiMethod> fallback_;
  std::optional<AbiMethod> receive_;
};

}  // namespace tallyvane::eth
