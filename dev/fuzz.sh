#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build: first once over its checked-in seeds and past
# findings (fuzz/corpus/<target>, fuzz/regressions/<target>), then fuzzing for a bounded time
# from the seeds. Fails on the first finding and names the input that shows it.
#
# Usage: fuzz.sh <fuzz-build-dir>
# QUILLMARSH_FUZZ_SECONDS: fuzzing time per target (default 60; 0 replays only).
# QUILLMARSH_FUZZ_TARGETS: the targets to run, comma-separated (default: all four); the long
# differential run of both engines is QUILLMARSH_FUZZ_TARGETS=engine_diff with an hour's seconds.
set -euo pipefail

if (($# != 1)); then
    echo "usage: $0 <fuzz-build-dir>" >&2
    exit 2
fi
build=$(realpath -- "$1")
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${QUILLMARSH_FUZZ_SECONDS:-60}
all_targets=(sim_file path_loss run engine_diff)
IFS=, read -r -a targets <<<"${QUILLMARSH_FUZZ_TARGETS:-$(IFS=,; echo "${all_targets[*]}")}"
for target in "${targets[@]}"; do
    if [[ " ${all_targets[*]} " != *" $target "* ]]; then
        echo "fuzz: no target named '$target' (targets: ${all_targets[*]})" >&2
        exit 2
    fi
done

work=$build/fuzz-work
rm -rf -- "$work"
mkdir -p -- "$work"
# Sanitizer findings stop the target at once; a huge allocation is a finding, not a null.
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for target in "${targets[@]}"; do
    binary=$build/fuzz/${target}_fuzz
    [[ -x $binary ]] || { echo "fuzz: no $binary" >&2; exit 2; }
    seeds=$root/fuzz/corpus/$target
    regressions=$root/fuzz/regressions/$target
    inputs=("$seeds"/*)
    [[ -d $regressions ]] && inputs+=("$regressions"/*)

    echo "== $target: replaying ${#inputs[@]} seeds and regression inputs"
    "$binary" -runs=1 "${inputs[@]}" >"$work/$target.replay.log" 2>&1 || {
        cat -- "$work/$target.replay.log"
        echo "FAILED: $target on a checked-in input"
        exit 1
    }

    ((seconds > 0)) || continue
    echo "== $target: fuzzing for $seconds s"
    corpus=$work/$target.corpus
    mkdir -p -- "$corpus"
    # One input must run in milliseconds; -timeout only catches a hang, it is no speed goal.
    if ! (cd -- "$work" && "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -max_len=4096 -dict="$root/fuzz/quillmarsh.dict" -print_final_stats=1 \
            -artifact_prefix="$work/$target-" "$corpus" "$seeds" >"$work/$target.log" 2>&1); then
        tail -n 60 -- "$work/$target.log"
        echo "FAILED: $target found a fault; the input is in:"
        ls -1 -- "$work/$target-"* 2>/dev/null || true
        exit 1
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' -- "$work/$target.log" ||
        true
done
echo "fuzzing: ${#targets[@]} targets clean"
