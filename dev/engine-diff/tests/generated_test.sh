#!/usr/bin/env bash
# Runs both network engines on a few hundred generated scenarios and fails on the first byte
# that differs. The scenarios walk, each with its own period, through placements, motion,
# leaving stations, path loss traces, tiny buffers and routing tables, retry limits 0 to 5, hop
# limits, equal start times, velocity plans, and densities from one station per range to
# everyone in range; a fixed list adds the edge cases: stations exactly at range distance, stations exactly on
# (and just beyond) the area's edges, and loss values exactly at the largest path loss.
#
# With the set "large" it runs instead a few networks of 12,800 stations, moving and leaving
# the area: the long run, minutes a scenario, which only the QUILLMARSH_LONG_TESTS build
# registers (CTest label "long").
#
# Usage: generated_test.sh <quillmarsh-engine-diff> <quillmarsh-gen> <shard> <shards> [steps
#        [small|large]]
#   runs the scenarios whose number is shard modulo shards (so CTest can run shards in parallel)
#   and stops both runs of a scenario after steps steps (default 20000).
set -uo pipefail

if (($# < 4 || $# > 6)); then
    echo "usage: $0 <quillmarsh-engine-diff> <quillmarsh-gen> <shard> <shards> [steps" \
         "[small|large]]" >&2
    exit 2
fi
engine_diff=$1
gen=$2
shard=$3
shards=$4
# Flooding can make a small scenario run for seconds; a step budget keeps every scenario in
# milliseconds to a fraction of a second (both engines stop after the same step).
max_steps=${5:-20000}
set=${6:-small}
if [[ $set != small && $set != large ]]; then
    echo "$0: the set is small or large, not '$set'" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-engine-diff.XXXXXX") || exit 2
trap 'rm -rf -- "$work"' EXIT

failed=0
ran=0
number=0

# Puts every station on an edge or a corner of the area, a few of them one unit beyond it.
# Station records follow the four header records and the blank lines after them.
move_to_edges() {
    local file=$1
    awk '
        NR == 1 { width = $1; height = $2; count = $3 }
        NR > 4 && NF == 5 && placed < count {
            k = placed++ % 6
            if (k == 0) { $2 = 0; $3 = 0 }
            else if (k == 1) { $2 = width }
            else if (k == 2) { $3 = height }
            else if (k == 3) { $2 = width; $3 = height }
            else if (k == 4) { $2 = 0 }
            else { $2 = width + 1 }
        }
        { print }
    ' "$file" >"$file.edges" && mv -- "$file.edges" "$file"
}

# Writes a velocity plan for stations 0 to count - 1 up to a little past the end time: every
# station changes every 0.25 to 3.25 s (some from time 0, some at times shared with others),
# a fifth of the changes stop the station, the rest head anywhere at up to 30 units/s.
make_plan() {
    local file=$1 count=$2 end=$3 seed=$4
    awk -v n="$count" -v end="$end" -v seed="$seed" 'BEGIN {
        srand(seed)
        for (s = 0; s < n; ++s) {
            t = (s % 3 == 0) ? 0 : int(rand() * 8) / 4
            while (t <= end + 1) {
                k = int(rand() * 5)
                if (k == 0) { vx = 0; vy = 0 }
                else { vx = (rand() * 2 - 1) * 30; vy = (rand() * 2 - 1) * 30 }
                printf "%.17g %d %.17g %.17g\n", t, s, vx, vy
                t += 0.25 + int(rand() * 12) / 4 + (k == 1 ? rand() * 0.01 : 0)
            }
        }
    }' >"$file"
}

# check NAME [--edges] GENERATOR-OPTIONS...: one scenario; a path loss trace when the options
# name -p (written to the scenario's .pl file); a velocity plan for both runs when they hold
# PLAN:STATIONS:END_TIME.
check() {
    local name=$1
    shift
    local edges=0
    if [[ ${1:-} == --edges ]]; then
        edges=1
        shift
    fi
    local this=$number
    number=$((number + 1))
    ((this % shards == shard)) || return 0
    ran=$((ran + 1))

    local scenario=$work/$this.txt trace=$work/$this.pl plan=$work/$this.plan
    local -a options=() diff_options=(-i "$scenario" --max-steps "$max_steps")
    local option plan_count= plan_end=
    for option in "$@"; do
        if [[ $option == PATHLOSS ]]; then
            options+=(-p "$trace")
            diff_options+=(-p "$trace")
        elif [[ $option == PLAN:* ]]; then
            IFS=: read -r _ plan_count plan_end <<<"$option"
            diff_options+=(-m "$plan")
        else
            options+=("$option")
        fi
    done
    if ! "$gen" -o "$scenario" "${options[@]}" 2>"$work/gen.err"; then
        echo "--- $name: quillmarsh-gen failed: $(cat -- "$work/gen.err")"
        failed=1
        return 0
    fi
    ((edges)) && move_to_edges "$scenario"
    [[ -n $plan_count ]] && make_plan "$plan" "$plan_count" "$plan_end" "$this"
    if ! "$engine_diff" --quiet "${diff_options[@]}" >"$work/diff.out" 2>&1; then
        echo "--- $name (scenario $this): quillmarsh-gen ${options[*]}$( ((edges)) && echo ' (stations moved onto the edges)')$([[ -n $plan_count ]] && echo " with a velocity plan (make_plan $plan_count $plan_end $this)")"
        cat -- "$work/diff.out"
        failed=1
    fi
    rm -f -- "$scenario" "$trace" "$plan"
}

# Picks entry (index / stride) modulo the list's length.
pick() {
    local index=$1 stride=$2
    shift 2
    local -a list=("$@")
    echo "${list[$(((index / stride) % ${#list[@]}))]}"
}

finish() {
    if ((ran == 0)); then
        echo "FAILED: shard $shard of $shards ran no scenario"
        exit 1
    fi
    if ((failed)); then
        echo "FAILED: the engines differ (shard $shard of $shards)"
        exit 1
    fi
    echo "engine diff: $ran generated $set scenarios identical (shard $shard of $shards)"
    exit 0
}

# --- The large set: 12,800 stations at about 9 in range (36 in the dense one), every station
# moving or a share of them leaving through the nearest edge within the first seconds, so
# that the step budget sees stations cross cells and go. The reference engine walks every
# station each step: a few milliseconds a step at this size.
if [[ $set == large ]]; then
    large=(--seed 1 -n 12800 --width 8187 --height 5458 --start 0.05 --start-spread 0.5
           --hops-limit -1)
    check "large moving, a fifth leaving" "${large[@]}" --motion moving --leave-share 0.2 \
        --flows 8 --packets 2 --interval 0.2 --end-time 1
    check "large fast, half leaving, hop limit" "${large[@]}" --seed 2 --motion moving \
        --min-speed 20 --max-speed 60 --leave-share 0.5 --flows 16 --packets 4 \
        --interval 0.1 --hops-limit 6 --end-time 2
    check "large at rest but the leaving, to a sink" "${large[@]}" --seed 3 \
        --leave-share 0.3 --pattern sink --sink 0 --flows 8 --packets 2 --end-time 1
    check "large moving by a plan, a tenth leaving" "${large[@]}" --seed 4 \
        --motion moving --leave-share 0.1 --flows 8 --packets 2 --end-time 1 "PLAN:12800:1"
    check "large dense, moving and leaving" --seed 5 -n 12800 --width 4094 --height 2729 \
        --start 0.05 --start-spread 0.5 --hops-limit 4 --motion moving --leave-share 0.2 \
        --flows 8 --packets 2 --end-time 1
    check "large tiny buffers and tables, moving and leaving" "${large[@]}" --seed 6 \
        --motion moving --leave-share 0.2 --buffer-size 1100 --routing-table-size 4 \
        --retry-limit 1 --flows 16 --packets 2 --end-time 1
    finish
fi

# --- The sweep: every option runs through its list at its own pace.
for ((i = 0; i < 288; ++i)); do
    placement=$(pick "$i" 1 uniform grid chain)
    motion=$(pick "$i" 3 static moving)
    leave=$(pick "$i" 1 0 0 0.2 0.5 1)
    buffer=$(pick "$i" 1 65536 1100 600 2048 65536 0 4096)
    table=$(pick "$i" 1 64 1 2 3 64 8 64 4 1 64 16)
    retry=$(pick "$i" 7 0 1 2 3 4 5)
    hops=$(pick "$i" 5 -1 16 1 2 3)
    spread=$(pick "$i" 11 0 3 1.5)
    interval=$(pick "$i" 2 1 0.25 0.01 2)
    # stations, width, height, flows, packets, end time: from one station per range to all in range
    size=$(pick "$i" 13 "20 600 400 4 3 12" "16 1500 1000 4 4 15" "12 150 150 3 2 6" \
                        "8 10 10 3 3 6" "20 5000 5000 5 3 8" "36 700 500 5 3 10" \
                        "3 120 40 2 4 8" "2 50 50 1 5 6")
    read -r stations width height flows packets end <<<"$size"
    options=(--seed "$((i + 1))" -n "$stations" --width "$width" --height "$height"
             --placement "$placement" --motion "$motion" --leave-share "$leave"
             --buffer-size "$buffer" --routing-table-size "$table" --retry-limit "$retry"
             --hops-limit "$hops" --flows "$flows" --packets "$packets" --start 0.5
             --start-spread "$spread" --interval "$interval" --end-time "$end")
    ((i % 17 == 5)) && options+=(--pattern sink --sink "$((i % stations))")
    ((i % 19 == 7)) && options+=(--route-lifetime 0.75 --discovery-timeout 0.3)
    ((i % 23 == 11)) && options+=(--discovery-attempts 0 --ack-timeout 0.001)
    ((i % 29 == 13)) && options+=(--payload 0 --data-rate 1)
    ((i % 4 == 3)) && options+=(PATHLOSS --frame-interval "$(pick "$i" 4 1 0.5 3)" \
                                --variation "$(pick "$i" 8 0.2 0 0.5)")
    ((i % 4 != 3 && i % 3 == 1)) && options+=("PLAN:$stations:$end")
    check "sweep $i" "${options[@]}"
done

# --- Velocity plans on dense and sparse areas, at rest and moving, some stations on the edges.
for seed in 1 2 3 4 5 6; do
    motion=$(pick "$seed" 1 static moving)
    check "plan seed $seed $motion" --seed "$seed" -n 24 --width 400 --height 300 \
        --motion "$motion" --flows 8 --packets 4 --start 0.25 --start-spread 2 \
        --interval 0.5 --end-time 10 "PLAN:24:10"
    check "plan edges seed $seed" --edges --seed "$seed" -n 12 --width 200 --height 150 \
        --flows 4 --packets 3 --start 0.5 --end-time 8 "PLAN:12:8"
done

# --- Stations exactly at range distance: a grid or chain spacing equal to the radio range
# sqrt(max path loss / path loss factor), for factors that are and are not exact in binary.
for loss in "2000 0.2" "1000 0.1" "2500 0.25" "3000 0.3" "4000 0.4"; do
    read -r max_loss factor <<<"$loss"
    for motion in static moving; do
        for retry in 0 1 5; do
            check "range grid $loss $motion retry $retry" --seed "$retry" -n 16 \
                --placement grid --width 400 --height 400 --max-path-loss "$max_loss" \
                --path-loss-factor "$factor" --motion "$motion" --min-speed 0.01 \
                --max-speed 0.05 --retry-limit "$retry" --flows 6 --packets 3 --start 0.5 \
                --start-spread 0 --end-time 10
        done
        check "range chain $loss $motion" -n 8 --placement chain --width 800 --height 50 \
            --max-path-loss "$max_loss" --path-loss-factor "$factor" --motion "$motion" \
            --min-speed 0.01 --max-speed 0.05 --pattern sink --sink 7 --flows 3 --packets 3 \
            --start 1 --interval 0.5 --end-time 12
    done
    # Loss values in the trace exactly at the largest path loss.
    check "range chain $loss trace" -n 8 --placement chain --width 800 --height 50 \
        --max-path-loss "$max_loss" --path-loss-factor "$factor" --pattern sink --sink 0 \
        --flows 3 --packets 3 --start 1 --end-time 10 PATHLOSS --variation 0 \
        --frame-interval 2
done

# --- Stations on the edges and corners of the area (and one unit beyond), at rest, moving and
# leaving.
for seed in 1 2 3 4; do
    for motion in static moving; do
        check "edges seed $seed $motion" --edges --seed "$seed" -n 12 --width 200 \
            --height 150 --motion "$motion" --leave-share "$(pick "$seed" 1 0 0.5)" \
            --flows 4 --packets 3 --start 0.5 --start-spread 2 --end-time 10
    done
    check "edges seed $seed trace" --edges --seed "$seed" -n 12 --width 200 --height 150 \
        --flows 4 --packets 3 --start 0.5 --end-time 8 PATHLOSS
done

# --- Equal times: every flow starts at the same instant, packets of different flows share
# their due times, flows share their source.
for seed in 1 2 3 4 5 6; do
    check "equal times seed $seed" --seed "$seed" -n 10 --width 250 --height 200 \
        --pattern sink --sink 0 --flows 8 --packets 4 --start 1 --start-spread 0 \
        --interval 0.5 --buffer-size "$(pick "$seed" 1 65536 1600)" --end-time 10
done

finish
