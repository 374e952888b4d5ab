// A call of any contract typed on the command line, encoded and shown.
#include "app/typed_call.hpp"

#include "base/text.hpp"
#include "eth/hex.hpp"

namespace tallyvane {

namespace {

/// A decoded value as it is shown: an address in checksum form, an integer in decimal, bytes as
/// 0x hex, a string in double quotes with controls escaped, arrays as [a, b] and tuples as (a, b).
std::string shownValue(const eth::AbiType& type, const eth::AbiValue& value) {
  using K = eth::AbiType::Kind;
  if (const eth::AbiList* list = value.list()) {
    const bool tuple = type.kind == K::Tuple;
    std::string out = tuple ? "(" : "[";
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i != 0) out += ", ";
      const eth::AbiType& et = tuple ? type.components[i] : *type.elem;
      out += shownValue(et, (*list)[i]);
    }
    return out + (tuple ? ")" : "]");
  }
  if (const std::string* s = value.string()) return "\"" + escapeControls(*s) + "\"";
  if (const Bytes* b = value.bytes()) return eth::toHex0x(*b);
  return escapeControls(value.toString());
}

}  // namespace

Result<TypedCall> encodeTypedCall(std::string_view signatureText, std::span<const std::string> words) {
  auto signature = eth::parseCallSignature(signatureText);
  if (!signature) return std::unexpected(signature.error());
  auto data = eth::encodeCallWords(*signature, words);
  if (!data) return std::unexpected(data.error());
  return TypedCall{std::move(*signature), std::move(*data)};
}

Result<std::string> describeTypedCall(const TypedCall& call, std::string_view prefix) {
  std::string out;
  const eth::Selector sel = call.signature.selector();
  out.append(prefix)
      .append(escapeControls(call.signature.canonical()))
      .append(" (selector ")
      .append(eth::toHex0x(sel))
      .append(")\n");
  // What is shown is what the bytes say: the call data decoded back, in its one standard encoding.
  const ByteView args = call.data.size() >= 4 ? ByteView(call.data).subspan(4) : ByteView();
  auto values = eth::abiDecodeExact(call.signature.inputs, args);
  if (!values || values->size() != call.signature.inputs.size())
    return fail("the call data does not decode back to its arguments" +
                (values ? std::string() : ": " + values.error().message()));
  {
    for (std::size_t i = 0; i < values->size(); ++i) {
      const eth::AbiType& type = call.signature.inputs[i];
      out.append(prefix)
          .append("  ")
          .append(std::to_string(i + 1))
          .append(" (")
          .append(type.canonical())
          .append("): ")
          .append(shownValue(type, (*values)[i]))
          .append("\n");
    }
  }
  out.append(prefix).append("call data: ").append(eth::toHex0x(call.data)).append("\n");
  return out;
}

}  // namespace tallyvane
