#!/usr/bin/env bash
# Makes the pictures of the user's guide chapter "Analysing results" (docs/user-guide.md) by
# running the chapter's own commands, word for word, in an empty folder, and copies the
# pictures to docs/images/analysis. A test checks that every command below stands in the guide.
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
export PATH="$bin:$PATH"
cd "$work"

# --- the guide's commands
quillmarsh-gen -o example.txt --stations 40 --flows 12 --packets 20 --interval 0.5 \
    --start-spread 5 --end-time 30 --seed 3
quillmarsh-run example.txt --summary summary.json --items items.csv --events events.csv
quillmarsh-plot run --sim example.txt --summary summary.json --items items.csv \
    --events events.csv --out pictures --format png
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
quillmarsh-plot sweep study/results.csv --x retry_limit --y delivery_ratio.of_scheduled \
    --by stations --out pictures --format png
quillmarsh-plot sweep study/runs --x stations --y delay_s.mean --pool retry_limit \
    --out pictures --format png
# --- end of the guide's commands

rm -f -- "$pictures"/*.png
cp -- pictures/*.png "$pictures"/
echo "make-analysis-figures: pictures in $pictures"
