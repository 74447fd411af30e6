#!/usr/bin/env bash
# Runs the fuzz targets of a build made with -DKELDRA_FUZZ=ON (see README.md).
#
#   fuzz/run.sh <build-dir> ci [target...]
#       CI's run: the targets (all by default) side by side, one process
#       each: each replays its seeds (made from the tests) and its whole
#       corpus, then runs a fixed number of inputs with a fixed seed.
#   fuzz/run.sh <build-dir> long <seconds> [target...]
#       The targets (all by default) side by side at the lowest priority, one
#       process each and at most FUZZ_JOBS (default 4) at once, each until it
#       has run FUZZ_RUNS inputs (default 10^7) or for <seconds>; what they
#       find is kept in <build-dir>/fuzz/long/<target>.
#
# Crash inputs land in <build-dir>/fuzz/artifacts; a crash fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: fuzz/run.sh <build-dir> ci|long <seconds>}
mode=${2:?usage: fuzz/run.sh <build-dir> ci|long <seconds>}
bin="$build/fuzz"
targets=(json_reader compile evaluate scalars date_pattern text)

# Longest input per target, and the inputs CI runs after the replay: about
# 5 seconds each on one core.
declare -A max_len=([json_reader]=4096 [compile]=4096 [evaluate]=2048 [scalars]=256 [date_pattern]=256 [text]=1024)
declare -A ci_runs=([json_reader]=50000 [compile]=15000 [evaluate]=40000 [scalars]=250000
  [date_pattern]=125000 [text]=50000)

seeds="$build/fuzz/seeds"
rm -rf "$seeds"
node fuzz/seeds.js "$seeds" >/dev/null
mkdir -p "$bin/artifacts"

# The input directories of target $1 after the first: its corpus (while it
# has one) and its seeds.
inputs() {
  if [ -d "fuzz/corpus/$1" ]; then echo "fuzz/corpus/$1 $seeds/$1"; else echo "$seeds/$1"; fi
}

# The flags of every run of target $1. An input that takes 10 seconds is a
# hang, but the long runs take a minute: at the lowest priority on a busy
# machine they may wait that long for a core.
timeout=10
flags() {
  echo "-dict=$bin/keldra.dict -max_len=${max_len[$1]} -timeout=$timeout -rss_limit_mb=2048" \
    "-artifact_prefix=$bin/artifacts/$1- -print_final_stats=1"
}

case "$mode" in
  ci)
    [ $# -gt 2 ] && targets=("${@:3}")
    declare -A pid_of=() scratch_of=()
    for t in "${targets[@]}"; do
      scratch_of[$t]=$(mktemp -d)  # new inputs go here, never into the committed corpus
      # libFuzzer counts the replay in -runs and replays every input however
      # many that is: the fixed inputs come on top.
      # shellcheck disable=SC2046
      replayed=$(find $(inputs "$t") -type f | wc -l)
      # shellcheck disable=SC2046
      "$bin/fuzz_$t" $(flags "$t") -runs=$((replayed + ci_runs[$t])) -seed=1 \
        "${scratch_of[$t]}" $(inputs "$t") >"$bin/$t.log" 2>&1 &
      pid_of[$t]=$!
    done
    status=0
    for t in "${targets[@]}"; do
      if wait "${pid_of[$t]}"; then
        echo "fuzz: $t: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$bin/$t.log")"
      else
        cat "$bin/$t.log"
        echo "fuzz: $t failed; the input is in $bin/artifacts" >&2
        status=1
      fi
      rm -rf "${scratch_of[$t]}"
    done
    exit $status
    ;;
  long)
    seconds=${3:?usage: fuzz/run.sh <build-dir> long <seconds>}
    [ $# -gt 3 ] && targets=("${@:4}")
    jobs=${FUZZ_JOBS:-4}
    runs=${FUZZ_RUNS:-10000000}
    timeout=60
    declare -A pid_of=()
    status=0
    # Waits for one target to end and reports it.
    reap() {
      local done_pid t rc=0
      wait -n -p done_pid "${pid_of[@]}" || rc=$?
      for t in "${!pid_of[@]}"; do
        [ "${pid_of[$t]}" = "$done_pid" ] || continue
        if [ $rc -ne 0 ]; then
          echo "fuzz: $t stopped on a crash: see $bin/long/$t.log and $bin/artifacts" >&2
          status=1
        fi
        echo "fuzz: $t: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$bin/long/$t.log" || echo 'no summary')"
        unset "pid_of[$t]"
      done
    }
    for t in "${targets[@]}"; do
      while [ ${#pid_of[@]} -ge "$jobs" ]; do reap; done
      mkdir -p "$bin/long/$t"
      # shellcheck disable=SC2046
      nice -n 19 "$bin/fuzz_$t" $(flags "$t") -runs="$runs" -max_total_time="$seconds" \
        "$bin/long/$t" $(inputs "$t") >"$bin/long/$t.log" 2>&1 &
      pid_of[$t]=$!
    done
    while [ ${#pid_of[@]} -gt 0 ]; do reap; done
    exit $status
    ;;
  *)
    echo "fuzz/run.sh: unknown mode $mode (ci or long)" >&2
    exit 2
    ;;
esac
