// What a token contract says of itself (code, decimals, symbol, a holder's balance), read from the
// node in one request, and token amounts typed in the token's own units.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bigint.hpp"
#include "base/result.hpp"
#include "eth/address.hpp"
#include "eth/rpc/client.hpp"
#include "wallet/calldata_display.hpp"

namespace tallyvane {

class ConfigStore;

/// The node calls that read token `token`: its code, decimals() and symbol(), and with `holder`
/// also holder's balanceOf, in this order (`kTokenCalls` or `kTokenCalls + 1` of them). Append
/// them to a batch and read their answers with `tokenInfoFrom`.
inline constexpr std::size_t kTokenCalls = 3;
[[nodiscard]] std::vector<eth::BatchCall> tokenInfoCalls(const eth::Address& token,
                                                         const std::optional<eth::Address>& holder = std::nullopt);
/// What the answers to `tokenInfoCalls` say; `answers` holds exactly theirs.
[[nodiscard]] TokenInfo tokenInfoFrom(const eth::Address& token, std::span<const Result<eth::Json>> answers);
/// Reads token `token` in one request (one call at a time where the node takes no batches). A node
/// that cannot be reached is an error; a token that has no code or does not answer is not (see
/// `TokenInfo::problem`).
[[nodiscard]] Result<TokenInfo> readTokenInfo(eth::RpcClient& client, const eth::Address& token);

/// A token amount typed in the token's units with `decimals` places, as its raw integer: digits with
/// at most one point, no sign, blank or exponent; more fraction digits than `decimals` is refused,
/// never rounded; at most 2^256 - 1.
[[nodiscard]] Result<BigInt> parseTokenAmount(std::string_view text, unsigned decimals);

/// The tokens of the configuration file's `tokens` list in `settings`, each address read strictly
/// (EIP-55 checksum when in mixed case); none listed gives an empty list. An entry that is no
/// address is an error naming it.
[[nodiscard]] Result<std::vector<eth::Address>> configuredTokens(const ConfigStore& settings);

}  // namespace tallyvane
