#!/usr/bin/env bash
# The offline workflow on a local chain, as three machines would run it:
#   A (has a node) builds the transaction with --offline answers,
#   B (holds the key, no node reachable) signs it with its own key-store directory,
#   C (has a node) broadcasts it and prints the new wallet transaction's ID.
# Usage: scripts/demo-offline.sh <path of the tallyvane program>
set -euo pipefail
bin="$1"
root="$(cd "$(dirname "$0")/.." && pwd)"
anvil="$root/node_modules/.bin/anvil"
cast="$root/node_modules/.bin/cast"
work="$(mktemp -d)"
port="$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
rpc="http://127.0.0.1:$port"
"$anvil" --host 127.0.0.1 --port "$port" --silent >"$work/anvil.log" 2>&1 &
anvil_pid=$!
trap 'kill "$anvil_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 300); do "$cast" block-number --rpc-url "$rpc" >/dev/null 2>&1 && break; sleep 0.2; done

if ! "$bin" deploy --help >/dev/null 2>&1; then
  echo "(this build has no deploy command yet: the offline workflow demo needs one wallet to pay from)"
  exit 0
fi

mkdir -p "$work/A" "$work/B" "$work/C"
none="$work/none.toml"
pass="demo passphrase"

echo "== machine B: a key in its own key store"
printf '%s\n%s\n' "$pass" "$pass" | "$bin" -c "$none" -w "$work/B/keys" account new
owner="$("$bin" -c "$none" -w "$work/B/keys" account list | grep -oE '0x[0-9a-fA-F]{40}' | head -n 1)"
"$cast" rpc --rpc-url "$rpc" anvil_setBalance "$owner" 0x56bc75e2d63100000 >/dev/null

echo "== setup: a 1-of-1 wallet owned by $owner, funded with 10 ORL"
printf '%s\n' "$pass" | "$bin" -c "$none" -w "$work/B/keys" -i "$rpc" -f "$owner" deploy -o "$owner" -r 1 | tee "$work/deploy.out"
wallet="$(grep -oE 'Contract deploy: 0x[0-9a-fA-F]{40}' "$work/deploy.out" | grep -oE '0x[0-9a-fA-F]{40}')"
"$cast" send --rpc-url "$rpc" --unlocked --from 0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266 "$wallet" --value 10ether >/dev/null
nonce="$("$cast" nonce --rpc-url "$rpc" "$owner")"

echo
echo "== machine A: tallyvane build --offline (pay 1.5 ORL to 0x1111...1111)"
cd "$work/A"
# Answers: wallet, signer, action 1, destination, unit, amount, message, nonce, gas price, gas
# limit, chain ID.
printf '%s\n' "$wallet" "$owner" 1 0x1111111111111111111111111111111111111111 ORL 1.5 "rent" \
  "$nonce" 1000000000 500000 31337 | "$bin" -c "$none" -i http://127.0.0.1:1 build --offline --out pay.tx
cp pay.tx "$work/B/"

echo
echo "== machine B: tallyvane sign pay.tx (no node reachable)"
cd "$work/B"
printf '%s\n' "$pass" | "$bin" -c "$none" -w "$work/B/keys" -i http://127.0.0.1:1 sign pay.tx
cp pay.tx.sign "$work/C/"

echo
echo "== machine C: tallyvane broadcast pay.tx.sign"
cd "$work/C"
"$bin" -c "$none" -i "$rpc" broadcast pay.tx.sign
echo
echo "balance of 0x1111...1111: $("$cast" balance --rpc-url "$rpc" --ether 0x1111111111111111111111111111111111111111) ORL"
