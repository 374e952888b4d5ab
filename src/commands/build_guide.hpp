// What the build command shares with its guide.
#pragma once

#include <string>
#include <string_view>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/abi/abi.hpp"

namespace tallyvane::guide {

/// One line typed at the prompt `text`.
[[nodiscard]] Result<std::string> prompt(std::string_view text);
/// The transaction ID among an action's arguments (the first).
[[nodiscard]] const BigInt& idParam(const eth::AbiList& params);
/// The call data of a built action with its arguments.
[[nodiscard]] Result<Bytes> actionCallData(int action, const eth::AbiList& params);
/// The name offered for the transaction file: the local time as YYYYMMDDhhmmss.tx.
[[nodiscard]] std::string defaultTxFileName();

}  // namespace tallyvane::guide
