#include "app/hints.hpp"

#include <iostream>

#include "base/text.hpp"
#include "eth/address.hpp"
#include "term/print.hpp"

namespace tallyvane {

void hintChecksum(std::string_view typed) {
  if (!eth::hasWrongChecksum(typed)) return;
  std::cout << std::flush;
  std::cerr << "Hint: " << typed
            << " mixes upper and lower case but is not the EIP-55 checksum of any address: it may hold a typo. "
               "Check it, or type it in one case only.\n"
            << std::flush;
}

std::string keyStoreSearched(std::string_view dir) {
  return formatf("the key files were looked for in %s: name another key-store directory with -w <directory>",
                 escapeControls(dir));
}

}  // namespace tallyvane
