#!/usr/bin/env bash
# Configures and builds Tallyvane in build/ (or the preset given), everything: the program, the
# tests, the benchmarks, the completions and the manual page. With --program only the program
# (build/tallyvane), without the tests and benchmarks, which then need neither GoogleTest nor
# libcurl: what the demonstration needs. TALLYVANE_WERROR=1 makes every compiler warning an error
# (CI sets it); otherwise warnings are only shown. TALLYVANE_LINE_TABLES=1 keeps only line tables
# in the debug information, TALLYVANE_PCH=1 precompiles the common headers and TALLYVANE_FAST_LINK=1
# links with lld where it is installed: all three make a build from nothing faster (CI sets them)
# and change nothing the program does.
#   scripts/build.sh [preset] [--program]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default program=0
for arg in "$@"; do
  case "$arg" in
    --program) program=1 ;;
    -*) echo "build: unknown argument '$arg' (--program)" >&2; exit 1 ;;
    *) preset="$arg" ;;
  esac
done
werror=OFF
if [ "${TALLYVANE_WERROR:-0}" = 1 ]; then werror=ON; fi
onoff() { if [ "${1:-0}" = 1 ]; then echo ON; else echo OFF; fi; }
options=(-DTALLYVANE_WERROR="$werror" -DTALLYVANE_LINE_TABLES="$(onoff "${TALLYVANE_LINE_TABLES:-0}")"
  -DTALLYVANE_PCH="$(onoff "${TALLYVANE_PCH:-0}")" -DTALLYVANE_FAST_LINK="$(onoff "${TALLYVANE_FAST_LINK:-0}")")
if ((program)); then
  cmake --preset "$preset" "${options[@]}" -DTALLYVANE_BUILD_TESTS=OFF -DTALLYVANE_BUILD_BENCH=OFF >/dev/null
  cmake --build --preset "$preset" --target tallyvane --parallel "$(nproc)"
  exit 0
fi
# A build directory configured by --program before gets its tests (and, in the default preset,
# its benchmarks) back.
again=(-DTALLYVANE_BUILD_TESTS=ON)
if [ "$preset" = default ]; then again+=(-DTALLYVANE_BUILD_BENCH=ON); fi
cmake --preset "$preset" "${options[@]}" "${again[@]}" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)"
