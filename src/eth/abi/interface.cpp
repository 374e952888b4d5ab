// The parsed contract interface: functions, events, and the JSON form of an ABI.
#include "eth/abi/abi.hpp"

#include <nlohmann/json.hpp>

#include "eth/hex.hpp"

namespace tallyvane::eth {

namespace {

// Joins the canonical types with bare commas and no spaces. signature() feeds this text to the
// hash, so one extra character would change the selector or event topic. An empty list gives an
// empty string, so a method without inputs becomes "name()".
std::string joinTypes(const std::vector<AbiArgument>& args) {
  std::string s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) s += ',';
    s += args[i].type.canonical();
  }
  return s;
}

std::vector<AbiType> typesOf(const std::vector<AbiArgument>& args) {
  std::vector<AbiType> t;
  t.reserve(args.size());
  for (const auto& a : args) t.push_back(a.type);
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Functions

std::string AbiMethod::signature() const { return name + "(" + joinTypes(inputs) + ")"; }

// Hashes the signature and keeps the first four bytes, so parameter names and outputs have no
// influence on the result. For example, transfer(address,uint256) gives a9059cbb. The hash is
// computed again on each call.
Selector AbiMethod::selector() const {
  Hash32 h = keccak256(std::string_view(signature()));
  return {h[0], h[1], h[2], h[3]};
}

// Builds text for people to read, with each input's name before its type, unlike signature(),
// which must stay exact for hashing. A constant function f with one address input named to and one
// unnamed bool output reads "function f(to address) constant returns(bool)".
std::string AbiMethod::description() const {
  std::string in;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i != 0) in += ", ";
    in += inputs[i].name + " " + inputs[i].type.canonical();
  }
  std::string out;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (i != 0) out += ", ";
    if (!outputs[i].name.empty()) out += outputs[i].name + " ";
    out += outputs[i].type.canonical();
  }
  switch (kind) {
    case Kind::Function:
      return "function " + name + "(" + in + ") " + (constant ? "constant " : "") + "returns(" + out + ")";
    case Kind::Constructor: return "constructor(" + in + ")";
    case Kind::Fallback: return std::string("fallback()") + (payable ? " payable" : "");
    case Kind::Receive: return "receive() payable";
  }
  // Reached only if kind holds a value outside the enumerators handled above.
  return {};
}

std::vector<AbiType> AbiMethod::inputTypes() const { return typesOf(inputs); }
std::vector<AbiType> AbiMethod::outputTypes() const { return typesOf(outputs); }

// Encodes the arguments first and then puts the selector in front of them. A function without
// arguments therefore yields just the four selector bytes.
Result<Bytes> AbiMethod::encodeCall(AbiList args) const {
  auto enc = abiEncode(inputTypes(), std::move(args));
  if (!enc) return enc;
  // Constructor arguments go without a selector, because they are appended to the creation code
  // and no function is dispatched.
  if (kind == Kind::Constructor) return enc;
  Selector sel = selector();
  Bytes out(sel.begin(), sel.end());
  out.insert(out.end(), enc->begin(), enc->end());
  return out;
}

// Expects the bytes after the selector. Abi::decodeCall strips those four bytes before it calls
// this.
Result<AbiList> AbiMethod::decodeInputs(ByteView data) const { return abiDecode(inputTypes(), data); }
Result<AbiList> AbiMethod::decodeInputsExactly(ByteView data) const {
  std::vector<std::string> names;
  names.reserve(inputs.size());
  // The names are collected in input order, so names[i] belongs to the type at index i that is
  // passed alongside.
  for (const auto& a : inputs) names.push_back(a.name);
  return abiDecodeExact(inputTypes(), data, names);
}
Result<AbiList> AbiMethod::decodeOutputs(ByteView data) const { return abiDecode(outputTypes(), data); }

// ---------------------------------------------------------------------------------------------
// Events

std::string AbiEvent::signature() const { return name + "(" + joinTypes(inputs) + ")"; }

Hash32 AbiEvent::topic() const { return keccak256(std::string_view(signature())); }

// Indexed parameters travel in the topics and not in the data, so their types must be left out or
// the later values would be read from the wrong offsets. The result holds the remaining values in
// declaration order.
Result<AbiList> AbiEvent::decodeData(ByteView data) const {
  std::vector<AbiType> types;
  for (const auto& a : inputs)
    if (!a.indexed) types.push_back(a.type);
  return abiDecode(types, data);
}

