#!/usr/bin/env bash
# Runs quillmarsh on a small scenario with one number at a time replaced by an extreme value
# (the ends of the int range, -1, -2, 0, the ends and the smallest step of the double range;
# not-a-number and infinities in the path loss file), in the simulation file and in the path
# loss file. Each run must end with status 0 or 1, within the time limit, and with nothing on
# standard error: meant for a sanitizer build, where that means no memory fault and no
# undefined behaviour. Random mutation seldom hits one exact value in one exact field; this
# tries them all.
#
# Usage: value-sweep.sh <binary>
set -uo pipefail

if (($# != 1)); then
    echo "usage: $0 <binary>" >&2
    exit 2
fi
binary=$(realpath -- "$1")
jobs=$(nproc 2>/dev/null || echo 2)
limit=${QUILLMARSH_SWEEP_TIMEOUT:-60}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-sweep.XXXXXX") || exit 2
trap 'rm -rf -- "$scratch"' EXIT

# A chain of four stations 80 apart (range 100): routes of up to three hops, with traffic both
# ways and a packet whose hop limit is too short. The path loss trace breaks the chain at 2 s.
cat >"$scratch/sim.txt" <<'SIM'
400 100 4
2000 0.2 64 8192
64 20 10 2
20 3 0.05 5
0 50 50 0 0
1 130 50 0 0
2 210 50 0 0
3 290 50 0 0
1 0 3 1.0 512 8
2 3 0 1.0 256 8
3 1 2 2.5 64 1
SIM
cat >"$scratch/pl.txt" <<'PL'
0 0 0 1000 9000 9000
0 1 1000 0 1000 9000
0 2 9000 1000 0 1000
0 3 9000 9000 1000 0
2 1 1000 0 9000 9000
PL
sim_values=(-2147483648 2147483647 -2 -1 0 1 1e308 -1e308 4.9e-324)
path_loss_values=(-2147483648 2147483647 -1 0 3 4 2.5 1e308 -1e308 nan inf -inf)

# Writes one case per (line, token, value) of a file: case directories holding the changed
# file under its own name and a "what" line.
make_cases() {
    local kind=$1 file=$2
    shift 2
    local -a lines values=("$@")
    mapfile -t lines <"$scratch/$file"
    local l t v n=0 dir
    for l in "${!lines[@]}"; do
        local -a tokens
        read -r -a tokens <<<"${lines[$l]}"
        for t in "${!tokens[@]}"; do
            for v in "${values[@]}"; do
                dir=$scratch/cases/$kind-$l-$t-$((n++))
                mkdir -p -- "$dir"
                local -a changed=("${tokens[@]}")
                changed[t]=$v
                {
                    ((l > 0)) && printf '%s\n' "${lines[@]:0:l}"
                    echo "${changed[*]}"
                    printf '%s\n' "${lines[@]:l+1}"
                } >"$dir/$file"
                echo "$file line $((l + 1)) value $((t + 1)) = $v" >"$dir/what"
            done
        done
    done
}
make_cases sim sim.txt "${sim_values[@]}"
make_cases pl pl.txt "${path_loss_values[@]}"

# One case: runs it and leaves "bad" with the reason when it fails.
run_one() {
    local dir=$1 binary=$2 limit=$3 scratch=$4
    [[ -f $dir/sim.txt ]] || cp -- "$scratch/sim.txt" "$dir/"
    [[ -f $dir/pl.txt ]] || cp -- "$scratch/pl.txt" "$dir/"
    local status=0
    (cd -- "$dir" && timeout "$limit" "$binary" -i sim.txt -p pl.txt -l log.csv \
        </dev/null >stdout 2>stderr) || status=$?
    if ((status == 124)); then
        echo "timed out after $limit s" >"$dir/bad"
    elif ((status != 0 && status != 1)) || [[ -s $dir/stderr ]]; then
        { echo "exit status $status"; head -n 20 -- "$dir/stderr"; } >"$dir/bad"
    fi
}
export -f run_one
find "$scratch/cases" -mindepth 1 -maxdepth 1 -type d -print0 |
    xargs -0 -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$binary" "$limit" "$scratch"

total=0
bad=0
for dir in "$scratch"/cases/*/; do
    total=$((total + 1))
    if [[ -f $dir/bad ]]; then
        bad=$((bad + 1))
        echo "--- $(cat -- "$dir/what"): $(cat -- "$dir/bad")"
    fi
done
echo "value sweep: $((total - bad)) passed, $bad failed"
((bad == 0))
