#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the installation a user gets: the
# programs in bin/, the user's guide with its pictures and the examples in
# share/doc/quillmarsh/, where every relative link of their Markdown files leads to a file as
# it does in the source tree, and the installed quillmarsh, quillmarsh-gen and
# quillmarsh-sweep working from there, without the source or build tree. quillmarsh-plot and quillmarsh-sweep
# are checked when the build has the Python package they run on (python: yes).
#
# Usage: install_test.sh <cmake> <build-dir> <built quillmarsh> <python: yes|no>
set -uo pipefail

if (($# != 4)); then
    echo "usage: $0 <cmake> <build-dir> <built quillmarsh> <python: yes|no>" >&2
    exit 2
fi
cmake=$1
build=$2
built=$3
python=$4
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-install.XXXXXX") || exit 2
trap 'rm -rf -- "$prefix"' EXIT
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
    cat -- "$prefix.log"
    rm -f -- "$prefix.log"
    echo "FAIL: cmake --install"
    exit 1
}
rm -f -- "$prefix.log"

doc=$prefix/share/doc/quillmarsh
programs=(bin/quillmarsh bin/quillmarsh-gen bin/quillmarsh-run)
[[ $python == yes ]] && programs+=(bin/quillmarsh-plot bin/quillmarsh-sweep)
for file in "${programs[@]}"; do
    [[ -x $prefix/$file ]] || fail "$file is not installed as a program"
done
for file in docs/user-guide.md docs/performance.md README.md examples/README.md \
            examples/two_stations.txt examples/link_flap_pathloss.txt examples/study-retry.toml \
            docs/images/analysis/topology.png; do
    [[ -f $doc/$file ]] || fail "share/doc/quillmarsh/$file is not installed"
done
[[ -e $doc/examples/log.csv ]] && fail "share/doc/quillmarsh/examples/log.csv is installed"

# links_resolve TOP FILE: every relative link [text](target) of the Markdown file TOP/FILE
# names a file or folder under TOP (a #fragment aside; web and mail addresses are not looked at).
links_resolve() {
    local top=$1 file=$2 target path
    while IFS= read -r target; do
        target=${target#](}
        target=${target%%#*}
        [[ -z $target || $target == *://* || $target == mailto:* ]] && continue
        path=$(dirname -- "$top/$file")/$target
        [[ -e $path ]] || fail "$file links to '$target', which is not there under $top"
    done < <(grep -oE '\]\([^)[:space:]]+' -- "$top/$file")
}
source_tree=$(cd -- "$(dirname -- "$0")/../.." && pwd)
markdown=$(cd -- "$doc" && find . -name '*.md' | sort)
[[ -n $markdown ]] || fail "no Markdown file is installed"
for file in $markdown; do
    file=${file#./}
    links_resolve "$doc" "$file"
    if [[ -f $source_tree/$file ]]; then
        links_resolve "$source_tree" "$file"
    else
        fail "share/doc/quillmarsh/$file is installed where the source tree has no such file"
    fi
done

# The installed program on the installed example gives the bytes the built one gives.
work=$prefix/work
mkdir -p -- "$work"
(cd -- "$work" && "$prefix/bin/quillmarsh" -i "$doc/examples/two_stations.txt" -l log.csv \
    >installed.out 2>&1) || fail "the installed quillmarsh fails on two_stations.txt"
(cd -- "$work" && "$built" -i "$doc/examples/two_stations.txt" -l built.csv >built.out 2>&1)
cmp -s -- "$work/installed.out" "$work/built.out" || fail "installed and built output differ"
cmp -s -- "$work/log.csv" "$work/built.csv" || fail "installed and built logs differ"
grep -q '^Simulation finished' "$work/installed.out" || fail "no report from the installed run"

# The README's generate-and-run line, with the installed programs.
"$prefix/bin/quillmarsh-gen" --version >/dev/null || fail "quillmarsh-gen --version fails"
"$prefix/bin/quillmarsh-gen" -o "$work/gen.txt" -n 20 --flows 5 --seed 3 ||
    fail "the installed quillmarsh-gen fails"
"$prefix/bin/quillmarsh" -i "$work/gen.txt" >"$work/gen.out" 2>&1 ||
    fail "the installed quillmarsh fails on a generated scenario"

# quillmarsh-run from the prefix writes the log the installed quillmarsh wrote above.
"$prefix/bin/quillmarsh-run" "$doc/examples/two_stations.txt" --log "$work/run.csv" \
    --summary "$work/run.json" --quiet || fail "the installed quillmarsh-run fails"
cmp -s -- "$work/log.csv" "$work/run.csv" || fail "quillmarsh-run's log differs from quillmarsh's"
grep -q '"status": "complete"' "$work/run.json" || fail "quillmarsh-run's summary is not complete"

if [[ $python == yes ]]; then
    "$prefix/bin/quillmarsh-plot" --version >/dev/null || fail "quillmarsh-plot --version fails"

    # quillmarsh-sweep finds the installed programs beside itself: a study of two runs.
    printf 'output = "study"\nseeds = 2\n[generator]\nstations = 8\nflows = 2\n' \
        >"$work/study.toml"
    if env -u QUILLMARSH_GEN -u QUILLMARSH_RUN PATH=/usr/bin:/bin \
        "$prefix/bin/quillmarsh-sweep" run "$work/study.toml" --progress never \
        >"$work/sweep.out" 2>&1 &&
        env -u QUILLMARSH_GEN -u QUILLMARSH_RUN PATH=/usr/bin:/bin \
        "$prefix/bin/quillmarsh-sweep" collect "$work/study.toml" >>"$work/sweep.out" 2>&1; then
        (($(wc -l <"$work/study/results.csv") == 3)) ||
            fail "the installed sweep's table has no 2 rows"
    else
        cat -- "$work/sweep.out"
        fail "the installed quillmarsh-sweep fails on a study of two runs"
    fi
fi

((failed)) && exit 1
echo "installation in $prefix works"
exit 0
