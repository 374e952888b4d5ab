#!/usr/bin/env bash
# Reading a wallet with 1,000 transactions: `list` and `info` batched, one call at a time
# (TALLYVANE_NO_BATCH=1) and as a loop of `cast call` doing the same reads, through a proxy that
# adds 20 ms to every request; then the whole-process wall time and peak memory of `info` against
# the equivalent `cast` calls on a plain local node. Prints figures; not part of the tests.
#
#   bench/wallet_bench.sh                 # after scripts/build.sh (uses build/tallyvane)
#   TXS=1000 CAST_IDS=100 DELAY_MS=20 bench/wallet_bench.sh
#   bench/wallet_bench.sh --list          # only `list`, over 1,000 and 10,000 IDs, against its targets
#
# CAST_IDS bounds the `cast call` loop of `list` (two processes per ID); its time is also shown
# scaled to all IDs. With --list the wallet gets 10,000 transactions (TXS; making them takes some
# 20-40 s) and `list` is timed over its first 1,000 IDs and over all of them, RUNS times each
# (default 5), as whole processes behind the proxy; the median is set against the targets (0.2 s
# and 1 s) and the batched output compared with one call at a time over the first 1,000. On a
# machine busy with other work, RT=1 (as root) runs anvil, the proxy and `list` at real-time
# priority (SCHED_FIFO 10) for the timed runs only, which stands in for an idle machine.
set -euo pipefail
listOnly=0
[ "${1:-}" = "--list" ] && listOnly=1
root="$(cd "$(dirname "$0")/.." && pwd)"
tv="${TALLYVANE:-$root/build/tallyvane}"
anvil="$root/node_modules/.bin/anvil"
# The native cast binary: node_modules/.bin/cast is a node launcher that adds ~150 ms to each run.
cast="$root/node_modules/@foundry-rs/cast-linux-amd64/bin/cast"
if [ "$listOnly" = 1 ]; then txs="${TXS:-10000}"; else txs="${TXS:-1000}"; fi
runs="${RUNS:-5}"
castIds="${CAST_IDS:-100}"
delay="${DELAY_MS:-20}"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
"$anvil" --port "$port" --silent >anvil.log 2>&1 &
pids+=($!)
node="http://127.0.0.1:$port"
for _ in $(seq 100); do "$cast" block-number --rpc-url "$node" >/dev/null 2>&1 && break; sleep 0.2; done

node "$root/bench/latency-proxy.mjs" "$node" "$delay" >proxy.out &
pids+=($!)
for _ in $(seq 100); do grep -q listening proxy.out 2>/dev/null && break; sleep 0.1; done
proxy="http://127.0.0.1:$(awk '{print $2}' proxy.out)"

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }
requests() { curl -s "$proxy/count"; }
resetCount() { curl -s "$proxy/reset" >/dev/null; }

# The wallet: owners a new key-store account and anvil's second development account, 2 required,
# so every submission stays pending; the submissions are sent in JSON-RPC batches as the
# impersonated owner.
dev1=0x70997970C51812dc3A010C7d01b50e0d17dc79C8
printf 'pw\npw\n' | "$tv" -c none.toml -w keys account new >new.out 2>&1
owner="$(grep -Eo '0x[0-9a-fA-F]{40}' new.out | head -1)"
"$cast" rpc --rpc-url "$node" anvil_setBalance "$owner" 0x3635C9ADC5DEA00000 >/dev/null
printf 'pw\n' | "$tv" -c cfg.toml -w keys -i "$node" -f "$owner" deploy -o "$owner,$dev1" -r 2 >deploy.out 2>&1
wallet="$(grep -o 'Contract deploy: 0x[0-9a-fA-F]*' deploy.out | awk '{print $3}')"
"$cast" rpc --rpc-url "$node" anvil_impersonateAccount "$owner" >/dev/null
data="$("$cast" calldata 'submitTransaction(address,uint256,bytes)' "$dev1" 1 0x)"
# Anvil mining each of a thousand queued submissions in a block of its own stalls; with automine
# off they go into the pool and a few blocks take them all. Full blocks raise the base fee until
# the queued submissions' price falls below it and anvil drops them: it is set back to 0 before
# each block.
setupStart="$(date +%s.%N)"
python3 - "$node" "$owner" "$wallet" "$data" "$txs" <<'PY'
import json, sys, urllib.request
node, owner, wallet, data, n = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
def post(payload):
    req = urllib.request.Request(node, json.dumps(payload).encode(), {"content-type": "application/json"})
    return json.load(urllib.request.urlopen(req, timeout=120))
