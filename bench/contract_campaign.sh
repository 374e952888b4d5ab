#!/usr/bin/env bash
# The wallet contract's long random campaign: sequences of calls against a model of its rules on a
# local anvil node, for MINUTES minutes from seed SEED. Prints "N sequences, M steps, K divergences";
# each divergence is printed above it, shrunk, with the command that replays it. Exit status 1 when
# there was a divergence. Not part of the tests (the suite runs a short fixed-seed campaign).
#
#   bench/contract_campaign.sh SEED MINUTES      # after scripts/build.sh (uses build/tests)
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: bench/contract_campaign.sh SEED MINUTES" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
test="${CAMPAIGN_TEST:-$root/build/tests/contract_campaign_test}"
if [ ! -x "$test" ]; then
  echo "contract_campaign: $test is not built (cmake --build build --target contract_campaign_test)" >&2
  exit 2
fi
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
TALLYVANE_CAMPAIGN_SEED="$1" TALLYVANE_CAMPAIGN_MINUTES="$2" \
  "$test" --gtest_filter=ContractCampaign.Long --gtest_brief=1 >"$log" 2>&1 || status=$?
# The failures (with their replay commands), then the count line.
grep -v -E '^([0-9]+ sequences, |Running main|\[)' "$log" || true
line="$(grep -E '^[0-9]+ sequences, [0-9]+ steps, [0-9]+ divergences$' "$log" | tail -n 1 || true)"
if [ -z "$line" ]; then
  cat "$log" >&2
  echo "contract_campaign: the campaign did not finish" >&2
  exit 1
fi
echo "$line"
exit "$status"
