#!/usr/bin/env bash
# run_fuzz.sh TARGET SEEDS WORK SECONDS: fuzzes from a fresh copy of the seeds; any crash fails.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work"; mkdir -p "$work/corpus" "$work/appdata"
if [ -d "$seeds" ]; then cp -r "$seeds/." "$work/corpus/"; fi
cd "$work"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus
