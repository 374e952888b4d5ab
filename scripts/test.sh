#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
#   scripts/test.sh              the normal build (build/)
#   scripts/test.sh --sanitize   the same suite built with AddressSanitizer and
#                                UndefinedBehaviorSanitizer (build-sanitize/); or TALLYVANE_SANITIZE=1
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default
if [ "${1:-}" = "--sanitize" ] || [ "${TALLYVANE_SANITIZE:-0}" = 1 ]; then preset=sanitize; fi
scripts/setup.sh --tests
scripts/build.sh "$preset"
if [ "$preset" = sanitize ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi
ctest --preset "$preset" --parallel "$(nproc)"
