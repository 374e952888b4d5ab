#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/ and runs each target for a fixed time (default 60 s):
#
#   scripts/fuzz.sh [seconds per target] [target...]   # targets: rlp signed_tx signed_tx_line abi keyfile rpc config cmd decimal
#
# Each target starts from its checked-in seeds (fuzz/corpus/<target>/) and grows a working corpus
# in fuzz/corpus-work/<target>/ (not checked in; kept between runs, so a campaign can go on in
# several sittings). A crash input is written to fuzz/regressions/<target>/, where the regression
# test replays it; the script then ends with status 1. FUZZ_JOBS=n runs n targets at a time.
# FUZZ_SEED=n fixes libFuzzer's random seed, so that a run from the same corpus tries the same
# inputs in the same order (CI sets it, and a longer local run with the same seed and an empty
# working corpus covers what CI will try); FUZZ_WORK=dir puts the working corpora elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
all=(rlp signed_tx signed_tx_line abi keyfile rpc config cmd decimal)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")
for t in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $t "* ]] || { echo "fuzz: unknown target '$t' (targets: ${all[*]})" >&2; exit 1; }
done
jobs="${FUZZ_JOBS:-1}"
work="${FUZZ_WORK:-fuzz/corpus-work}"
seed_arg=()
if [ -n "${FUZZ_SEED:-}" ]; then
  [[ "$FUZZ_SEED" =~ ^[0-9]+$ ]] || { echo "fuzz: FUZZ_SEED must be a number" >&2; exit 1; }
  seed_arg=(-seed="$FUZZ_SEED")
fi

scripts/setup.sh --fuzz
cxx="$(command -v clang++-19 || true)"
[ -n "$cxx" ] || { echo "fuzz: clang++-19 not found" >&2; exit 1; }
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLYVANE_LINE_TABLES="$([ "${TALLYVANE_LINE_TABLES:-0}" = 1 ] && echo ON || echo OFF)" \
  -DTALLYVANE_PCH="$([ "${TALLYVANE_PCH:-0}" = 1 ] && echo ON || echo OFF)" \
  -DTALLYVANE_FAST_LINK="$([ "${TALLYVANE_FAST_LINK:-0}" = 1 ] && echo ON || echo OFF)" \
  -DTALLYVANE_FUZZ=ON -DTALLYVANE_SANITIZE=ON -DTALLYVANE_BUILD_TESTS=OFF -DTALLYVANE_BUILD_BENCH=OFF >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build build-fuzz --parallel "$(nproc)" --target "${build_targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
logs=build-fuzz/logs
mkdir -p "$logs"

run_one() {
  local t="$1"
  mkdir -p "$work/$t" "fuzz/regressions/$t"
  local start=$SECONDS status=0
  "build-fuzz/fuzz/fuzz_$t" "${seed_arg[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="fuzz/regressions/$t/" \
    "$work/$t" "fuzz/corpus/$t" >"$logs/$t.log" 2>&1 || status=$?
  local runs cov
  runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$logs/$t.log" | grep -Eo '[0-9]+$' || echo '?')"
  cov="$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$logs/$t.log" | tail -1 || true)"
  if ((status)); then
    echo "fuzz $t: FAILED after $((SECONDS - start)) s ($runs runs, $cov); see $logs/$t.log and fuzz/regressions/$t/"
    tail -n 60 "$logs/$t.log" | sed "s/^/fuzz $t: /"
    return 1
  fi
  echo "fuzz $t: ran $((SECONDS - start)) s, $runs runs, $cov, no crash"
}

failed=0
running=0
for t in "${targets[@]}"; do
  if ((jobs > 1)); then
    run_one "$t" &
    running=$((running + 1))
    if ((running >= jobs)); then wait -n || failed=1; running=$((running - 1)); fi
  else
    run_one "$t" || failed=1
  fi
done
while ((running > 0)); do wait -n || failed=1; running=$((running - 1)); done
exit "$failed"
