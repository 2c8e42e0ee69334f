#!/usr/bin/env bash
# Builds Quillmarsh in every configuration the project checks and runs every test. Every step
# runs even when an earlier one failed; the script exits non-zero when any step failed. Each
# build has a folder of its own (build-release, build-sanitize, ...): the build/ folder of the
# README's first command is never touched.
#   release      gcc Release build (build-release): unit and end-to-end tests
#   sanitize     gcc Debug build under AddressSanitizer and UndefinedBehaviorSanitizer: the same
#                tests, and a sweep of extreme values through every field of the input files
#   faultinject  gcc Debug build under AddressSanitizer with the allocation fault hook: the
#                out-of-memory tests, then every allocation of each scenario made to fail in
#                turn, once and from there on, in quillmarsh and quillmarsh-run
#                (dev/fault-injection.py)
#   determinism  clang Release and gcc Debug builds give the bytes of the gcc Release build on
#                every example and end-to-end case
#   fuzz         libFuzzer targets (clang): seed replay, then QUILLMARSH_FUZZ_SECONDS (default
#                60) of fuzzing per target
#   memcheck     valgrind on every example, every end-to-end case and a long mobile run
#   slurm        a one-node Slurm cluster on this machine (installs slurm-wlm and munge, needs
#                root): the example study submitted as a job array gives the local table
# No build may compile with a flag that relaxes floating point (fast-math and the like), and a
# build whose compile commands cannot be read fails as well.
# QUILLMARSH_STEPS (comma-separated names) runs only some steps; the default is all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
all_steps=(release sanitize faultinject determinism fuzz memcheck slurm)
IFS=, read -r -a steps <<<"${QUILLMARSH_STEPS:-$(IFS=,; echo "${all_steps[*]}")}"

# Rounding must not depend on the compiler's liberties.
relaxed='-ffast-math|-Ofast|-funsafe-math-optimizations|-ffinite-math-only'
relaxed+='|-fassociative-math|-freciprocal-math|-ffp-contract=(fast|on)|-fcx-limited-range'

# configure <build-dir> <cmake options...>
# Checks every compile command of the folder for flags that relax floating point, and fails
# when it cannot: a check that finds no commands has not looked.
configure() {
    local dir=$1
    shift
    # A folder configured before with another compiler (by hand, say) makes CMake drop its
    # cache and with it every option given here, compile_commands.json included: that cache
    # goes first, so the options always apply.
    local option wanted="" cached=""
    for option in "$@"; do
        [[ $option == -DCMAKE_CXX_COMPILER=* ]] && wanted=$(command -v "${option#*=}" || true)
    done
    if [[ -n $wanted && -f $dir/CMakeCache.txt ]]; then
        cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
        cached=$(command -v "$cached" || echo "$cached")
        if [[ $cached != "$wanted" ]]; then
            echo "configure: $dir was set up for ${cached:-another compiler}; starting it afresh"
            rm -rf -- "$dir/CMakeCache.txt" "$dir/CMakeFiles"
        fi
    fi
    local commands=$dir/compile_commands.json
    rm -f -- "$commands"
    cmake -S . -B "$dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
    # The project's own -ffp-contract=off shows that the file holds the real flags.
    if [[ ! -s $commands ]] || ! grep -q -- '-ffp-contract=off' "$commands"; then
        echo "FAILED: cannot check the compile flags of $dir: $commands is missing or holds" \
             "none of the project's flags"
        return 1
    fi
    if grep -Eq -- "$relaxed" "$commands"; then
        grep -Eo -- "$relaxed" "$commands" | sort -u
        echo "FAILED: $dir compiles with a flag that relaxes floating point"
        return 1
    fi
}

# The release build's folder, which the determinism, memcheck and slurm steps use as well.
release=build-release

release_program() {
    if [[ ! -x $release/quillmarsh ]]; then
        configure "$release" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++
        cmake --build "$release" -j "$jobs" --target quillmarsh
    fi
}

# The end-to-end cases whose large inputs are made at test time run next to ctest.
test_build() {
    local dir=$1 status=0
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=1
    bash tests/e2e/run_generated.sh "$dir/quillmarsh" || status=1
    return "$status"
}

step_release() {
    configure "$release" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++
    cmake --build "$release" -j "$jobs"
    test_build "$release"
}

