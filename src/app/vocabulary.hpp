// The application's vocabulary: fixed error values and constants.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bigint.hpp"
#include "base/result.hpp"

namespace tallyvane {

// ---- Fixed error values: each made once; recognise one by comparing with `==`. -------------
inline const Error errNoSignTransactor{"no sign transactor"};
inline const Error errBigSetString{"Big SetString Error"};
inline const Error errIllegalAmount{"Illegal Amount"};
inline const Error errIllegalUnit{"Illegal Unit"};
inline const Error errCliTranNil{"Cli tran error"};
inline const Error errRequiredFromAddress{"required flag(s) \"from\" not set"};
inline const Error errFromAddressIllegal{"from address illegal"};
inline const Error errRequiredToAddress{"not set to address"};
inline const Error errToAddressIllegal{"to address illegal"};
inline const Error errWalletPathEmppty{"empty wallet, create account first"};
inline const Error errAmount0{"not set send amount or amount is 0"};
inline const Error errValueExceeds{"value exceeds the maximum"};
inline const Error errRequiredContractAddress{"not set contract address"};
inline const Error errContractAddressIllegal{"contract address illegal"};

// ---- Constants ------------------------------------------------------------------------------
inline const BigInt big10{10};
/// One ORL in WEI: 10^18.
inline const BigInt big1ORLInWEI = boost::multiprecision::pow(big10, 18);
/// 2^256 - 1, the largest amount the chain holds.
inline const BigInt maxValue{"0x" + std::string(64, 'f')};
/// The unit names, compared byte for byte.
inline const std::vector<std::string> DenominationList{"ORL", "WEI"};
/// The text that units are listed with in usage texts.
inline constexpr std::string_view AvailableUnits = "Available unit: ORL, WEI";
inline constexpr std::string_view GasFail =
    "failed to estimate gas needed: gas required exceeds allowance or always failing transaction";

/// There is no public Orlichain node: the default is the conventional local node.
inline constexpr std::string_view DefaultRPCURL = "http://127.0.0.1:8545";
/// Chain ID of the common local development chains, used where no node is asked.
inline constexpr std::uint64_t DefaultChainID = 31337;
inline constexpr std::string_view DefaultConfigPath = "./config.toml";
inline constexpr std::string_view DefaultWalletPath = "./wallet/";
#ifndef TALLYVANE_VERSION
#error "TALLYVANE_VERSION is defined by the build, from the project's version in CMakeLists.txt"
#endif
inline constexpr std::string_view Version = TALLYVANE_VERSION;

}  // namespace tallyvane