// Expects the topics without the leading signature topic, which decodeLog removes. The result has
// one entry per indexed parameter, in declaration order.
Result<AbiList> AbiEvent::decodeTopics(std::span<const Hash32> topics) const {
  std::size_t indexed = 0;
  for (const auto& a : inputs)
    if (a.indexed) ++indexed;
  // An exact match is required here, and it is what keeps topics[k++] below within bounds.
  if (topics.size() != indexed)
    return fail("abi: log of " + name + " has " + std::to_string(topics.size()) + " topics for " +
                std::to_string(indexed) + " indexed parameters");
  AbiList out;
  std::size_t k = 0;
  for (const auto& a : inputs) {
    if (!a.indexed) continue;
    const Hash32& t = topics[k++];
    using K = AbiType::Kind;
    K kind = a.type.kind;
    // These kinds fit in a single 32-byte word, so the topic holds the value itself in its normal
    // encoding and the ordinary decoder can read it.
    if (kind == K::Address || kind == K::Bool || kind == K::Uint || kind == K::Int || kind == K::FixedBytes) {
      // Decoding one type gives a list of one value, which is why front() is taken below.
      auto v = abiDecode({a.type}, t);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(v->front()));
    } else {
      // Dynamic and composite values are stored as the hash of their encoding.
      out.emplace_back(Bytes(t.begin(), t.end()));
    }
  }
  return out;
}

// Decodes the topics and the data separately, then merges both lists back into declaration order,
// so that result[i] belongs to inputs[i].
Result<AbiList> AbiEvent::decodeLog(std::span<const Hash32> topics, ByteView data) const {
  std::span<const Hash32> rest = topics;
  // A non-anonymous event carries its signature hash as the first topic, which must match and is
  // then dropped. An anonymous event has no such topic, so its topics go to decodeTopics unchanged
  // and nothing here confirms which event the log came from.
  if (!anonymous) {
    if (topics.empty()) return fail("abi: log of " + name + " has no topics");
    if (topics[0] != topic()) return fail("abi: log is not an event " + name);
    rest = topics.subspan(1);
  }
  auto indexedValues = decodeTopics(rest);
  if (!indexedValues) return indexedValues;
  auto dataValues = decodeData(data);
  if (!dataValues) return dataValues;
  AbiList out;
  out.reserve(inputs.size());
  std::size_t i = 0;
  std::size_t d = 0;
  // Each list has its own cursor, advanced only when a parameter draws from it. For Transfer(from
  // indexed, to indexed, value), the picks are indexedValues[0], indexedValues[1] and
  // dataValues[0].
  for (const auto& a : inputs) out.push_back(std::move(a.indexed ? (*indexedValues)[i++] : (*dataValues)[d++]));
  return out;
}

// ---------------------------------------------------------------------------------------------
// The JSON form

