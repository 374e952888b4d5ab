#!/usr/bin/env bash
# Installs what is needed, builds, and runs Tallyvane's main job: the version and the command
# overview, then, on a local chain that this script starts and stops (anvil on a free port with a
# faucet in front of it), a new account, funded by the faucet, and its balance. Runs in a scratch
# directory so that no configuration file or key store of yours is read or written.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default >/dev/null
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
for _ in $(seq 1 100); do
  if curl -s -X POST -H 'Content-Type: application/json' \
       -d '{"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]}' "http://127.0.0.1:$port" >/dev/null; then
    break
  fi
  sleep 0.1
done
node "$top/scripts/faucet-shim.mjs" --node "http://127.0.0.1:$port" >faucet.url 2>faucet.log &
pids+=($!)
for _ in $(seq 1 100); do [ -s faucet.url ] && break; sleep 0.1; done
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
echo
echo "\$ the offline workflow: build --offline on A, sign on B without a node, broadcast on C"
"$(dirname "$bin")/../scripts/demo-offline.sh" "$bin"
