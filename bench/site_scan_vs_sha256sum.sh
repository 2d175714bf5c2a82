#!/usr/bin/env bash
# The site scan (`site_files::select`: every file read once, digested and
# scanned from the same bytes, the archive looked into) on a generated site of
# about SIZE_MB megabytes (default 200: minified scripts and their maps,
# pictures, fonts, pages and a ZIP of older scripts) against `sha256sum` of
# the same files, both held to one core (farm-bench --pin), page cache warm.
# Goal: the scan at most 2 times the digest alone. CPU=N picks the core;
# BENCH=path/to/site_scan_bench skips the Release build.
source "$(dirname "${BASH_SOURCE[0]}")/prelude.sh"
size_mb="${1:-200}"
if [[ -z "${BENCH:-}" ]]; then
  build_bench site_scan_bench
  BENCH="$bench_bin/site_scan_bench"
fi
use_work
"$BENCH" make "$work/site" --mb "$size_mb"
du -sh "$work/site"
find "$work/site" -type f -print0 | xargs -0 cat >/dev/null  # both read from the page cache
"$BENCH" select "$work/site"
cpu="${CPU:-$(taskset -c -p $$ | sed 's/.*: //; s/[,-].*//')}"
farm-bench -n 5 --pin "$cpu" --timeout 900 \
  --vs "sh -c 'find $work/site -type f -print0 | xargs -0 sha256sum >/dev/null'" \
  -- "$BENCH" select "$work/site"
