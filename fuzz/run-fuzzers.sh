#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while on its seed corpus.
#   fuzz/run-fuzzers.sh BUILD_DIR SECONDS [NAME...]
# New inputs go to a scratch corpus (the seeds in the tree stay as they are);
# a crash, leak or sanitizer report fails the run, and its input and output
# are kept in BUILD_DIR/findings/. Prints one line per target: executions,
# coverage, features, corpus size.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
seconds=${2:?seconds per target}
shift 2
names=("$@")
if ((${#names[@]} == 0)); then
  for seeds in "$here"/corpus/*/; do names+=("$(basename "$seeds")"); done
fi

findings="$build/findings"
mkdir -p "$findings"
scratch=$(mktemp -d /tmp/dorvane-fuzz-run-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
status=0
for name in "${names[@]}"; do
  target=$(find "$build" -type f -name "fuzz_$name" -perm -u+x | head -n1)
  if [[ -z "$target" ]]; then
    echo "fuzz_$name: not built" >&2
    status=1
    continue
  fi
  corpus="$scratch/$name"
  mkdir -p "$corpus"
  log="$findings/$name.log"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$findings/$name-" \
      "$corpus" "$here/corpus/$name" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  units=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$last")
  if ((rc != 0)); then
    echo "fuzz_$name: FAILED (exit $rc); input kept in $findings" >&2
    grep -E 'ERROR|SUMMARY|runtime error|==[0-9]+==' "$log" | head -n 20 >&2
    status=1
  else
    rm -f "$log"
    echo "fuzz_$name: ${seconds}s, ${runs:-?} executions, cov ${cov:-?}, ft ${ft:-?}, corpus ${units:-?}"
  fi
done
exit $status
