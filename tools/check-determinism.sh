#!/usr/bin/env bash
# Runs several builds of quillmarsh on every example and every end-to-end case and checks that
# each gives the same bytes as the first: standard output, exit status and log. The builds
# differ in compiler and optimisation; the output must not.
#
# Usage: check-determinism.sh <binary> <binary>...
# Examples: every examples/*.txt is run as "-i NAME.txt -l log.csv", with "-p" and the path
# loss file NAME.pl, NAME.pathloss or NAME.pathloss.txt beside it when there is one (those are
# not run as simulation files themselves).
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

# Every case becomes a folder as the end-to-end harness knows it.
cases=()
for args_file in "$root"/tests/e2e/cases/*/args; do
    [[ -f $args_file ]] && cases+=("${args_file%/args}")
done
shopt -s nullglob
for example in "$root"/examples/*.txt; do
    name=${example##*/}
    stem=${name%.txt}
    [[ $stem == *.pathloss ]] && continue
    dir=$scratch/examples/$stem
    mkdir -p -- "$dir"
    cp -- "$example" "$dir/"
    printf '%s\n' -i "$name" -l log.csv >"$dir/args"
    for path_loss in "$root/examples/$stem.pl" "$root/examples/$stem.pathloss" \
                     "$root/examples/$stem.pathloss.txt"; do
        if [[ -f $path_loss ]]; then
            cp -- "$path_loss" "$dir/"
            printf '%s\n' -p "${path_loss##*/}" >>"$dir/args"
            break
        fi
    done
    cases+=("$dir")
done
# The cases whose inputs are made at test time.
for generator in "$root"/tests/e2e/generated/*/generate.sh; do
    case_dir=${generator%/generate.sh}
    dir=$scratch/generated/${case_dir##*/}
    mkdir -p -- "$dir"
    cp -- "$case_dir/args" "$dir/"
    (cd -- "$dir" && bash "$generator") || { echo "FAILED: generate $case_dir"; exit 1; }
    cases+=("$dir")
done
shopt -u nullglob

same=0
different=0
for case_dir in "${cases[@]}"; do
    label=${case_dir#"$root"/}
    label=${label#"$scratch"/}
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
