// What the build command shares with its guide.
#pragma once

#include <string>
#include <string_view>

#include "app/transaction_file.hpp"
#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/abi/abi.hpp"

namespace tallyvane {

class CLIRecord;
namespace bind {
struct TransactOpts;
}  // namespace bind

namespace guide {

/// One line typed at the prompt `text`.
[[nodiscard]] Result<std::string> prompt(CLIRecord& cli, std::string_view text);
/// The transaction ID among an action's arguments (the first).
[[nodiscard]] const BigInt& idParam(const eth::AbiList& params);
/// The call data of a built action with its arguments.
[[nodiscard]] Result<Bytes> actionCallData(TxAction action, const eth::AbiList& params);
/// The name offered for the transaction file: the local time as YYYYMMDDhhmmss.tx.
[[nodiscard]] std::string defaultTxFileName();

}  // namespace guide

/// Options for the record's transaction's sender whose signer records the unsigned transaction
/// into it and refuses with errNoSignTransactor; sets the signing network ID from the node.
[[nodiscard]] Result<bind::TransactOpts> getNoSignTransactOpts(CLIRecord& cli);
/// The build guide: wallet, signer, action and its arguments, and offline the node questions,
/// asked into the record's transaction. With `submission` (destination, value, call data: a call
/// typed on the command line) the action is that submission and the guide does not ask for one.
[[nodiscard]] Status applyTxGuide(CLIRecord& cli, bool offline, const eth::AbiList* submission = nullptr);

}  // namespace tallyvane
