# shellcheck shell=bash
# Shared by run_case.sh and regen.sh (sourced, not run): runs the quillmarsh binary on one case.
#
# e2e_run BINARY CASE_DIR OUT_DIR
#   Copies the case folder's input files (everything but args and expected_*) into a fresh
#   working directory, runs BINARY there with the arguments of CASE_DIR/args (one per line, so
#   an empty line is an empty argument and an empty file is no argument) and argv[0] set to
#   exactly "quillmarsh", with standard input from /dev/null. Leaves in OUT_DIR: stdout, stderr,
#   status (the exit status and a newline), log.csv when the run wrote one, and work/, the
#   working directory itself.

e2e_run() {
    local binary=$1 case_dir=$2 out_dir=$3
    if [[ ! -x $binary ]]; then
        echo "e2e: not an executable: $binary" >&2
        return 2
    fi
    if [[ ! -f $case_dir/args ]]; then
        echo "e2e: no args file in $case_dir" >&2
        return 2
    fi
    binary=$(realpath -- "$binary")
    local work=$out_dir/work
    mkdir -p -- "$work"

    local entry name
    shopt -s nullglob dotglob
    for entry in "$case_dir"/*; do
        name=${entry##*/}
        [[ $name == args || $name == expected_* ]] && continue
        cp -R -- "$entry" "$work/"
    done
    shopt -u nullglob dotglob

    local -a args=()
    mapfile -t args <"$case_dir/args"

    local status=0
    (cd -- "$work" && exec -a quillmarsh "$binary" "${args[@]}") \
        <"/dev/null" >"$out_dir/stdout" 2>"$out_dir/stderr" || status=$?
    printf '%s\n' "$status" >"$out_dir/status"
    if [[ -f $work/log.csv ]]; then
        cp -- "$work/log.csv" "$out_dir/log.csv"
    fi
    return 0
}

# True when one line of the case's args is exactly -l (the run may then write a log).
e2e_has_log_option() {
    grep -qx -- '-l' "$1/args"
}
