#!/usr/bin/env bash
# Runs the quillmarsh binary on one end-to-end case and compares its whole standard output, its
# exit status and, when the case has expected_log, the whole log.csv it wrote, with the case's
# expected files. Prints a unified diff for every mismatch; exits 0 only when everything matches.
#
# Usage: run_case.sh <binary> <case-dir>
set -uo pipefail

if (($# != 2)); then
    echo "usage: $0 <binary> <case-dir>" >&2
    exit 2
fi
binary=$1
case_dir=${2%/}
here=$(dirname -- "${BASH_SOURCE[0]}")
# shellcheck source-path=SCRIPTDIR
source "$here/sandbox.sh"

out=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-e2e.XXXXXX") || exit 2
trap 'rm -rf -- "$out"' EXIT

e2e_run "$binary" "$case_dir" "$out" || exit 2

failed=0

# Byte-exact comparison; the diff is only for the reader.
compare() {
    local what=$1 expected=$2 actual=$3
    if ! cmp -s -- "$expected" "$actual"; then
        echo "--- $what differs:"
        diff -u -a --label "expected $what" --label "actual $what" -- "$expected" "$actual"
        failed=1
    fi
}

for needed in expected_stdout expected_status; do
    if [[ ! -f $case_dir/$needed ]]; then
        echo "--- missing $case_dir/$needed (make it with regen.sh)"
        failed=1
    fi
done
if [[ -f $case_dir/expected_stdout ]]; then
    compare "standard output" "$case_dir/expected_stdout" "$out/stdout"
fi

if [[ -f $case_dir/expected_status ]]; then
    expected_status=$(tr -d '[:space:]' <"$case_dir/expected_status")
    actual_status=$(tr -d '[:space:]' <"$out/status")
    if [[ $expected_status != "$actual_status" ]]; then
        echo "--- exit status differs: expected $expected_status, actual $actual_status"
        failed=1
    fi
fi

# Everything the program prints goes to standard output.
if [[ -s $out/stderr ]]; then
    echo "--- standard error is not empty:"
    cat -- "$out/stderr"
    failed=1
fi

if [[ -f $case_dir/expected_log ]]; then
    if [[ -f $out/log.csv ]]; then
        compare "log.csv" "$case_dir/expected_log" "$out/log.csv"
    else
        echo "--- the run wrote no log.csv, but the case expects one"
        failed=1
    fi
elif [[ -f $out/log.csv ]] && ! e2e_has_log_option "$case_dir"; then
    echo "--- the run wrote a log.csv although no -l was given"
    failed=1
fi

if ((failed)); then
    echo "FAILED: $case_dir"
    exit 1
fi
exit 0
