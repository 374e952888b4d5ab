// Hints on standard error for a user who would otherwise be stuck.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace tallyvane {

/// When a typed address was refused for its mixed-case checksum alone, says so on standard error
/// (the caller has printed its own refusal); nothing otherwise.
void hintChecksum(std::ostream& err, std::string_view typed);

/// The hints for the settings a command cannot go without.
inline constexpr std::string_view kHintNoWallet =
    "no wallet is configured: name it with -a <address> (or TALLYVANE_CONTRACT_ADDRESS, or contractAddress in the "
    "configuration file), or make one with `tallyvane deploy -s`";
inline constexpr std::string_view kHintNoSender =
    "no sender is configured: name it with -f <address> (or TALLYVANE_FROM), or set one up with `tallyvane init`";

/// The hint after a unit that is not one of the units (they are compared byte for byte).
inline constexpr std::string_view kHintUnits = "the unit is ORL or WEI, in capital letters: -u ORL or -u WEI";
/// The hint after an amount text that could not be read: what an amount in `unit` looks like.
[[nodiscard]] std::string amountHint(std::string_view unit);

/// The hint that names the key-store directory where an account's key file was not found.
[[nodiscard]] std::string keyStoreSearched(std::string_view dir);

}  // namespace tallyvane
