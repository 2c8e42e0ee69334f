#!/usr/bin/env bash
# Makes the pictures of the user's guide chapter "Analysing results" (docs/user-guide.md) by
# running the chapter's own commands, word for word, in an empty folder, and copies the
# pictures to docs/images/analysis. What a command run through `shown` prints must stand in the
# guide below it word for word, else the script fails (exit status 1) and prints the block as it
# should read. A test checks that every command below stands in the guide.
#
# Usage: docs/make-analysis-figures.sh [BUILD_DIR [PICTURE_DIR]]
#   BUILD_DIR    holds quillmarsh-gen, quillmarsh-run, quillmarsh-sweep and quillmarsh-plot
#                (default: build)
#   PICTURE_DIR  where the pictures go (default: docs/images/analysis)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build}" && pwd)
mkdir -p "${2:-$root/docs/images/analysis}"
pictures=$(cd "${2:-$root/docs/images/analysis}" && pwd)
for program in quillmarsh-gen quillmarsh-run quillmarsh-sweep quillmarsh-plot; do
    if [[ ! -x $bin/$program ]]; then
        echo "make-analysis-figures: no $program in $bin (build first)" >&2
        exit 2
    fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-analysis.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
# Debian's python3, which has pandas, before any other.
export PATH="$bin:/usr/bin:$PATH"
cd "$work"
mkdir "$work/.shown"

# shown <<'EOF' COMMAND EOF: runs COMMAND and keeps it with what it printed, as the guide shows
# the two (the folder of the run written as /home/me/analysis), for the check at the end.
shown() {
    local command output
    command=$(cat)
    output=$(bash -c "$command" 2>&1) || {
        printf 'make-analysis-figures: failed: %s\n%s\n' "$command" "$output" >&2
        exit 1
    }
    output=${output//$work//home/me/analysis}
    local kept
    kept=$(printf '%03d' "$(ls "$work/.shown" | wc -l)")
    printf '%s\n%s\n' "$command" "$output" >"$work/.shown/$kept"
}

# --- the guide's commands
quillmarsh-gen -o example.txt --stations 40 --flows 12 --packets 20 --interval 0.5 \
    --start-spread 5 --end-time 30 --seed 3
quillmarsh-run example.txt --summary summary.json --items items.csv --events events.csv
shown <<'EOF'
quillmarsh-run example.txt --summary summary.json --per-flow flows.csv \
    --per-station stations.csv --series series.csv --bins 1
EOF
shown <<'EOF'
sed -n '/"delivery_ratio"/p; /"goodput_bps"/,/^  }/p' summary.json
EOF
shown <<'EOF'
head -4 flows.csv
EOF
shown <<'EOF'
head -4 stations.csv
EOF
shown <<'EOF'
sed -n '1p; 10,13p' series.csv
EOF
quillmarsh-plot run --sim example.txt --summary summary.json --items items.csv \
    --events events.csv --out pictures --format png
quillmarsh-gen -o moving.txt --stations 40 --motion moving --min-speed 5 --max-speed 20 \
    --leave-share 0.2 --flows 12 --packets 20 --interval 0.5 --start-spread 5 \
    --end-time 30 --seed 3
quillmarsh-run moving.txt --window 5:25 --summary moving.json --items moving-items.csv \
    --events moving-events.csv --trace moving-trace.csv
shown <<'EOF'
sed -n '/"window"/,/"stopped_before_window_end"/p; /"delivery_ratio"/p; /"drops"/p' moving.json
EOF
shown <<'EOF'
quillmarsh-plot run --sim moving.txt --summary moving.json --items moving-items.csv \
    --events moving-events.csv --trace moving-trace.csv --out moving --format png --dpi 100
EOF
cat > study.toml <<'EOF'
output = "study"
seeds = 10

[generator]
stations = [30, 40, 50]
flows = 12
packets = 20
interval = 0.5
start-spread = 5
end-time = 30

[set]
retry_limit = [1, 2, 3, 5, 8]
EOF
quillmarsh-sweep run study.toml
quillmarsh-sweep collect study.toml
shown <<'EOF'
quillmarsh-sweep collect study.toml --aggregate
EOF
shown <<'EOF'
python3 -c "import pandas; t = pandas.read_csv('study/aggregate.csv'); print(t[t.stations == 40].filter(regex='^(retry_limit|runs|delivery_ratio.of_due[.].*)$').to_string(index=False))"
EOF
quillmarsh-plot sweep study/results.csv --x retry_limit --y delivery_ratio.of_scheduled \
    --by stations --out pictures --format png
quillmarsh-plot sweep study/runs --x stations --y delay_s.mean --pool retry_limit \
    --out pictures --format png
# --- end of the guide's commands

# Each printed block stands in the guide as the programs print it, indented as a code block.
/usr/bin/python3 - "$root/docs/user-guide.md" "$work/.shown" <<'EOF' || exit 1
import os
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    guide = f.read()
failed = False
for name in sorted(os.listdir(sys.argv[2])):
    with open(os.path.join(sys.argv[2], name), encoding="utf-8") as f:
        lines = f.read().splitlines()
    block = "".join(("    " + line).rstrip() + "\n" for line in lines)
    if "\n" + block not in guide:
        failed = True
        print("make-analysis-figures: the guide does not show, word for word:\n" + block,
              file=sys.stderr)
sys.exit(1 if failed else 0)
EOF

rm -f -- "$pictures"/*.png
cp -- pictures/*.png "$pictures"/
for name in topology delivery-ratio delay-cdf; do
    cp -- "moving/$name.png" "$pictures/moving-$name.png"
done
echo "make-analysis-figures: pictures in $pictures"
