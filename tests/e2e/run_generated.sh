#!/usr/bin/env bash
# Runs the end-to-end cases whose inputs are too large to keep in the repository: each folder
# under generated/ is a case like those under cases/ (args, expected_stdout, expected_status,
# optional expected_log) plus a generate.sh that writes the input files into the current
# directory. The case is built in a scratch folder and checked by run_case.sh.
#
# Usage: run_generated.sh <binary> [case...]        (no case means every case)
#        REGEN=1 run_generated.sh <binary> [case...]  rewrites the expected files instead
set -uo pipefail

if (($# < 1)); then
    echo "usage: $0 <binary> [case...]" >&2
    exit 2
fi
binary=$1
shift
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)

cases=()
if (($# == 0)); then
    for generator in "$here"/generated/*/generate.sh; do
        [[ -f $generator ]] && cases+=("${generator%/generate.sh}")
    done
else
    for name in "$@"; do cases+=("$here/generated/${name##*/}"); done
fi

passed=0
failed=0
for case_dir in "${cases[@]}"; do
    name=${case_dir##*/}
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-generated.XXXXXX") || exit 2
    built=$scratch/$name
    mkdir -p -- "$built"
    for entry in "$case_dir"/*; do
        [[ ${entry##*/} == generate.sh ]] || cp -R -- "$entry" "$built/"
    done
    if ! (cd -- "$built" && bash "$case_dir/generate.sh"); then
        echo "FAILED: $name (generate.sh)"
        failed=$((failed + 1))
    elif [[ ${REGEN:-0} == 1 ]]; then
        bash "$here/regen.sh" "$binary" "$built" >/dev/null &&
            cp -- "$built"/expected_stdout "$built"/expected_status "$case_dir/" &&
            rm -f -- "$case_dir/expected_log" &&
            { [[ ! -f $built/expected_log ]] || cp -- "$built/expected_log" "$case_dir/"; } &&
            echo "regenerated $case_dir"
    elif bash "$here/run_case.sh" "$binary" "$built"; then
        echo "passed: e2e.$name"
        passed=$((passed + 1))
    else
        echo "FAILED: e2e.$name"
        failed=$((failed + 1))
    fi
    rm -rf -- "$scratch"
done
if [[ ${REGEN:-0} != 1 ]]; then
    echo "generated end-to-end cases: $passed passed, $failed failed"
fi
((failed == 0))
