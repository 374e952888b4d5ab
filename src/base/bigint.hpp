// Big integers: arbitrary precision for amounts, 256 bits for what the chain holds.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>

namespace tallyvane {

/// Arbitrary-precision signed integer (amounts before range checks).
using BigInt = boost::multiprecision::cpp_int;
/// Unsigned 256-bit integer as the chain holds it (wraps on overflow: check ranges with BigInt first).
using U256 = boost::multiprecision::uint256_t;

}  // namespace tallyvane
