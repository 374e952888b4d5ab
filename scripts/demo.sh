#!/usr/bin/env bash
# Installs what is needed, builds, and runs Tallyvane's main job: the version and the command
# overview, then, on a local chain that this script starts and stops (anvil on a free port with a
# faucet in front of it): three new accounts funded by the faucet; a 2-of-3 wallet deployed by
# them and funded; a payment above the daily limit submitted by one owner and confirmed (and so
# executed) by a second; the wallet and its transactions shown; and the offline workflow across
# three machines (scripts/demo-offline.sh). Runs in a scratch directory so that no configuration
# file or key store of yours is read or written.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the main job needs: the program, not the tests; built the quick way (line tables for
# debug information, precompiled headers), which changes nothing the program does.
scripts/setup.sh
TALLYVANE_LINE_TABLES=1 TALLYVANE_PCH=1 scripts/build.sh default --program >/dev/null
top="$PWD"
bin="$top/build/tallyvane"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

echo "\$ tallyvane version"
"$bin" version
echo
echo "\$ tallyvane --help"
"$bin" --help

# A local chain on a free loopback port, and the faucet in front of it.
port="$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
"$top/node_modules/.bin/anvil" --host 127.0.0.1 --port "$port" --silent >anvil.log 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do
  if curl -s -X POST -H 'Content-Type: application/json' \
       -d '{"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]}' "http://127.0.0.1:$port" >/dev/null; then
    break
  fi
  sleep 0.1
done
node "$top/scripts/faucet-shim.mjs" --node "http://127.0.0.1:$port" >faucet.url 2>faucet.log &
pids+=($!)
for _ in $(seq 1 600); do [ -s faucet.url ] && break; sleep 0.1; done
url="$(head -n 1 faucet.url)"

echo
echo "\$ printf 'demo passphrase\\ndemo passphrase\\n' | tallyvane -i $url account new --faucet"
printf 'demo passphrase\ndemo passphrase\n' | "$bin" -i "$url" account new --faucet
echo
echo "\$ tallyvane account list"
"$bin" account list
echo
echo "\$ tallyvane -i $url account balance"
"$bin" -i "$url" account balance

# The online flow: a 2-of-3 wallet with a daily limit of 1 ORL.
for _ in 1 2; do
  printf 'demo passphrase\ndemo passphrase\n' | "$bin" -i "$url" account new --faucet >/dev/null
done
mapfile -t owners < <("$bin" account list | grep -oE '0x[0-9a-fA-F]{40}')
o1="${owners[0]}" o2="${owners[1]}" o3="${owners[2]}"
show() { echo; echo "\$ $*"; }

show "tallyvane -i $url -f $o1 deploy -o $o1,$o2,$o3 -r 2 -l 1"
printf 'demo passphrase\n' | "$bin" -i "$url" -f "$o1" deploy -o "$o1,$o2,$o3" -r 2 -l 1 | tee deploy.out
wallet="$(grep -oE 'Contract deploy: 0x[0-9a-fA-F]{40}' deploy.out | grep -oE '0x[0-9a-fA-F]{40}')"
echo "(config.toml now names the wallet: $(grep contractaddress config.toml))"

show "cast send $wallet --value 10ether   # anyone can fund the wallet"
"$top/node_modules/.bin/cast" send --rpc-url "$url" --unlocked \
  --from 0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266 "$wallet" --value 10ether >/dev/null
echo "sent 10 ORL to the wallet"

payee=0x1111111111111111111111111111111111111111
show "tallyvane -i $url -f $o1 pay 5 -t $payee   # above the daily limit: needs a second owner"
printf 'demo passphrase\n' | "$bin" -i "$url" -f "$o1" pay 5 -t "$payee"
show "tallyvane -i $url info 0"
"$bin" -i "$url" info 0
show "tallyvane -i $url -f $o2 confirm 0   # the second confirmation executes the payment"
printf 'demo passphrase\n' | "$bin" -i "$url" -f "$o2" confirm 0
show "tallyvane -i $url info 0"
"$bin" -i "$url" info 0
show "tallyvane -i $url info"
"$bin" -i "$url" info
show "tallyvane -i $url list"
"$bin" -i "$url" list
echo
echo "balance of the payee: $("$top/node_modules/.bin/cast" balance --rpc-url "$url" --ether "$payee") ORL"

echo
echo "\$ the offline workflow: build --offline on A, sign on B without a node, broadcast on C"
"$(dirname "$bin")/../scripts/demo-offline.sh" "$bin"
