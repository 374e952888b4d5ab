#!/usr/bin/env bash
# Whole-process times against the native cast binary measured in the same run: `version` and
# `--help` against `cast --version`, `info` on a local anvil against one `cast call`, and `sign`
# with a key file of the key store's own scrypt parameters against the raw scrypt floor (a C
# program that runs OpenSSL's scrypt once). Runs are interleaved; medians; prints each ratio with
# its target. Not part of the tests.
#
#   bench/startup_bench.sh               # after a build (uses build/tallyvane)
#   RUNS=41 bench/startup_bench.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tv="${TALLYVANE:-$root/build/tallyvane}"
anvil="$root/node_modules/.bin/anvil"
# The native cast binary: node_modules/.bin/cast is a node launcher that adds ~150 ms to each run.
cast="$root/node_modules/@foundry-rs/cast-linux-amd64/bin/cast"
runs="${RUNS:-31}"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

cc -O2 -o scrypt-floor "$root/bench/scrypt_floor.c" -lcrypto

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
"$anvil" --port "$port" --silent >anvil.log 2>&1 &
pids+=($!)
node="http://127.0.0.1:$port"
for _ in $(seq 100); do "$cast" block-number --rpc-url "$node" >/dev/null 2>&1 && break; sleep 0.2; done

# A wallet to read, and an offline transaction to sign with a key file of our own parameters.
printf 'pw\npw\n' | "$tv" -c none.toml -w keys account new >new.out 2>&1
owner="$(grep -Eo '0x[0-9a-fA-F]{40}' new.out | head -1)"
"$cast" rpc --rpc-url "$node" anvil_setBalance "$owner" 0x3635C9ADC5DEA00000 >/dev/null
printf 'pw\n' | "$tv" -c cfg.toml -w keys -i "$node" -f "$owner" deploy -o "$owner" -r 1 >deploy.out 2>&1
wallet="$(grep -o 'Contract deploy: 0x[0-9a-fA-F]*' deploy.out | awk '{print $3}')"
[ -n "$wallet" ] || { cat deploy.out >&2; exit 1; }
cat >tx.json <<JSON
{"from": "$owner", "to": "$wallet", "value": "1", "unit": "WEI", "data": "0x", "nonce": 0,
 "gasPrice": 1000000000, "gas": 21000, "networkID": 31337, "password": "pw"}
JSON
"$tv" -c none.toml -w keys sign tx.json --out signed.txt >sign.out 2>&1 || { cat sign.out >&2; exit 1; }

python3 - "$runs" "$tv" "$cast" "$node" "$wallet" <<'PY'
import os, statistics, subprocess, sys, time
runs, tv, cast, node, wallet = int(sys.argv[1]), *sys.argv[2:]
null = subprocess.DEVNULL
def once(argv):
    t0 = time.perf_counter()
    subprocess.run(argv, stdout=null, stderr=null, stdin=null, check=False)
    return time.perf_counter() - t0
def paired(commands):
    """Interleaved runs of each command; the median wall time of each, in ms."""
    times = {name: [] for name in commands}
    for name, argv in commands.items():  # one warm-up each
        once(argv)
    for _ in range(runs):
        for name, argv in commands.items():
            times[name].append(once(argv))
    return {name: statistics.median(t) * 1000 for name, t in times.items()}
def show(label, value, base, baseLabel, target):
    ratio = value / base
    verdict = "ok" if ratio <= target else "ABOVE TARGET"
    print(f"  {label:<34} {value:8.2f} ms   {ratio:5.2f}x {baseLabel:<22} (target <= {target}x: {verdict})")

print(f"median of {runs} interleaved runs each")
m = paired({"cast": [cast, "--version"], "version": [tv, "version"], "help": [tv, "--help"]})
print(f"  {'cast --version (native)':<34} {m['cast']:8.2f} ms")
show("tallyvane version", m["version"], m["cast"], "cast --version", 0.3)
show("tallyvane --help", m["help"], m["cast"], "cast --version", 0.3)
m = paired({"cast": [cast, "call", "--rpc-url", node, wallet, "required()(uint256)"],
            "info": [tv, "-c", "none.toml", "-i", node, "-a", wallet, "info"]})
print(f"  {'cast call (one, local anvil)':<34} {m['cast']:8.2f} ms")
show("tallyvane info (local anvil)", m["info"], m["cast"], "one cast call", 0.35)
m = paired({"floor": ["./scrypt-floor"],
            "sign": [tv, "-c", "none.toml", "-w", "keys", "sign", "tx.json", "--out", "signed.txt"]})
print(f"  {'raw scrypt N=4096 r=8 p=6 (process)':<34} {m['floor']:8.2f} ms")
show("tallyvane sign", m["sign"], m["floor"], "the scrypt floor", 1.1)
PY
