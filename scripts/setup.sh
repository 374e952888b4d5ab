#!/usr/bin/env bash
# Installs what Tallyvane needs to build and run on Debian 12: the Debian packages and the
# development tools pinned in package-lock.json (anvil, cast, solc). Quiet and quick when all is there.
# With --tests also what only the tests need (GoogleTest, libcurl for the tests' plain HTTP client,
# zsh for the completion tests, lld to link the fifty test programs quickly); with --fuzz the fuzzing tool chain (clang 19 with libFuzzer; clang
# 14 cannot compile libstdc++ 12's <expected>); with --lint clang-format 19 and clang-tidy 19
# (Debian 12's packages, as clang 19 is; clang-tidy 14 cannot read C++23).
set -euo pipefail
cd "$(dirname "$0")/.."
tests=0 fuzz=0 lint=0
for arg in "$@"; do
  case "$arg" in
    --tests) tests=1 ;;
    --fuzz) fuzz=1 ;;
    --lint) lint=1 ;;
    *) echo "setup: unknown argument '$arg' (--tests, --fuzz, --lint)" >&2; exit 1 ;;
  esac
done

# The program: a compiler and CMake, and the libraries it links or includes (Boost only as headers).
packages=(
  g++ cmake ninja-build pkg-config git ca-certificates curl
  libsecp256k1-dev libssl-dev libcrypto++-dev libboost-dev
  nlohmann-json3-dev libtomlplusplus-dev libedit-dev libscrypt-dev
)
if ((tests)); then packages+=(libgtest-dev libgmock-dev libcurl4-openssl-dev zsh lld); fi
if ((fuzz)); then packages+=(clang-19 libclang-rt-19-dev); fi
if ((lint)); then packages+=(clang-format-19 clang-tidy-19); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm may come from elsewhere than Debian; take Debian's only when there are none.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm tools: reinstall only when the lock file changed since the last install.
stamp=node_modules/.tallyvane-lock
# The pinned anvil and cast come as one binary per platform, which npm passes over in silence
# under a Node.js older than 20 (Debian 12's own is 18), and whose commands npm 9 does not link:
# then nothing could start a chain.
foundry_ok() { node_modules/.bin/anvil --version >/dev/null 2>&1 && node_modules/.bin/cast --version >/dev/null 2>&1; }
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp" || ! foundry_ok; then
  echo "setup: installing the npm development tools"
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
  if ! foundry_ok; then
    echo "setup: anvil and cast were not installed: they need Node.js 20 or later and a recent npm," \
      "and this is Node.js $(node --version) with npm $(npm --version) (Debian 12's own are 18 and 9);" \
      "'npm install -g node@20 npm@11' (as root) brings both, then run this again" >&2
    exit 1
  fi
  cp package-lock.json "$stamp"
fi