def rpc(method, params):
    answer = post({"jsonrpc": "2.0", "id": 1, "method": method, "params": params})
    if "error" in answer: sys.exit(f"{method} failed: {answer['error']}")
    return answer["result"]
base = int(rpc("eth_getTransactionCount", [owner, "pending"]), 16)
rpc("evm_setAutomine", [False])
rpc("anvil_setNextBlockBaseFeePerGas", ["0x0"])
for start in range(0, n, 200):
    calls = [{"jsonrpc": "2.0", "id": i, "method": "eth_sendTransaction",
              "params": [{"from": owner, "to": wallet, "data": data, "gas": "0x100000", "nonce": hex(base + i)}]}
             for i in range(start, min(n, start + 200))]
    for answer in post(calls):
        if "error" in answer: sys.exit(f"submission failed: {answer['error']}")
for _ in range(1000):
    rpc("anvil_setNextBlockBaseFeePerGas", ["0x0"])
    rpc("evm_mine", [])
    if int(rpc("eth_getTransactionCount", [owner, "latest"]), 16) >= base + n: break
rpc("evm_setAutomine", [True])
PY
# Every submission mined before anything is measured.
for _ in $(seq 600); do
  count="$("$cast" call --rpc-url "$node" "$wallet" 'transactionCount()(uint256)' | awk '{print $1}')"
  [ "$count" -ge "$txs" ] && break
  sleep 0.1
done
[ "$count" -ge "$txs" ] || { echo "only $count of $txs submissions mined" >&2; exit 1; }
setupSecs="$(python3 -c "print(f'{$(date +%s.%N) - $setupStart:.1f}')")"
echo "wallet $wallet with $count transactions (made in $setupSecs s); proxy adds ${delay} ms per request"
echo

if [ "$listOnly" = 1 ]; then
  prio=()
  if [ "${RT:-0}" = 1 ]; then
    prio=(chrt -f 10)
    for p in $(pgrep -f "anvil-linux-amd64/bin/anvil --port $port") $(pgrep -f "latency-proxy.mjs $node"); do
      chrt -a -f -p 10 "$p"
    done
    echo "anvil, the proxy and list at real-time priority (SCHED_FIFO 10)"
  fi
  # Whole processes, RUNS times each; requests as the proxy counted them in the last run.
  printf '%-22s %9s %10s %19s %8s %8s\n' "list" "requests" "median s" "min-max s" "target" "ratio"
  for ids in 1000 10000; do
    [ "$ids" -le "$count" ] || continue
    walls=()
    for ((r = 0; r < runs; r++)); do
      curl -s "$proxy/reset" >/dev/null
      t0="$(date +%s.%N)"
      "${prio[@]}" "$tv" -c none.toml -i "$proxy" -a "$wallet" list --toindex "$ids" >"list-$ids.out"
      t1="$(date +%s.%N)"
      walls+=("$(python3 -c "print($t1 - $t0)")")
    done
    target=1; [ "$ids" -le 1000 ] && target=0.2
    python3 - "$ids" "$(curl -s "$proxy/count")" "$target" "${walls[*]}" <<'PY'
import statistics, sys
ids, requests, target, walls = sys.argv[1], sys.argv[2], float(sys.argv[3]), [float(x) for x in sys.argv[4].split()]
med = statistics.median(walls)
print(f"{ids + ' IDs, batched':<22} {requests:>9} {med:>10.3f} {min(walls):>9.3f}-{max(walls):<9.3f} {target:>8.1f} {med / target:>8.2f}")
PY
  done
  TALLYVANE_NO_BATCH=1 "$tv" -c none.toml -i "$proxy" -a "$wallet" list --toindex 1000 >list-single.out
  cmp -s list-single.out list-1000.out && echo "(1000 IDs: same output as one call at a time)" ||
    echo "1000 IDs: OUTPUT DIFFERS from one call at a time"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

printf '%-34s %10s %12s\n' "run" "requests" "wall s"
measure() {  # label, then the command
  local label="$1"; shift
  resetCount
  local t0 t1; t0="$(now)"
  "$@" >"$work/last.out"
  t1="$(now)"
  printf '%-34s %10s %12s\n' "$label" "$(requests)" "$(elapsed "$t0" "$t1")"
}
tvp=("$tv" -c none.toml -i "$proxy" -a "$wallet")

