#!/usr/bin/env bash
# Runs both network engines on every example (with its _pathloss trace) and on the inputs of
# every end-to-end case, and fails on the first byte that differs. It also checks the harness
# itself: the reference run's standard output must be the case's expected_stdout, and its log
# the case's expected_log where the case logs to an ordinary log.csv, so the comparison is
# known to run the scenario exactly as the quillmarsh program does.
#
# Usage: cases_test.sh <quillmarsh-engine-diff> <repository>
set -uo pipefail

if (($# != 2)); then
    echo "usage: $0 <quillmarsh-engine-diff> <repository>" >&2
    exit 2
fi
engine_diff=$(realpath -- "$1")
root=$(realpath -- "$2")
# shellcheck source-path=SCRIPTDIR/../../..
source "$root/dev/cases.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-engine-diff-cases.XXXXXX") || exit 2
trap 'rm -rf -- "$work"' EXIT

add_e2e_cases
add_example_cases "$work/scratch"

failed=0
ran=0
skipped=0
for case_dir in "${cases[@]}"; do
    label=$(case_label "$case_dir" "$work/scratch")
    mapfile -t args <"$case_dir/args"
    # The console program's reading of its options: pairs of an option and its value, the
    # last -i and -p win, a trailing word is ignored, anything else prints the usage text
    # (no run, nothing to compare).
    input='' path_loss='' log='' usage=0
    for ((k = 0; k + 1 < ${#args[@]}; k += 2)); do
        case ${args[k]} in
            -i) input=${args[k + 1]} ;;
            -p) path_loss=${args[k + 1]} ;;
            -l) log=${args[k + 1]} ;;
            *) usage=1 ;;
        esac
    done
    if ((usage)) || [[ -z $input ]]; then
        skipped=$((skipped + 1))
        continue
    fi
    ran=$((ran + 1))

    run=$work/run/$ran
    mkdir -p -- "$run"
    shopt -s nullglob dotglob
    for entry in "$case_dir"/*; do
        name=${entry##*/}
        [[ $name == args || $name == expected_* ]] && continue
        cp -R -- "$entry" "$run/"
    done
    shopt -u nullglob dotglob
    options=(-i "$input")
    [[ -n $path_loss ]] && options+=(-p "$path_loss")
    if ! (cd -- "$run" && "$engine_diff" --quiet "${options[@]}" \
            --save-output "$work/output" --save-log "$work/log") >"$work/diff.out" 2>&1; then
        echo "--- $label: the engines differ"
        cat -- "$work/diff.out"
        failed=1
        continue
    fi

    # The harness logs into memory: a log device that refuses writes (/dev/full) makes the
    # program's output end otherwise.
    if [[ -f $case_dir/expected_stdout && $log != /dev/* ]] &&
        ! cmp -s -- "$case_dir/expected_stdout" "$work/output"; then
        echo "--- $label: the harness prints other bytes than the quillmarsh program:"
        diff -u -a --label expected_stdout --label harness -- "$case_dir/expected_stdout" \
            "$work/output"
        failed=1
    fi
    # The console program writes no log over an input, nor where it cannot open the file.
    log_name=${log#./}
    if [[ -f $case_dir/expected_log && $log_name == log.csv && ${input#./} != log.csv &&
        ${path_loss#./} != log.csv ]] && ! cmp -s -- "$case_dir/expected_log" "$work/log"; then
        echo "--- $label: the harness logs other bytes than the quillmarsh program:"
        diff -u -a --label expected_log --label harness -- "$case_dir/expected_log" \
            "$work/log" | head -n 40
        failed=1
    fi
done

if ((ran == 0)); then
    echo "FAILED: no case ran"
    exit 1
fi
if ((failed)); then
    echo "FAILED: the engines differ, or the harness does not run a case as the program does"
    exit 1
fi
echo "engine diff: $ran cases identical ($skipped command-line cases without a run skipped)"
