#!/usr/bin/env bash
# Configures and builds Tallyvane in build/ (or the preset given as $1). TALLYVANE_WERROR=1 makes
# every compiler warning an error (CI sets it); otherwise warnings are only shown.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
werror=OFF
if [ "${TALLYVANE_WERROR:-0}" = 1 ]; then werror=ON; fi
cmake --preset "$preset" -DTALLYVANE_WERROR="$werror" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)"
