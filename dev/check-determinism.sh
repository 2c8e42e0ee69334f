#!/usr/bin/env bash
# Runs several builds of quillmarsh on every example and every end-to-end case and checks that
# each gives the same bytes as the first: standard output, exit status and log. The builds
# differ in compiler and optimisation; the output must not.
#
# Usage: check-determinism.sh <binary> <binary>...
# The cases are those of dev/cases.sh: the end-to-end cases, the generated ones, the
# examples and the long mobile run (600 s of it).
set -uo pipefail

if (($# < 2)); then
    echo "usage: $0 <binary> <binary>..." >&2
    exit 2
fi
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../tests/e2e/sandbox.sh
source "$root/tests/e2e/sandbox.sh"
binaries=("$@")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-determinism.XXXXXX") || exit 2
trap 'rm -rf -- "$scratch"' EXIT

# shellcheck source=cases.sh
source "$root/dev/cases.sh"
add_e2e_cases
add_example_cases "$scratch"
add_generated_cases "$scratch" || exit 2
add_long_case "$scratch" 600

same=0
different=0
for case_dir in "${cases[@]}"; do
    label=$(case_label "$case_dir" "$scratch")
    reference=""
    for i in "${!binaries[@]}"; do
        out=$scratch/run-$i
        rm -rf -- "$out"
        mkdir -p -- "$out"
        e2e_run "${binaries[$i]}" "$case_dir" "$out" || exit 2
        # One file holds all three, with the log marked so that its absence shows too.
        {
            cat -- "$out/stdout"
            printf '\n--- status %s' "$(cat -- "$out/status")"
            if [[ -f $out/log.csv ]]; then printf '\n--- log\n'; cat -- "$out/log.csv"; fi
        } >"$out/all"
        if [[ -z $reference ]]; then
            reference=$out/all
            cp -- "$reference" "$scratch/reference"
            reference=$scratch/reference
        elif ! cmp -s -- "$reference" "$out/all"; then
            echo "--- $label: ${binaries[$i]} differs from ${binaries[0]}:"
            diff -u -a -- "$reference" "$out/all" | head -n 20
            different=$((different + 1))
            continue 2
        fi
    done
    same=$((same + 1))
done
echo "determinism over ${#binaries[@]} builds: $same passed, $different failed"
((different == 0))
