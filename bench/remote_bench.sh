#!/usr/bin/env bash
# Every sending command against a distant node: anvil behind the latency proxy (100 ms added to
# every request, then 20 ms), each command and its `cast` equivalent (the same transaction, the
# same key file) run interleaved, RUNS times each (default 5). Prints per command the median wall
# time, the requests the proxy counted, the same for cast, the ratio, the target and the verdict;
# then the requests of the reading commands, whose target is a count. Not part of the tests.
#
#   bench/remote_bench.sh                      # after scripts/build.sh (uses build/tallyvane)
#   RUNS=7 DELAYS="100 20" bench/remote_bench.sh
#   ONLY="pay confirm" bench/remote_bench.sh   # some commands only
#   RT=1 bench/remote_bench.sh                 # as root, on a machine busy with other work
#   PROMPT=1 bench/remote_bench.sh             # the passphrase typed (piped) instead of a file
#
# On a machine busy with other work both programs mostly wait for a processor (each derives the
# key with scrypt); RT=1 (as root) runs anvil, the proxy and the timed commands at real-time
# priority (SCHED_FIFO 10), which stands in for an idle machine.
# The wallets: W1 is 1-of-1 (pay executes at once); W3 is 3-of-3, so that submissions stay
# pending and confirm, revoke and execute always find a wallet transaction in the state they need.
# Each owner's key file is used by both programs (cast with --keystore and --password), so both
# pay the same key derivation. Both know the passphrase without asking: cast from --password,
# tallyvane from --password-file, so that it derives the key while the node is asked. With
# PROMPT=1 tallyvane reads it at its prompt instead (piped), after showing the transaction, and
# derives the key only then. `broadcast` sends a transaction signed beforehand (untimed) with the
# sender's next nonce; cast's equivalent is `cast send` of the same transaction.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tv="${TALLYVANE:-$root/build/tallyvane}"
anvil="$root/node_modules/.bin/anvil"
# The native cast binary: node_modules/.bin/cast is a node launcher that adds ~150 ms to each run.
cast="$root/node_modules/@foundry-rs/cast-linux-amd64/bin/cast"
runs="${RUNS:-5}"
delays="${DELAYS:-100 20}"
only="${ONLY:-}"
target="${TARGET:-0.6}"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
"$anvil" --port "$port" --silent >anvil.log 2>&1 &
pids+=($!)
node="http://127.0.0.1:$port"
for _ in $(seq 100); do "$cast" block-number --rpc-url "$node" >/dev/null 2>&1 && break; sleep 0.2; done

