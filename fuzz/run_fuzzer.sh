#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time over its seed corpus.
#   run_fuzzer.sh <fuzzer> <seed-dir> <seconds> <artifact-dir>
# New inputs go to a scratch corpus, never into the seed folder. A crash,
# leak or sanitizer report ends the run with a non-zero status and leaves the
# input in the artifact folder; add it to the seed folder as a regression.
set -euo pipefail
fuzzer=$1
seeds=$2
seconds=$3
artifacts=$4

mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/kiro-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:verify_asan_link_order=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$(basename "$fuzzer")-" "$work" "$seeds"