step_sanitize() {
    configure build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
        -DQUILLMARSH_SANITIZE=ON
    cmake --build build-sanitize -j "$jobs"
    # Reports go to files rather than standard error, where an end-to-end test would take them
    # for the program's own output; any report but the one allowed below fails the step. One
    # case asks for a frame far beyond any memory on purpose: the allocator must answer with
    # null (the program then reports RES_OUT_OF_MEMORY), and ASan notes that with a warning.
    local reports=$root/build-sanitize/sanitizer-reports status=0 report
    rm -rf -- "$reports"
    mkdir -p -- "$reports"
    ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:exitcode=86:log_path=$reports/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86:log_path=$reports/ubsan" \
        test_build build-sanitize || status=1
    local allowed='^==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes$'
    for report in "$reports"/*; do
        [[ -f $report ]] || continue
        if grep -Evq -- "$allowed" "$report"; then
            echo "--- sanitizer report $report:"
            cat -- "$report"
            status=1
        fi
    done
    # Extreme values field by field; here any report on standard error fails the case.
    ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:exitcode=86" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86" \
        bash dev/value-sweep.sh build-sanitize/quillmarsh || status=1
    return "$status"
}

step_faultinject() {
    configure build-fault -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
        -DQUILLMARSH_SANITIZE=ON -DQUILLMARSH_FAULT_INJECTION=ON -DQUILLMARSH_TESTS=OFF
    cmake --build build-fault -j "$jobs" --target quillmarsh-faultinject \
        quillmarsh-run-faultinject fault_tests
    local status=0
    ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        ctest --test-dir build-fault/tests/fault --output-on-failure -j "$jobs" || status=1
    python3 dev/fault-injection.py --binary build-fault/quillmarsh-faultinject \
        --run-binary build-fault/quillmarsh-run-faultinject --jobs "$jobs" || status=1
    return "$status"
}

step_determinism() {
    release_program
    configure build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
        -DQUILLMARSH_TESTS=OFF
    cmake --build build-clang -j "$jobs" --target quillmarsh
    configure build-debug -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
        -DQUILLMARSH_TESTS=OFF
    cmake --build build-debug -j "$jobs" --target quillmarsh
    bash dev/check-determinism.sh "$release/quillmarsh" build-clang/quillmarsh \
        build-debug/quillmarsh
}

step_fuzz() {
    # Optimised, with debug information and with the asserts left in: a broken invariant is a
    # finding too.
    configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_COMPILER=clang++ \
        -DQUILLMARSH_FUZZ=ON -DQUILLMARSH_TESTS=OFF
    cmake --build build-fuzz -j "$jobs" --target sim_file_fuzz path_loss_fuzz run_fuzz \
        engine_diff_fuzz
    bash dev/fuzz.sh build-fuzz
}

step_memcheck() {
    release_program
    bash dev/memcheck.sh "$release/quillmarsh"
}

step_slurm() {
    if [[ ! -x $release/quillmarsh-sweep || ! -x $release/quillmarsh-gen ||
          ! -x $release/quillmarsh-run ]]; then
        configure "$release" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++
        cmake --build "$release" -j "$jobs" --target quillmarsh-gen quillmarsh-run \
            quillmarsh_sweep
    fi
    bash apps/sweep/tests/slurm_test.sh "$release" examples/study-retry.toml
}

failed=()
for step in "${steps[@]}"; do
    if ! declare -F "step_$step" >/dev/null; then
        echo "run-tests: no step named '$step' (steps: ${all_steps[*]})" >&2
        exit 2
    fi
    echo
    echo "=== $step"
    started=$SECONDS
    # A subshell outside any condition, so that set -e still stops the step at its first error.
    set +e
    (set -e; "step_$step")
    status=$?
    set -e
    if ((status == 0)); then
        echo "=== $step passed in $((SECONDS - started)) s"
    else
        echo "=== $step FAILED after $((SECONDS - started)) s"
        failed+=("$step")
    fi
done

echo
if ((${#failed[@]})); then
    echo "run-tests: failed steps: ${failed[*]} (${SECONDS} s)"
    exit 1
fi
echo "run-tests: all ${#steps[@]} steps passed in ${SECONDS} s"
