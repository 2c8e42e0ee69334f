# shellcheck shell=bash
# Shared by the whole-program checks (sourced, not run): collects runs of quillmarsh as case
# folders of the end-to-end harness (tests/e2e/sandbox.sh), into the array "cases".
#
#   add_e2e_cases              every tests/e2e/cases/<case>
#   add_example_cases SCRATCH  every examples/NAME.txt as "-i NAME.txt -l log.csv", with
#                              "-p NAME_pathloss.txt" when that file is beside it (a
#                              NAME_pathloss.txt is no simulation file of its own)
#   add_generated_cases SCRATCH  every tests/e2e/generated/<case>, its inputs made in SCRATCH
#   add_long_case SCRATCH END  the long mobile run, ending at END seconds of simulated time
# Needs "root" set to the repository.

cases=()

add_e2e_cases() {
    local args_file
    for args_file in "$root"/tests/e2e/cases/*/args; do
        [[ -f $args_file ]] && cases+=("${args_file%/args}")
    done
}

add_example_cases() {
    local scratch=$1 example name stem dir
    for example in "$root"/examples/*.txt; do
        [[ -f $example ]] || continue
        name=${example##*/}
        stem=${name%.txt}
        [[ $stem == *_pathloss ]] && continue
        dir=$scratch/examples/$stem
        mkdir -p -- "$dir"
        cp -- "$example" "$dir/"
        printf '%s\n' -i "$name" -l log.csv >"$dir/args"
        if [[ -f $root/examples/${stem}_pathloss.txt ]]; then
            cp -- "$root/examples/${stem}_pathloss.txt" "$dir/"
            printf '%s\n' -p "${stem}_pathloss.txt" >>"$dir/args"
        fi
        cases+=("$dir")
    done
}

add_generated_cases() {
    local scratch=$1 generator case_dir dir
    for generator in "$root"/tests/e2e/generated/*/generate.sh; do
        [[ -f $generator ]] || continue
        case_dir=${generator%/generate.sh}
        dir=$scratch/generated/${case_dir##*/}
        mkdir -p -- "$dir"
        cp -- "$case_dir/args" "$dir/"
        (cd -- "$dir" && bash "$generator") || { echo "cases: $generator failed" >&2; return 1; }
        cases+=("$dir")
    done
}

# A short name for a case folder in messages.
case_label() {
    local label=${1#"$root"/}
    echo "${label#"$2"/}"
}

# The long mobile run of tests/e2e/long, cut to END seconds of simulated time.
add_long_case() {
    local scratch=$1 end=$2 dir=$scratch/long/mobile_long
    mkdir -p -- "$dir"
    sed "4s/[^ ]*\$/$end/" "$root/tests/e2e/long/mobile_long.txt" >"$dir/mobile_long.txt"
    printf '%s\n' -i mobile_long.txt -l log.csv >"$dir/args"
    cases+=("$dir")
}
