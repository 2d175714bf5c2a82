# Sourced by the *_vs_*.sh comparisons: `here` (the repository root), a Release
# build of bench targets in build-bench/, and timing a command a few times.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench_bin="$here/build-bench/bin"

# build_bench TARGET...: pl-probe among them needs the test targets configured.
build_bench() {
  local tests=OFF
  [[ " $* " == *" pl-probe "* ]] && tests=ON
  cmake -S "$here" -B "$here/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPL_BENCH=ON -DPL_TESTS=$tests >/dev/null
  cmake --build "$here/build-bench" --target "$@" -j2 >/dev/null
}

# time_runs N COMMAND...: the wall time of each of N runs, output dropped.
time_runs() {
  local n="$1"
  shift
  for _ in $(seq "$n"); do
    /usr/bin/time -f "  %e s" "$@" >/dev/null
  done
}

# ratio RUNS REPS LABEL OURS PEER: OURS and PEER are shell command lines, each
# sample REPS runs of one of them in a row; samples of the two alternate, RUNS
# of each. Standard output goes to a file, read in full afterwards, so each
# program does all of its work (GNU grep stops at its first match when its
# output is /dev/null). Prints both medians and OURS/PEER (below 1: faster);
# CORES=N names the cores the commands were held to (taskset) in that line.
ratio() {
  local runs="$1" reps="$2" label="$3" ours="$4" peer="$5" dir i
  dir="$(mktemp -d)"
  local -a a=() b=()
  for i in $(seq "$runs"); do
    a+=("$(sample "$reps" "$ours" "$dir/ours")")
    b+=("$(sample "$reps" "$peer" "$dir/peer")")
  done
  local ma mb
  ma="$(printf '%s\n' "${a[@]}" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')"
  mb="$(printf '%s\n' "${b[@]}" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')"
  printf '%s\n  ours: %s\n  peer: %s\n' "$label" "$ours" "$peer"
  awk -v a="$ma" -v b="$mb" -v r="$reps" -v n="$runs" -v c="${CORES:-$(nproc)}" \
    'BEGIN {printf "  %d cores; median of %d samples of %d runs: ours %.4f s, peer %.4f s a run; ratio %.3f\n", c, n, r, a / r, b / r, a / b}'
  rm -rf "$dir"
}

# sample REPS COMMAND OUT: the wall time in seconds of REPS runs of COMMAND
# with its output written to OUT and then read.
sample() {
  local reps="$1" command="$2" out="$3" s e
  s=$(date +%s%N)
  bash -c "for _ in \$(seq $reps); do $command; done" >"$out"
  cat "$out" >/dev/null
  e=$(date +%s%N)
  awk -v n=$((e - s)) 'BEGIN {printf "%.6f\n", n / 1e9}'
}

# use_probe: PROBE, the pl-probe given in the environment or one built now.
use_probe() {
  if [[ -z "${PROBE:-}" ]]; then
    build_bench pl-probe
    PROBE="$bench_bin/pl-probe"
  fi
}

# use_portlark: PORTLARK, the program given in the environment or one built now.
use_portlark() {
  if [[ -z "${PORTLARK:-}" ]]; then
    build_bench portlark
    PORTLARK="$bench_bin/portlark"
  fi
}

# use_work: `work`, a fresh folder removed when the script ends.
use_work() {
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
}