namespace {

using nlohmann::json;

// Bounds the recursion in parseParamType, so that deeply nested input ends in an error instead of
// exhausting the stack. A top-level parameter has depth 0, so depth 32 is still accepted and 33 is
// refused.
constexpr unsigned kMaxComponentDepth = 32;

// A missing key and a JSON null both give an empty string, so callers that require a value test
// for emptiness themselves. A value of another JSON type is an error.
Result<std::string> optString(const json& obj, const char* key, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return fail("abi: " + std::string(where) + ": \"" + key + "\" is not a string");
  return it->get<std::string>();
}

// Keeps an absent or null flag apart from an explicit false. parseMethod depends on that
// difference when it chooses defaults.
Result<std::optional<bool>> optBool(const json& obj, const char* key, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<bool>();
  if (!it->is_boolean()) return fail("abi: " + std::string(where) + ": \"" + key + "\" is not a bool");
  return std::optional<bool>(it->get<bool>());
}

// Builds a type from its JSON object. Plain types go straight to the type parser, while tuples
// recurse into their components, one level deeper each time.
Result<AbiType> parseParamType(const json& param, std::string_view where, unsigned depth) {
  if (depth > kMaxComponentDepth) return fail("abi: " + std::string(where) + ": type nested too deeply");
  auto type = optString(param, "type", where);
  if (!type) return std::unexpected(type.error());
  if (type->empty()) return fail("abi: " + std::string(where) + ": parameter without a type");
  // Testing the prefix also catches arrays of tuples such as "tuple[]" or "tuple[2][]". The whole
  // string is later handed to makeTuple so that the array suffix is not lost.
  if (!type->starts_with("tuple")) return AbiType::parse(*type);
  auto comps = param.find("components");
  if (comps == param.end() || !comps->is_array())
    return fail("abi: " + std::string(where) + ": tuple without components");
  std::vector<AbiType> types;
  std::vector<std::string> names;
  for (const auto& c : *comps) {
    if (!c.is_object()) return fail("abi: " + std::string(where) + ": component is not an object");
    auto t = parseParamType(c, where, depth + 1);
    if (!t) return t;
    auto n = optString(c, "name", where);
    if (!n) return std::unexpected(n.error());
    types.push_back(std::move(*t));
    names.push_back(std::move(*n));
  }
  // types and names were filled in step, one of each per component, so equal indexes describe the
  // same field.
  return AbiType::makeTuple(*type, std::move(types), std::move(names));
}

// A missing or null list counts as empty, since entries such as fallback or receive may have no
// parameters to list. One bad parameter fails the whole list.
Result<std::vector<AbiArgument>> parseParams(const json& entry, const char* key, std::string_view where) {
  std::vector<AbiArgument> out;
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return out;
  if (!it->is_array()) return fail("abi: " + std::string(where) + ": \"" + key + "\" is not a list");
  for (const auto& p : *it) {
    if (!p.is_object()) return fail("abi: " + std::string(where) + ": parameter is not an object");
    AbiArgument a;
    auto n = optString(p, "name", where);
    if (!n) return std::unexpected(n.error());
    a.name = std::move(*n);
    auto t = parseParamType(p, where, 0);
    if (!t) return fail("abi: " + std::string(where) + ": " + t.error().message());
    a.type = std::move(*t);
    auto ix = optBool(p, "indexed", where);
    if (!ix) return std::unexpected(ix.error());
    // The flag matters only to events. For function parameters it is normally absent and becomes
    // false.
    a.indexed = ix->value_or(false);
    out.push_back(std::move(a));
  }
  return out;
}

// Accepts both the stateMutability string and the older constant and payable flags, and fills in
// whichever form is absent from the other.
Result<AbiMethod> parseMethod(const json& entry, AbiMethod::Kind kind, std::string_view where) {
  AbiMethod m;
  m.kind = kind;
  auto name = optString(entry, "name", where);
  if (!name) return std::unexpected(name.error());
  m.name = std::move(*name);
  // Only functions need a name, because constructor, fallback and receive entries are identified
  // by their type.
  if (kind == AbiMethod::Kind::Function && m.name.empty())
    return fail("abi: " + std::string(where) + ": function without a name");
  auto in = parseParams(entry, "inputs", where);
  if (!in) return std::unexpected(in.error());
  m.inputs = std::move(*in);
  auto out = parseParams(entry, "outputs", where);
  if (!out) return std::unexpected(out.error());
  m.outputs = std::move(*out);

  auto mut = optString(entry, "stateMutability", where);
  if (!mut) return std::unexpected(mut.error());
  auto constant = optBool(entry, "constant", where);
  if (!constant) return std::unexpected(constant.error());
  auto payable = optBool(entry, "payable", where);
  if (!payable) return std::unexpected(payable.error());
  // The string wins when present. Otherwise it is derived from the flags, with payable tested
  // before constant, so an entry that sets both becomes "payable". With neither set it becomes
  // "nonpayable".
  if (!mut->empty()) {
    if (*mut != "pure" && *mut != "view" && *mut != "nonpayable" && *mut != "payable")
      return fail("abi: " + std::string(where) + ": unknown stateMutability \"" + *mut + "\"");
    m.stateMutability = *mut;
  } else if (payable->value_or(false)) {
    m.stateMutability = "payable";
  } else if (constant->value_or(false)) {
    m.stateMutability = "view";
  } else {
    m.stateMutability = "nonpayable";
  }
  // An explicit flag is kept as written, and only an absent one is derived from stateMutability,
  // so this must run after that field is set. An entry with just "view" gets constant true and
  // payable false.
  m.constant = constant->value_or(m.stateMutability == "view" || m.stateMutability == "pure");
  m.payable = payable->value_or(m.stateMutability == "payable");
  return m;
}

}  // namespace

