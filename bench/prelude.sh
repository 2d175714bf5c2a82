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
