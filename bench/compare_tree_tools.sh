#!/usr/bin/env bash
# Times the project's folder walk and duplicate search beside the usual tools, on one
# tree, in one run: warm cache, several rounds with the order rotated each round.
#
#   bench/compare_tree_tools.sh TREE [ROUNDS]
#
# Walk:        tt_tree_bench walk   vs  find TREE -type f -printf '%s %T@\n'  and  du -sb TREE
# Duplicates:  tt_tree_bench dups   vs  jdupes -r -X size+=:1M,  fdupes -r -G 1048576,
#                                       rmlint --without-fiemap -s 1M
# It also checks that the walk finds what find finds, and that every tool reports the
# same duplicate groups. Groups are compared as sets of distinct files (device and
# inode): several names of one file (hard links) are one file, never a group by
# themselves, whichever name a tool prints; groups below 1 MiB are left out of the
# comparison (rmlint's "1M" is 1,000,000 bytes), so empty files never count.
# Missing comparison tools are installed with apt-get. Set TT_TREE_BENCH to the bench
# program if it is not in build/linux/bench.
set -euo pipefail
tree=${1:?usage: compare_tree_tools.sh TREE [ROUNDS]}
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
bench=${TT_TREE_BENCH:-$here/../build/linux/bench/tt_tree_bench}
[ -x "$bench" ] || { echo "no bench program at $bench (build the tt_tree_bench target)" >&2; exit 1; }

missing=()
for tool in jdupes fdupes rmlint; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}"
  apt-get install -y "${missing[@]}" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
declare -A cmd
cmd[ours-walk]="\"$bench\" walk \"$tree\""
cmd[find]="find \"$tree\" -type f -printf '%s %T@\n'"
cmd[du]="du -sb \"$tree\""
cmd[ours-dups]="\"$bench\" dups \"$tree\" \"$work/ours.groups\""
cmd[jdupes]="jdupes -q -r -X size+=:1M \"$tree\" > \"$work/jdupes.txt\""
cmd[fdupes]="fdupes -q -r -G 1048576 \"$tree\" > \"$work/fdupes.txt\""
cmd[rmlint]="(cd \"$work\" && rmlint --without-fiemap -s 1M -T df -o fdupes:\"$work/rmlint.txt\" \"$tree\")"

declare -A times
run() {  # name -> seconds appended to times[name]
  local start end
  start=$(date +%s.%N)
  eval "${cmd[$1]}" >"$work/$1.out" 2>"$work/$1.err" || { echo "$1 failed:"; cat "$work/$1.err"; exit 1; }
  end=$(date +%s.%N)
  times[$1]+="$(echo "$end - $start" | bc) "
}

rounds_of() {  # names... : warm-up once, then rounds with the order rotated
  local names=("$@") n=$# r i
  for name in "${names[@]}"; do run "$name"; done
  for name in "${names[@]}"; do times[$name]=""; done
  for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < n; i++)); do run "${names[$(((i + r) % n))]}"; done
  done
}

report() {  # base names...
  local base=$1; shift
  python3 - "$base" "$@" <<PY
import statistics, sys
times = {$(for k in "${!times[@]}"; do printf '"%s": [%s], ' "$k" "$(echo ${times[$k]} | tr ' ' ',')"; done)}
base = sys.argv[1]
b = statistics.median(times[base])
print(f"  {'tool':<10} {'median s':>9} {'min s':>7} {'vs ours':>8}")
for name in sys.argv[1:]:
    t = times[name]
    print(f"  {name:<10} {statistics.median(t):9.3f} {min(t):7.3f} {statistics.median(t) / b:7.2f}x")
PY
}

echo "tree: $tree ($(find "$tree" -type f | wc -l) files), $rounds rounds, warm cache"
echo
echo "== walk"
rounds_of ours-walk find du
report ours-walk find du
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
ours = dict(kv.split("=") for kv in open(f"{work}/ours-walk.out").read().split()[1:])
n = s = 0
for line in open(f"{work}/find.out", "rb"):
    n += 1
    s += int(line.split()[0])
same = int(ours["files"]) == n and int(ours["bytes"]) == s
print(f"  ours: {ours['files']} files, {ours['bytes']} bytes; find: {n} files, {s} bytes -> {'agree' if same else 'DIFFER'}")
PY

echo
echo "== duplicates (files of at least 1 MiB)"
rounds_of ours-dups jdupes fdupes rmlint
report ours-dups jdupes fdupes rmlint
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
MIB = 1 << 20

def as_files(groups):
    out = set()
    for paths in groups:
        ids, size = set(), None
        for p in paths:
            try:
                st = os.lstat(p)
            except OSError:
                continue
            ids.add((st.st_dev, st.st_ino))
            size = st.st_size
        if size is not None and size >= MIB and len(ids) >= 2:
            out.add(frozenset(ids))
    return out

def ours():
    data = open(f"{work}/ours.groups", "rb").read()
    groups = []
    for g in data.split(b"\0\0"):
        if g:
            groups.append(g.split(b"\0"))
    return groups

def blank_separated(name):
    groups, cur = [], []
    for line in open(f"{work}/{name}.txt", "rb").read().split(b"\n"):
        if line.strip() == b"":
            if cur:
                groups.append(cur)
            cur = []
        else:
            cur.append(line)
    if cur:
        groups.append(cur)
    return groups

sets = {"ours": as_files(ours())}
for tool in ("jdupes", "fdupes", "rmlint"):
    sets[tool] = as_files(blank_separated(tool))
base = sets["ours"]
for tool, s in sets.items():
    verdict = "same groups" if s == base else f"DIFFER: {len(s - base)} only here, {len(base - s)} only in ours"
    print(f"  {tool:<7} {len(s):5} groups, {sum(len(g) for g in s):6} files  {verdict}")
PY

echo
echo "== peak memory of ours (max resident set)"
for mode in walk dups; do
  /usr/bin/time -f "  $mode: %M KiB" "$bench" $mode "$tree" >/dev/null
done
