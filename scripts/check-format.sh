#!/usr/bin/env bash
# Fails when a tracked C or C++ source or header is not formatted as
# .clang-format says, naming the files and the command that formats them.
# Every tracked file is checked, not only those a change touched: the whole
# tree takes about 11 s on two cores (1,671 files, clang-format 14).
#   scripts/check-format.sh          every tracked *.cpp, *.cc, *.h, *.hpp
#   scripts/check-format.sh FILE...  only the files named
set -euo pipefail
cd "$(dirname "$0")/.."

# Files per clang-format process: enough that starting it costs little, few
# enough that every core gets a share of the tree.
files_per_process=25

# The files to check, each ended by a NUL.
files_to_check() {
  if [ $# -gt 0 ]; then
    printf '%s\0' "$@"
  else
    git ls-files -z -- '*.cpp' '*.cc' '*.h' '*.hpp'
  fi
}

# Each clang-format process writes what it says to a file of its own: the
# lines of processes running at once would interleave in one pipe.
said_dir=$(mktemp -d)
trap 'rm -rf "$said_dir"' EXIT
status=0
files_to_check "$@" | xargs -0 -r -P "$(nproc)" -n "$files_per_process" \
  sh -c 'exec clang-format --dry-run --Werror "$@" 2>"$(mktemp -p "$0")" >/dev/null' "$said_dir" || status=$?
if [ "$status" -eq 0 ]; then
  exit 0
fi

said=$(cat "$said_dir"/*)
unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$said" | sort -u)
if [ -z "$unformatted" ]; then
  # clang-format itself failed (a file it cannot read, a .clang-format it
  # does not accept): its own words say why.
  echo "$said" >&2
  echo "== format: clang-format failed (exit $status)" >&2
  exit 1
fi
echo "== format: $(wc -l <<<"$unformatted") file(s) not formatted as .clang-format says:" >&2
sed 's/^/  /' <<<"$unformatted" >&2
echo "Format them with:" >&2
echo "  clang-format -i $(paste -sd ' ' <<<"$unformatted")" >&2
exit 1
