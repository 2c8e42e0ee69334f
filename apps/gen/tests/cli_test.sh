#!/usr/bin/env bash
# Runs quillmarsh-gen as a user does: the help text, exit status 2 with a message for bad
# options, the same bytes for the same seed (compared with checked-in files), and generated
# scenarios that quillmarsh loads and runs to the end; with quillmarsh-run, the velocity plans
# of the bounded mobility models run without a station leaving the area.
#
# Usage: cli_test.sh <quillmarsh-gen> <quillmarsh> <expected-dir> [<quillmarsh-run>]
# With REGEN=1 it rewrites the expected files instead of comparing them.
set -uo pipefail

if (($# != 3 && $# != 4)); then
    echo "usage: $0 <quillmarsh-gen> <quillmarsh> <expected-dir> [<quillmarsh-run>]" >&2
    exit 2
fi
gen=$1
sim=$2
expected=${3%/}
run=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-gen-test.XXXXXX") || exit 2
trap 'rm -rf -- "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

# --- help ---
"$gen" --help >"$work/help.out" 2>"$work/help.err"
status=$?
((status == 0)) || fail "--help exits with $status"
[[ -s $work/help.err ]] && fail "--help writes to standard error"
grep -q -- '--output FILE' "$work/help.out" || fail "--help does not describe --output"

# --- version: one line on standard output ---
version=$("$gen" --version 2>"$work/version.err")
status=$?
((status == 0)) || fail "--version exits with $status"
[[ -s $work/version.err ]] && fail "--version writes to standard error"
[[ $version =~ ^quillmarsh-gen\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version prints '$version'"

# --- bad options: status 2, one clear message on standard error, nothing written ---
bad_cases=(
    "|no simulation file to write"
    "-o $work/bad.txt --stations many|--stations expects an integer"
    "-o $work/bad.txt --bogus|unknown or ambiguous option '--bogus'"
    "-o $work/bad.txt --placement ring|--placement expects uniform|grid|chain"
    "-o $work/bad.txt -n 1|traffic needs at least 2 stations"
    "-o $work/bad.txt stray|unexpected argument 'stray'"
)
for entry in "${bad_cases[@]}"; do
    args=${entry%%|*}
    message=${entry#*|}
    # shellcheck disable=SC2086  # the arguments are meant to split
    "$gen" $args >"$work/bad.out" 2>"$work/bad.err"
    status=$?
    ((status == 2)) || fail "'$args' exits with $status, not 2"
    [[ -s $work/bad.out ]] && fail "'$args' writes to standard output"
    grep -qF -- "$message" "$work/bad.err" ||
        fail "'$args' does not say '$message': $(cat "$work/bad.err")"
    grep -qF -- "--help" "$work/bad.err" || fail "'$args' does not point to --help"
    [[ -e $work/bad.txt ]] && fail "'$args' writes a file anyway"
done

# --- hostile cases: a file appears under its name only when complete and written, every
# failure says which file and why, and --check writes nothing. Each case starts from an earlier
# complete h.txt and h.pl in a folder of their own; a case that fails or only checks must leave
# them byte for byte, and no case may leave any other file there (a temporary one).
# Columns: arguments | exit status | a part of the message on standard error (none: no
# message) | a signal to send once the trace has begun (the interrupted cases).
hostile=$work/hostile
mkdir -p "$hostile"
"$gen" -o "$work/earlier.txt" -p "$work/earlier.pl" -n 20 --end-time 4 ||
    fail "the earlier files cannot be written"
small=(-n 20 --end-time 4)  # its trace takes 25835 bytes, bounded by 29150
large=(-n 2000 --end-time 15)  # seconds of writing (800 MB) below the default limit
hostile_cases=(
    "-o /dev/full|1|cannot write '/dev/full': No space left on device|"
    "-o $hostile/h.txt -p /dev/full|1|cannot write '/dev/full': No space left on device|"
    "-o $hostile/h.txt -p $hostile/absent/h.pl|1|cannot write '$hostile/absent/h.pl': No such file or directory|"
    "-o $hostile/h.txt -p $hostile/h.pl ${small[*]} --max-trace-bytes 29149|2|the path loss trace would take up to 29 kB (29150 bytes), above the limit of 29 kB; raise it with --max-trace-bytes|"
    "-o $hostile/h.txt -p $hostile/h.pl ${small[*]} --max-trace-bytes 29150|0||"
    "--check -n 1000 --end-time 100 -p $hostile/h.pl|2|would take up to 1.4 GB (1415393890 bytes), above the limit of 1 GB|"
    "--check -n 1000 --end-time 100 -p $hostile/h.pl --max-trace-bytes 1415393890|0||"
    "--check -n 1000000|0||"
    "--check -n 1000000 -p $hostile/h.pl|2|would take up to 854 TB (854001020222290 bytes)|"
    "--check|0||"
    "--check -n 5 -n many|2|--stations expects an integer from 0 to 1000000, not 'many'|"
    "--check -n many -n 5|2|--stations expects an integer from 0 to 1000000, not 'many'|"
    "--check -o $hostile/h.txt -p $hostile/h.txt|2|--output and --path-loss name the same file|"
    "--check --max-trace-bytes -1|2|--max-trace-bytes expects an integer from 0 to 18446744073709551615, not '-1'|"
    "-o $hostile/h.txt -p $hostile/h.pl ${large[*]}|143|stopped by a signal; no file was written|TERM"
    "-o $hostile/h.txt -p $hostile/h.pl ${large[*]}|130|stopped by a signal; no file was written|INT"
)
for entry in "${hostile_cases[@]}"; do
    IFS='|' read -r args want message signal <<<"$entry"
    rm -rf -- "$hostile" && mkdir -p "$hostile"
    cp -- "$work/earlier.txt" "$hostile/h.txt"
    cp -- "$work/earlier.pl" "$hostile/h.pl"
    if [[ -n $signal ]]; then
        # A background job of a script starts with SIGINT ignored, which a program keeps.
        # shellcheck disable=SC2086  # the arguments are meant to split
        env --default-signal="$signal" "$gen" $args >"$work/hostile.out" 2>"$work/hostile.err" &
        pid=$!
        # Until the trace has begun: a temporary file of it, or the trace itself changed.
        for ((i = 0; i < 600; ++i)); do
            compgen -G "$hostile/h.pl.tmp.*" >/dev/null && break
            cmp -s "$work/earlier.pl" "$hostile/h.pl" || break
            sleep 0.1
        done
        kill "-$signal" "$pid"
        wait "$pid"
        status=$?
    else
        # shellcheck disable=SC2086
        "$gen" $args >"$work/hostile.out" 2>"$work/hostile.err"
        status=$?
    fi
    ((status == want)) || fail "'$args': exit status $status, not $want: $(cat "$work/hostile.err")"
    [[ -s $work/hostile.out ]] && fail "'$args' writes to standard output"
    if [[ -z $message ]]; then
        [[ -s $work/hostile.err ]] && fail "'$args' says: $(cat "$work/hostile.err")"
    elif ! grep -qF -- "$message" "$work/hostile.err"; then
        fail "'$args' does not say '$message': $(cat "$work/hostile.err")"
    fi
    left=$(find "$hostile" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
    [[ $left == "h.pl h.txt " ]] || fail "'$args' leaves the files: $left"
    if ((status != 0)) || [[ $args == --check* ]]; then
        cmp -s "$work/earlier.txt" "$hostile/h.txt" || fail "'$args' changes the earlier h.txt"
        cmp -s "$work/earlier.pl" "$hostile/h.pl" || fail "'$args' changes the earlier h.pl"
    elif (($(stat -c %s "$hostile/h.pl") > 29150)); then
        fail "'$args' writes a trace larger than its bound"
    fi
done

# --- the same seed gives the same bytes: here and in the checked-in files ---
golden=(--seed 1 -n 8 --motion moving --leave-share 0.25 --flows 3 --packets 2
        --start-spread 1.5 --end-time 4 --frame-interval 2)
"$gen" "${golden[@]}" -o "$work/seed1.txt" -p "$work/seed1.pl" || fail "the golden run fails"
"$gen" "${golden[@]}" -o "$work/again.txt" -p "$work/again.pl" || fail "the second run fails"
cmp -s "$work/seed1.txt" "$work/again.txt" || fail "the same seed gives another simulation file"
cmp -s "$work/seed1.pl" "$work/again.pl" || fail "the same seed gives another path loss file"
"$gen" "${golden[@]}" --seed 2 -o "$work/seed2.txt" || fail "the seed 2 run fails"
cmp -s "$work/seed1.txt" "$work/seed2.txt" && fail "seeds 1 and 2 give the same file"
# The models, each with a fixed seed: a plan of random waypoint with static stations beside
# Poisson traffic, random direction beside Pareto on/off traffic to one sink, and a setdest
# trace beside fixed pairs.
cat >"$work/moves.tcl" <<'TRACE'
# two nodes crossing, one at rest
$node_(0) set X_ 10.0
$node_(0) set Y_ 20.0
$node_(0) set Z_ 0.0
$node_(1) set X_ 590.5
$node_(1) set Y_ 380
$node_(2) set X_ 300
$node_(2) set Y_ 200
$ns_ at 0.5 "$node_(0) setdest 590.0 380.0 25.0"
$ns_ at 1.0 "$node_(1) setdest 10.0 20.0 40.0"
$ns_ at 6.0 "$node_(1) setdest 300.0 0 10.0"
TRACE
models=(
    "waypoint|--seed 3 -n 6 --mobility random-waypoint --speed 20:60 --pause 0:3 --warm-up 50 --static-share 0.34 --traffic poisson --rate 2 --flows 2 --end-time 12"
    "direction|--seed 4 -n 5 --mobility random-direction --speed 20:60 --leg 1:4 --pause 0.5 --traffic on-off --periods pareto --rate 4 --pattern all-to-one --sink 1 --end-time 8"
    "setdest|--seed 5 --mobility setdest --mobility-in $work/moves.tcl --pattern fixed --pairs 0-1,2-0 --packets 3 --start-step 0.5 --end-time 20"
)
golden_files=(seed1.txt seed1.pl)
for entry in "${models[@]}"; do
    IFS='|' read -r name args <<<"$entry"
    # shellcheck disable=SC2086  # the arguments are meant to split
    if ! "$gen" $args -o "$work/$name.txt" --mobility-out "$work/$name.plan"; then
        fail "$name: quillmarsh-gen fails"
        continue
    fi
    # shellcheck disable=SC2086
    "$gen" $args -o "$work/$name.again.txt" --mobility-out "$work/$name.again.plan"
    cmp -s "$work/$name.plan" "$work/$name.again.plan" || fail "$name: the same seed gives another plan"
    golden_files+=("$name.txt" "$name.plan")
    "$sim" -i "$work/$name.txt" -l "$work/$name.csv" >"$work/$name.out" 2>&1 ||
        fail "$name: quillmarsh does not run the scenario: $(tail -1 "$work/$name.out")"
    if [[ -n $run ]]; then
        if "$run" "$work/$name.txt" --mobility "$work/$name.plan" --trace "$work/$name.trace.csv" \
            --trace-interval 0.05 --quiet >"$work/$name.run.out" 2>&1; then
            grep -q ',leave$' "$work/$name.trace.csv" &&
                fail "$name: a station leaves the area: $(grep -m1 ',leave$' "$work/$name.trace.csv")"
            grep -q ',velocity$' "$work/$name.trace.csv" || fail "$name: no station turns"
        else
            fail "$name: quillmarsh-run --mobility fails: $(tail -1 "$work/$name.run.out")"
        fi
    fi
done

# A setdest line that cannot be used: status 1, the file and line, nothing written.
printf '$node_(0) set X_ 1\n$ns_ at 1 "$node_(0) setdest 1 2"\n' >"$work/bad.tcl"
"$gen" --mobility setdest --mobility-in "$work/bad.tcl" -o "$work/bad.txt" \
    --mobility-out "$work/bad.plan" >"$work/bad.out" 2>"$work/bad.err"
status=$?
((status == 1)) || fail "a bad setdest line exits with $status, not 1"
grep -qF -- "quillmarsh-gen: cannot make the scenario: $work/bad.tcl:2: expected" "$work/bad.err" ||
    fail "a bad setdest line says: $(cat "$work/bad.err")"
[[ -e $work/bad.txt || -e $work/bad.plan ]] && fail "a bad setdest line writes a file anyway"
# A plan that cannot be written leaves the earlier scenario as it was.
cp -- "$work/earlier.txt" "$work/kept.txt"
"$gen" -n 4 --mobility random-direction -o "$work/kept.txt" --mobility-out /dev/full \
    2>"$work/full.err"
status=$?
((status == 1)) || fail "a plan on /dev/full exits with $status, not 1"
grep -qF "cannot write '/dev/full': No space left on device" "$work/full.err" ||
    fail "a plan on /dev/full says: $(cat "$work/full.err")"
cmp -s "$work/earlier.txt" "$work/kept.txt" || fail "a failed plan changes the earlier scenario"

if [[ ${REGEN:-0} == 1 ]]; then
    for name in "${golden_files[@]}"; do
        cp -- "$work/$name" "$expected/$name"
    done
else
    for name in "${golden_files[@]}"; do
        if ! cmp -s "$expected/$name" "$work/$name"; then
            fail "$name differs from the expected file:"
            diff -u "$expected/$name" "$work/$name" | head -40
        fi
    done
fi

# --- generated scenarios load and run to the end ---
run_scenario() {
    local name=$1
    shift
    if ! "$gen" "$@"; then
        fail "$name: quillmarsh-gen $* fails"
        return
    fi
    local sim_args=(-i "$work/$name.txt" -l "$work/$name.csv")
    [[ -f $work/$name.pl ]] && sim_args+=(-p "$work/$name.pl")
    "$sim" "${sim_args[@]}" >"$work/$name.out" 2>&1
    local status=$?
    ((status == 0)) || fail "$name: quillmarsh exits with $status: $(tail -1 "$work/$name.out")"
    grep -q "^Error occurred" "$work/$name.out" && fail "$name: $(grep '^Error' "$work/$name.out")"
    grep -q "^Simulation finished" "$work/$name.out" || fail "$name: the run does not finish"
}

# Data reaches its destination when it has to be relayed along a chain (spacing 60, range 100).
run_scenario chain -o "$work/chain.txt" --seed 1 -n 10 --placement chain --flows 2 --packets 3 \
    --end-time 10
grep -q "^[^,]*,Data *,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,Delivered" "$work/chain.csv" ||
    fail "chain: no Data packet is delivered"
run_scenario golden "${golden[@]}" -o "$work/golden.txt" -p "$work/golden.pl"
run_scenario grid_sink -o "$work/grid_sink.txt" -n 30 --placement grid --pattern sink --sink 7 \
    --flows 6 --packets 2 --start-spread 2 --end-time 8
run_scenario leaving -o "$work/leaving.txt" -n 40 --motion moving --max-speed 10 \
    --leave-share 0.5 --flows 10 --packets 2 --end-time 12
run_scenario no_traffic -o "$work/no_traffic.txt" -n 3 --flows 0 --end-time 1
run_scenario empty -o "$work/empty.txt" -n 0 --flows 0 --end-time 1
run_scenario header -o "$work/header.txt" -n 12 --data-rate 8 --buffer-size 4000 \
    --routing-table-size 4 --retry-limit 2 --ack-timeout 0.2 --hops-limit 3 --payload 1000 \
    --route-lifetime 3 --discovery-attempts 1 --discovery-timeout 0.5 --end-time 6

exit $failed
