#!/bin/sh
# Measures how far two everyday actions of the POSIX program travel through
# the source files, and draws the product's include graph:
#   walk A  a line typed at a terminal, from the program's wait for it
#           (the entry of wait_for_line) to the write(2) of it on the port
#   walk B  opening device:PATH, from the entry of take_port to its return
# Each walk is a call trace of the real program (built with
# -finstrument-functions into a tree of its own) on pseudo-terminals, and
# its count is the calls from a function in one file into a function in
# another.  The calls are the source's own (-O0, nothing inlined); a
# function defined in a header belongs to the header, a call through a
# pointer counts as any other, and the C library's functions are not seen.
# A developer's tool, not a test.
#
#   scripts/walks.sh [TREE | COMMIT] [-o DIR]
#
# TREE is a source tree (default: the one this script is in); COMMIT is
# checked out into a temporary worktree first.  The report goes to
# standard output, the traces, include lists and .dot files to DIR
# (default: build/walks/report in TREE, or for a commit in this script's
# tree build/walks/report-COMMIT).  WALK_A_FROM and WALK_B_FROM in the
# environment name other functions for the walks to begin at.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
out=
target=$top
while [ $# -gt 0 ]; do
  case $1 in
    -o) out=$2; shift 2 ;;
    -h|--help) sed -n '2,23s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) target=$1; shift ;;
  esac
done

worktree=
finish() {
  if [ -n "$worktree" ]; then
    git -C "$top" worktree remove --force "$worktree" 2>/dev/null || rm -rf "$worktree"
  fi
}
trap finish EXIT

if [ -d "$target" ]; then
  tree=$(cd "$target" && pwd)
  label=$tree
  build=$tree/build/walks
  out=${out:-$tree/build/walks/report}
else
  commit=$(git -C "$top" rev-parse --verify --short "$target^{commit}")
  worktree=$(mktemp -d /tmp/walks.XXXXXX)
  git -C "$top" worktree add --quiet --detach "$worktree" "$commit"
  tree=$worktree
  label="commit $commit"
  build=$worktree/build/walks
  out=${out:-$top/build/walks/report-$commit}
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Every function shows on its own: no optimisation, no inlining.  The hook
# is linked into every program of the tree through the linker flags.
mkdir -p "$build"
flags="-O0 -g -fno-inline -finstrument-functions"
cc -O2 -c "$here/walks/trace_hook.c" -o "$build/trace_hook.o"
if ! { cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE= -DSERCON_TESTS=OFF \
         -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
         -DCMAKE_EXE_LINKER_FLAGS="$build/trace_hook.o" &&
       cmake --build "$build" -j 4 --target sercon; } >"$build/build.log" 2>&1; then
  echo "walks: the build failed; its output ($build/build.log):" >&2
  cat "$build/build.log" >&2
  exit 1
fi

/usr/bin/python3 "$here/walks/walks.py" --tree "$tree" --binary "$build/sercon" \
  --out "$out" --label "$label"
