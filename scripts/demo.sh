#!/usr/bin/env bash
# Installs what is needed, builds, and runs Tallyvane's main job: for now the version and the
# command overview. Runs in a scratch directory so that no configuration file of yours is read.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default >/dev/null
bin="$PWD/build/tallyvane"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "\$ tallyvane version"
"$bin" version
echo
echo "\$ tallyvane --help"
"$bin" --help

echo
echo "\$ the offline workflow: build --offline on A, sign on B without a node, broadcast on C"
"$(dirname "$bin")/../scripts/demo-offline.sh" "$bin"
