#!/usr/bin/env bash
# Rewrites the expected_* files of end-to-end cases from what the quillmarsh binary does now:
# expected_stdout, expected_status, and expected_log when the run wrote a log.csv (an
# expected_log the run no longer produces is removed). For deliberate changes of behaviour
# only: read the resulting diff before committing it.
#
# Usage: regen.sh <binary> [case...]   (a case is a folder name under cases/ or a path;
#                                      no case means every case)
set -uo pipefail

if (($# < 1)); then
    echo "usage: $0 <binary> [case...]" >&2
    exit 2
fi
binary=$1
shift
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/sandbox.sh"

cases=()
if (($# == 0)); then
    for args_file in "$here"/cases/*/args; do
        [[ -f $args_file ]] && cases+=("${args_file%/args}")
    done
else
    for name in "$@"; do
        if [[ -d $name ]]; then
            cases+=("${name%/}")
        elif [[ -d $here/cases/$name ]]; then
            cases+=("$here/cases/$name")
        else
            echo "regen: no such case: $name" >&2
            exit 2
        fi
    done
fi

status=0
for case_dir in "${cases[@]}"; do
    out=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-e2e.XXXXXX") || exit 2
    if e2e_run "$binary" "$case_dir" "$out"; then
        cp -- "$out/stdout" "$case_dir/expected_stdout"
        cp -- "$out/status" "$case_dir/expected_status"
        if [[ -f $out/log.csv ]]; then
            cp -- "$out/log.csv" "$case_dir/expected_log"
        else
            rm -f -- "$case_dir/expected_log"
        fi
        if [[ -s $out/stderr ]]; then
            echo "regen: warning: $case_dir wrote to standard error (the test will fail):" >&2
            cat -- "$out/stderr" >&2
        fi
        echo "regenerated $case_dir (exit status $(cat -- "$out/status"))"
    else
        status=2
    fi
    rm -rf -- "$out"
done

# Show what changed in the cases that live in a git work tree, for review before committing.
for case_dir in "${cases[@]}"; do
    if git -C "$case_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$case_dir" status --porcelain -- .
    fi
done
echo "Review the changes (git diff) before committing them."
exit "$status"
