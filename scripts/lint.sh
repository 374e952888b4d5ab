#!/usr/bin/env bash
# Static checks of the C++ sources, with the pinned tools from Debian 12 (clang-format-19 and
# clang-tidy-19, installed by scripts/setup.sh --lint):
#
#   scripts/lint.sh --format            every tracked C++ file is formatted as .clang-format says
#   scripts/lint.sh --format --fix      reformat them in place
#   scripts/lint.sh --tidy [build dir]  clang-tidy (.clang-tidy) on the files of the build's
#                                       compile_commands.json (default build/; configure it first,
#                                       e.g. scripts/build.sh), one job per processor
#   scripts/lint.sh                     both
#
# --tidy checks the files under src/ (and the headers they include); LINT_FILES=regex checks the
# files whose path in the tree starts with a match instead (LINT_FILES='tests/', LINT_FILES='src/eth/').
# Ends with status 1 when a file is not formatted or clang-tidy finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

format=0 tidy=0 fix=0 build=build
while (($#)); do
  case "$1" in
    --format) format=1 ;;
    --tidy)
      tidy=1
      if [ -n "${2:-}" ] && [[ "$2" != --* ]]; then build="$2"; shift; fi
      ;;
    --fix) fix=1 ;;
    *) echo "lint: unknown argument '$1' (see the head of $0)" >&2; exit 1 ;;
  esac
  shift
done
((format || tidy)) || { format=1; tidy=1; }

scripts/setup.sh --lint

status=0
if ((format)); then
  # Tracked sources only: build trees, node_modules and scratch files are not ours to check.
  mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc')
  if ((fix)); then
    clang-format-19 -i "${files[@]}"
    echo "lint: formatted ${#files[@]} files"
  elif clang-format-19 --dry-run -Werror "${files[@]}"; then
    echo "lint: ${#files[@]} files formatted as .clang-format says"
  else
    echo "lint: files above are not formatted; scripts/lint.sh --format --fix reformats them" >&2
    status=1
  fi
fi

if ((tidy)); then
  [ -f "$build/compile_commands.json" ] || {
    echo "lint: $build/compile_commands.json not found; configure the build first (scripts/build.sh)" >&2
    exit 1
  }
  # The program's and the library's sources (with the headers they include), or the files whose
  # path in the tree matches LINT_FILES. The tests are left out by default to keep CI's run short;
  # LINT_FILES='tests/' checks them.
  filter="^$root/(${LINT_FILES:-src/})"
  # clang cannot read GCC's precompiled headers (TALLYVANE_PCH): the files are then checked as a
  # build without them compiles them, from a copy of the compile commands without the flags.
  db="$build"
  if grep -q 'cmake_pch' "$build/compile_commands.json"; then
    db="$(mktemp -d)"
    trap 'rm -rf "$db"' EXIT
    sed -E 's# -Winvalid-pch -include [^ "]*/cmake_pch\.hxx##g' "$build/compile_commands.json" >"$db/compile_commands.json"
  fi
  start=$SECONDS
  if run-clang-tidy-19 -quiet -p "$db" -j "$(nproc)" -clang-tidy-binary "$(command -v clang-tidy-19)" \
    "$filter" >"$build/clang-tidy.log" 2>&1; then
    echo "lint: clang-tidy found nothing ($((SECONDS - start)) s)"
  else
    grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed [0-9]+ warnings|^Use -header-filter' \
      "$build/clang-tidy.log" >&2 || true
    echo "lint: clang-tidy found the above ($((SECONDS - start)) s; full output in $build/clang-tidy.log)" >&2
    status=1
  fi
fi
exit "$status"