measure "list, batched" "${tvp[@]}" list
cp last.out list-batched.out
measure "list, one call at a time" env TALLYVANE_NO_BATCH=1 "${tvp[@]}" list
cmp -s last.out list-batched.out && echo "  (same output as batched)" || echo "  OUTPUT DIFFERS from batched"
castList() {
  for ((i = 0; i < castIds; i++)); do
    "$cast" call --rpc-url "$proxy" "$wallet" 'isConfirmed(uint256)(bool)' "$i"
    "$cast" call --rpc-url "$proxy" "$wallet" 'transactions(uint256)(address,uint256,bytes,bool)' "$i"
  done
}
resetCount
t0="$(now)"; castList >/dev/null; t1="$(now)"
castSecs="$(elapsed "$t0" "$t1")"
printf '%-34s %10s %12s   (scaled to %s IDs: %s s)\n' "list, cast call loop ($castIds IDs)" "$(requests)" "$castSecs" \
  "$count" "$(python3 -c "print(f'{$castSecs * $count / $castIds:.1f}')")"

measure "info, batched" "${tvp[@]}" info
cp last.out info-batched.out
measure "info, one call at a time" env TALLYVANE_NO_BATCH=1 "${tvp[@]}" info
cmp -s last.out info-batched.out && echo "  (same output as batched)" || echo "  OUTPUT DIFFERS from batched"
castInfo() {  # the reads of `info`: balance and five constant calls
  local url="$1"
  "$cast" balance --rpc-url "$url" "$wallet"
  "$cast" call --rpc-url "$url" "$wallet" 'getOwners()(address[])'
  "$cast" call --rpc-url "$url" "$wallet" 'required()(uint256)'
  "$cast" call --rpc-url "$url" "$wallet" 'dailyLimit()(uint256)'
  "$cast" call --rpc-url "$url" "$wallet" 'calcMaxWithdraw()(uint256)'
  "$cast" call --rpc-url "$url" "$wallet" 'spentToday()(uint256)'
}
measure "info, cast calls" castInfo "$proxy"
measure "info 7, batched" "${tvp[@]}" info 7

echo
echo "info on plain anvil (no proxy): whole process, median of 5"
timed() {  # prints "wall_s peak_kib" of the command
  /usr/bin/time -f '%e %M' -o "$work/time.out" "$@" >/dev/null
  cat "$work/time.out"
}
report() {
  local label="$1"; shift
  local walls=() mems=()
  for _ in 1 2 3 4 5; do
    read -r w m < <(timed "$@")
    walls+=("$w"); mems+=("$m")
  done
  python3 - "$label" "${walls[*]}" "${mems[*]}" <<'PY'
import statistics, sys
label, walls, mems = sys.argv[1], [float(x) for x in sys.argv[2].split()], [int(x) for x in sys.argv[3].split()]
print(f"{label:<40} wall {statistics.median(walls):.3f} s   peak RSS {max(mems) / 1024:.1f} MiB")
PY
}
report "tallyvane info" "$tv" -c none.toml -i "$node" -a "$wallet" info
castSeq() {  # six cast processes one after another: wall time of all, peak RSS of the largest
  local peak=0 t0 t1
  t0="$(now)"
  for args in "balance $wallet" "call $wallet getOwners()(address[])" "call $wallet required()(uint256)" \
              "call $wallet dailyLimit()(uint256)" "call $wallet calcMaxWithdraw()(uint256)" \
              "call $wallet spentToday()(uint256)"; do
    # shellcheck disable=SC2086
    /usr/bin/time -f '%M' -o "$work/m.out" "$cast" $args --rpc-url "$node" >/dev/null
    m="$(cat "$work/m.out")"; ((m > peak)) && peak=$m
  done
  t1="$(now)"
  echo "$(elapsed "$t0" "$t1") $peak"
}
walls=(); mems=()
for _ in 1 2 3 4 5; do read -r w m < <(castSeq); walls+=("$w"); mems+=("$m"); done
python3 - "${walls[*]}" "${mems[*]}" <<'PY'
import statistics, sys
walls, mems = [float(x) for x in sys.argv[1].split()], [int(x) for x in sys.argv[2].split()]
print(f"{'6 cast processes (same reads)':<40} wall {statistics.median(walls):.3f} s   peak RSS {max(mems) / 1024:.1f} MiB (largest one)")
PY
