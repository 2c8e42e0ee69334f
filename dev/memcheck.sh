#!/usr/bin/env bash
# Runs quillmarsh under valgrind memcheck on every example, every end-to-end case and a long
# mobile run, and fails on any memory error or leak that valgrind reports. The program's own
# exit status is not judged here (the end-to-end tests do that); an error exit that leaves
# objects allocated is still reachable memory, which is not a leak.
#
# Usage: memcheck.sh <binary>
set -uo pipefail

if (($# != 1)); then
    echo "usage: $0 <binary>" >&2
    exit 2
fi
binary=$(realpath -- "$1")
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../tests/e2e/sandbox.sh
source "$root/tests/e2e/sandbox.sh"
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-memcheck.XXXXXX") || exit 2
trap 'rm -rf -- "$scratch"' EXIT
readonly VALGRIND_ERROR=99

# e2e_run runs a program with the case's arguments; this one runs quillmarsh under valgrind.
wrapper=$scratch/quillmarsh-under-valgrind
cat >"$wrapper" <<WRAPPER
#!/usr/bin/env bash
exec valgrind -q --error-exitcode=$VALGRIND_ERROR --leak-check=full --track-fds=no \\
    --log-file="$scratch/valgrind.log" "$binary" "\$@"
WRAPPER
chmod +x "$wrapper"

# shellcheck source=cases.sh
source "$root/dev/cases.sh"
add_e2e_cases
add_example_cases "$scratch"
# The long run cut to 600 s of simulated time, to keep valgrind's share of CI small.
add_long_case "$scratch" 600

clean=0
dirty=0
for case_dir in "${cases[@]}"; do
    label=$(case_label "$case_dir" "$scratch")
    out=$scratch/out
    rm -rf -- "$out" "$scratch/valgrind.log"
    mkdir -p -- "$out"
    e2e_run "$wrapper" "$case_dir" "$out" || exit 2
    status=$(cat -- "$out/status")
    if [[ $status == "$VALGRIND_ERROR" || -s $scratch/valgrind.log ]]; then
        echo "--- $label: valgrind reports (exit status $status):"
        cat -- "$scratch/valgrind.log"
        dirty=$((dirty + 1))
    else
        clean=$((clean + 1))
    fi
done
echo "memcheck: $clean passed, $dirty failed"
((dirty == 0))