// Turns the JSON text into an Abi, or into the first error met. A single bad entry rejects the
// whole interface, so no partly filled Abi is returned.
Result<Abi> Abi::parse(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (!doc.is_array()) return fail("abi: the interface is not a JSON list");
  Abi abi;
  // Exceptions thrown while walking the document are turned into an error result too, so callers
  // have one way to handle failure.
  try {
    std::size_t index = 0;
    for (const auto& entry : doc) {
      // Gives error messages a position, counted from zero over every list element, including
      // kinds that are skipped.
      std::string where = "entry " + std::to_string(index++);
      if (!entry.is_object()) return fail("abi: " + where + " is not an object");
      auto type = optString(entry, "type", where);
      if (!type) return std::unexpected(type.error());
      // The ABI JSON format lets type be omitted, in which case the entry is a function.
      if (type->empty()) *type = "function";
      if (*type == "function" || *type == "constructor" || *type == "fallback" || *type == "receive") {
        AbiMethod::Kind kind = *type == "function"      ? AbiMethod::Kind::Function
                               : *type == "constructor" ? AbiMethod::Kind::Constructor
                               : *type == "fallback"    ? AbiMethod::Kind::Fallback
                                                        : AbiMethod::Kind::Receive;
        auto m = parseMethod(entry, kind, where);
        if (!m) return std::unexpected(m.error());
        switch (kind) {
          // Functions accumulate, so overloads sharing a name are kept in document order. The
          // other three kinds have a single slot each, and a later entry replaces an earlier one.
          case AbiMethod::Kind::Function: abi.methods_.push_back(std::move(*m)); break;
          case AbiMethod::Kind::Constructor: abi.constructor_ = std::move(*m); break;
          case AbiMethod::Kind::Fallback: abi.fallback_ = std::move(*m); break;
          case AbiMethod::Kind::Receive: abi.receive_ = std::move(*m); break;
        }
      } else if (*type == "event") {
        AbiEvent ev;
        auto name = optString(entry, "name", where);
        if (!name) return std::unexpected(name.error());
        if (name->empty()) return fail("abi: " + where + ": event without a name");
        ev.name = std::move(*name);
        auto in = parseParams(entry, "inputs", where);
        if (!in) return std::unexpected(in.error());
        ev.inputs = std::move(*in);
        auto anon = optBool(entry, "anonymous", where);
        if (!anon) return std::unexpected(anon.error());
        ev.anonymous = anon->value_or(false);
        abi.events_.push_back(std::move(ev));
      }
      // Other entry kinds (custom errors) carry nothing this client uses.
    }
  } catch (const std::exception& e) {
    return fail(std::string("abi: ") + e.what());
  }
  return abi;
}

// Returns the first match in document order, so later overloads of the same name are not reachable
// this way. The pointer refers into methods_ and is valid only while this Abi lives and the list
// is unchanged.
const AbiMethod* Abi::method(std::string_view name) const {
  for (const auto& m : methods_)
    if (m.name == name) return &m;
  return nullptr;
}

const AbiMethod* Abi::methodBySelector(ByteView data) const {
  // The comparison below reads four bytes from data, so shorter input must be turned away first.
  if (data.size() < 4) return nullptr;
  for (const auto& m : methods_) {
    // Only the leading four bytes are compared, so complete call data can be passed in. Each
    // lookup hashes the signatures one by one until a match is found.
    Selector s = m.selector();
    if (std::equal(s.begin(), s.end(), data.begin())) return &m;
  }
  return nullptr;
}

const AbiEvent* Abi::event(std::string_view name) const {
  for (const auto& e : events_)
    if (e.name == name) return &e;
  return nullptr;
}

// Anonymous events are passed over because their logs carry no signature topic, so topic0 cannot
// identify them.
const AbiEvent* Abi::eventByTopic(const Hash32& topic0) const {
  for (const auto& e : events_)
    if (!e.anonymous && e.topic() == topic0) return &e;
  return nullptr;
}

Result<Bytes> Abi::pack(std::string_view name, AbiList args) const {
  const AbiMethod* m = method(name);
  if (m == nullptr) return fail("method '" + std::string(name) + "' not found");
  return m->encodeCall(std::move(args));
}

// A contract that declares no constructor takes no arguments. An empty list then encodes to zero
// bytes, and a non-empty one is an error.
Result<Bytes> Abi::packConstructor(AbiList args) const {
  if (constructor_) return constructor_->encodeCall(std::move(args));
  if (!args.empty()) return fail("argument count mismatch: " + std::to_string(args.size()) + " for 0");
  return Bytes{};
}

// Reads the return data of a call, using the method's outputs. Call data goes through decodeCall
// instead.
Result<AbiList> Abi::unpack(std::string_view name, ByteView data) const {
  const AbiMethod* m = method(name);
  if (m == nullptr) return fail("method '" + std::string(name) + "' not found");
  return m->decodeOutputs(data);
}

// Finds the method from the first four bytes and decodes the rest as its inputs. Unlike a lookup
// by name, this tells overloads apart, since their differing parameter types enter the hash.
Result<Abi::DecodedCall> Abi::decodeCall(ByteView data) const {
  if (data.size() < 4) return fail("abi: call data shorter than a selector");
  const AbiMethod* m = methodBySelector(data);
  if (m == nullptr) return fail("no method with id " + toHex0x(data.first(4)));
  auto args = m->decodeInputs(data.subspan(4));
  if (!args) return std::unexpected(args.error());
  // The method pointer placed here refers into this Abi, so the Abi must outlive its use.
  return DecodedCall{m, std::move(*args)};
}

}  // namespace tallyvane::eth
