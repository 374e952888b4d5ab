/*
 * Words the hints that follow a refused input or a missing key file. One function prints its hint
 * itself, and only for a checksum mismatch; the other two return the text for the caller to print.
 */
#include "app/hints.hpp"

#include <ostream>

#include "base/text.hpp"
#include "eth/address.hpp"
#include "term/print.hpp"

namespace tallyvane {

void hintChecksum(std::ostream& err, std::string_view typed) {
  if (!eth::hasWrongChecksum(typed)) return;
  err << "Hint: " << typed
      << " mixes upper and lower case but is not the EIP-55 checksum of any address: it may hold a typo. "
         "Check it, or type it in one case only.\n"
      << std::flush;
}

// Any unit other than exactly "WEI" gets the ORL wording.
std::string amountHint(std::string_view unit) {
  const std::string shape =
      unit == "WEI" ? "an amount in WEI is a whole number of digits, such as 1500000000000000000"
                    : "an amount in ORL is digits with at most one decimal point and 18 decimals, such as 1.5 or "
                      "0.001 (or a whole number of WEI with -u WEI)";
  return shape + "; no unit letters (the unit goes with -u), commas, blanks, signs or exponents";
}

// The directory name is escaped so that control characters in it do not reach the terminal raw.
std::string keyStoreSearched(std::string_view dir) {
  return formatf("the key files were looked for in %s: name another key-store directory with -w <directory>",
                 escapeControls(dir));
}

}  // namespace tallyvane