# Three owners in one key store, passphrase "pw", each with 1,000 ORL.
printf 'pw\npw\n' | "$tv" -c none.toml -w keys account new -n 3 >new.out 2>&1
mapfile -t owners < <(grep -Eo '0x[0-9a-fA-F]{40}' new.out | head -3)
A="${owners[0]}" B="${owners[1]}" C="${owners[2]}"
keyOf() { grep -il "\"address\": *\"$(echo "${1#0x}" | tr 'A-F' 'a-f')\"" keys/* | head -1; }
for o in "$A" "$B" "$C"; do "$cast" rpc --rpc-url "$node" anvil_setBalance "$o" 0x3635C9ADC5DEA00000 >/dev/null; done
keyA="$(keyOf "$A")" keyB="$(keyOf "$B")" keyC="$(keyOf "$C")"

deployWallet() {  # owners, required; prints the address
  printf 'pw\n' | "$tv" -c "deploy-$RANDOM.toml" -w keys -i "$node" -f "$A" deploy -o "$1" -r "$2" >deploy.out 2>&1
  grep -o 'Contract deploy: 0x[0-9a-fA-F]*' deploy.out | awk '{print $3}'
}
W1="$(deployWallet "$A" 1)"
W3="$(deployWallet "$A,$B,$C" 3)"
creationHash="$(grep -o 'Transaction waiting to be mined: 0x[0-9a-fA-F]*' deploy.out | awk '{print $6}')"
creationCode="$("$cast" tx --rpc-url "$node" "$creationHash" input)"
"$cast" rpc --rpc-url "$node" anvil_setBalance "$W1" 0x3635C9ADC5DEA00000 >/dev/null
payee=0x1111111111111111111111111111111111111111
newOwner=0x2222222222222222222222222222222222222222

# Pending wallet transactions on W3, submitted (and so confirmed) by A: 0 is executed again and
# again (a no-op while it lacks confirmations); each later one is confirmed by B once and revoked
# by A once.
nDelays="$(wc -w <<<"$delays")"
pending=$((2 * runs * nDelays + 1))
"$cast" rpc --rpc-url "$node" anvil_impersonateAccount "$A" >/dev/null
submitData="$("$cast" calldata 'submitTransaction(address,uint256,bytes)' "$payee" 1 0x)"
python3 - "$node" "$A" "$W3" "$submitData" "$pending" <<'PY'
import json, sys, urllib.request
node, sender, wallet, data, n = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
def rpc(method, params):
    req = urllib.request.Request(node, json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode(),
                                 {"content-type": "application/json"})
    answer = json.load(urllib.request.urlopen(req, timeout=60))
    if "error" in answer: sys.exit(f"{method} failed: {answer['error']}")
    return answer["result"]
for _ in range(n):
    rpc("eth_sendTransaction", [{"from": sender, "to": wallet, "data": data, "gas": "0x100000"}])
PY
"$cast" rpc --rpc-url "$node" anvil_stopImpersonatingAccount "$A" >/dev/null
nextId=1
firstId=1

now() { date +%s.%N; }

# The commands: each a name, the tallyvane command and the cast command, as shell text run in the
# work directory with $proxy set; {id} is replaced by a fresh wallet transaction ID of W3 and
# {raw} by a freshly signed transaction of C.
tvArgs() { echo "\"$tv\" -c none.toml -w keys -i \$proxy $*"; }
printf 'pw\n' >pw.pass
chmod 600 pw.pass
if [ "${PROMPT:-0}" = 1 ]; then
  feed="printf 'pw\\n' | " pass=""
else
  feed="" pass="--password-file pw.pass"
fi
castSend() {  # key file, then the arguments of cast send
  local key="$1"; shift
  echo "\"$cast\" send --rpc-url \$proxy --keystore $key --password pw $*"
}
declare -A TV CAST
order=(pay confirm revoke execute "owner add" "update dailylimit" deploy broadcast)
TV[pay]="$feed$(tvArgs -a "$W1" -f "$A" pay 1 -t $payee -u WEI $pass)"
CAST[pay]="$(castSend "$keyA" "$W1" "'submitTransaction(address,uint256,bytes)'" $payee 1 0x)"
TV[confirm]="$feed$(tvArgs -a "$W3" -f "$B" confirm {id} $pass)"
CAST[confirm]="$(castSend "$keyB" "$W3" "'confirmTransaction(uint256)'" {id})"
TV[revoke]="$feed$(tvArgs -a "$W3" -f "$A" revoke {id} $pass)"
CAST[revoke]="$(castSend "$keyA" "$W3" "'revokeConfirmation(uint256)'" {id})"
TV[execute]="$feed$(tvArgs -a "$W3" -f "$A" execute 0 $pass)"
CAST[execute]="$(castSend "$keyA" "$W3" "'executeTransaction(uint256)'" 0)"
TV[owner add]="$feed$(tvArgs -a "$W3" -f "$A" owner add $newOwner $pass)"
CAST[owner add]="$(castSend "$keyA" "$W3" "'submitTransaction(address,uint256,bytes)'" "$W3" 0 \
  "$("$cast" calldata 'addOwner(address)' $newOwner)")"
TV[update dailylimit]="$feed$(tvArgs -a "$W3" -f "$A" update dailylimit 2 $pass)"
CAST[update dailylimit]="$(castSend "$keyA" "$W3" "'submitTransaction(address,uint256,bytes)'" "$W3" 0 \
  "$("$cast" calldata 'changeDailyLimit(uint256)' 2000000000000000000)")"
# Its own configuration file, where each deployment is saved.
TV[deploy]="$feed\"$tv\" -c deployed.toml -w keys -i \$proxy -f $A deploy -o $A,$B -r 1 $pass"
CAST[deploy]="$(castSend "$keyA" --create "$creationCode")"
TV[broadcast]="$(tvArgs broadcast signed.tx)"
# The same transaction as cast sends it: signed there and then (broadcast's was signed beforehand).
CAST[broadcast]="$(castSend "$keyC" "$W3" "'submitTransaction(address,uint256,bytes)'" $payee 1 0x)"

# A transaction of C (a submission to W3) signed for its next nonce, against the node directly.
signForC() {
  "$cast" mktx --rpc-url "$node" --keystore "$keyC" --password pw --gas-limit 300000 "$W3" \
    'submitTransaction(address,uint256,bytes)' "$payee" 1 0x
}

# One timed run of shell text: "seconds requests" on standard output.
timed() {
  local text="$1" out="$2"
  curl -s "$proxy/reset" >/dev/null
  local t0 t1
  t0="$(now)"
  if ! "${prio[@]}" bash -c "$text" >"$out" 2>&1; then echo "FAILED: $text" >&2; cat "$out" >&2; fi
  t1="$(now)"
  echo "$(python3 -c "print(f'{$t1 - $t0:.3f}')") $(curl -s "$proxy/count")"
}

fill() {  # sets `text`: the shell text $1 with {id} (the next ID) and {raw} filled
  text="$1"
  if [[ "$text" == *"{id}"* ]]; then
    text="${text//\{id\}/$nextId}"
    nextId=$((nextId + 1))
  fi
  if [[ "$text" == *"{raw}"* ]]; then text="${text//\{raw\}/$(signForC)}"; fi
}

summary() {  # name, tallyvane "s r" lines, cast "s r" lines
  python3 - "$1" "$2" "$3" "$target" <<'PY'
import statistics, sys
name, mine, theirs, target = sys.argv[1], sys.argv[2].split(), sys.argv[3].split(), float(sys.argv[4])
ms, mr = [float(x) for x in mine[0::2]], mine[1::2]
cs, cr = [float(x) for x in theirs[0::2]], theirs[1::2]
m, c = statistics.median(ms), statistics.median(cs)
ratio = m / c
print(f"{name:<20} {m:>8.3f} {'/'.join(sorted(set(mr))):>6} {c:>8.3f} {'/'.join(sorted(set(cr))):>6} {ratio:>7.2f} {target:>7.2f}  {'ok' if ratio <= target else 'MISSED'}")
PY
}

for delay in $delays; do
  node "$root/bench/latency-proxy.mjs" "$node" "$delay" >proxy.out &
  proxyPid=$!
  pids+=($proxyPid)
  for _ in $(seq 100); do grep -q listening proxy.out 2>/dev/null && break; sleep 0.1; done
  proxy="http://127.0.0.1:$(awk '{print $2}' proxy.out)"
  export proxy
  prio=()
  if [ "${RT:-0}" = 1 ]; then
    prio=(chrt -f 10)
    for p in "${pids[@]}"; do chrt -a -f -p 10 "$p" >/dev/null 2>&1 || true; done
    for p in $(pgrep -f "anvil-linux-amd64/bin/anvil --port $port"); do chrt -a -f -p 10 "$p" >/dev/null; done
  fi
  echo "proxy adds $delay ms to every request; median of $runs runs each, interleaved with cast"
  printf '%-20s %8s %6s %8s %6s %7s %7s  %s\n' "command" "s" "req" "cast s" "req" "ratio" "target" "verdict"
  for name in "${order[@]}"; do
    if [ -n "$only" ] && [[ " $only " != *" $name "* ]]; then continue; fi
    mine="" theirs=""
    # confirm and revoke go over the same IDs: B confirms k, then A revokes k.
    [ "$name" = confirm ] && firstId=$nextId
    [ "$name" = revoke ] && nextId=$firstId
    for ((r = 0; r < runs; r++)); do
      fill "${TV[$name]}"
      [ "$name" = broadcast ] && signForC >signed.tx
      mine+=" $(timed "$text" tv.out)"
      fill "${CAST[$name]}"
      theirs+=" $(timed "$text" cast.out)"
    done
    summary "$name" "$mine" "$theirs"
  done
  # The reading commands: their target is a number of requests.
  printf '%-20s %8s %6s %8s\n' "reading" "s" "req" "target"
  readCase() {  # name, target requests, command
    local name="$1" want="$2"; shift 2
    local line; line="$(timed "$*" read.out)"
    printf '%-20s %8s %6s %8s\n' "$name" "${line% *}" "${line#* }" "$want"
  }
  readCase "info" 1 "$(tvArgs -a "$W3" info)"
  readCase "info 0" 1 "$(tvArgs -a "$W3" info 0)"
  readCase "owner list" 1 "$(tvArgs -a "$W3" owner list)"
  readCase "list" 1 "$(tvArgs -a "$W3" list)"
  readCase "receipt" 1 "$(tvArgs -a "$W3" receipt "$creationHash")"
  kill "$proxyPid" 2>/dev/null || true
  wait "$proxyPid" 2>/dev/null || true
  echo
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
