#!/usr/bin/env bash
# Makes the screenshots of the user's guide chapter "Watching a run" (docs/user-guide.md): runs
# the chapter's own commands in an empty folder, opens the page they write in headless
# chromium (apps/view/tests/browser/drive.mjs) and copies the screenshots to docs/images/view.
#
# Usage: docs/make-view-screenshots.sh [BUILD_DIR [PICTURE_DIR]]
#   BUILD_DIR    holds quillmarsh-gen, quillmarsh-run and quillmarsh-view (default: build)
#   PICTURE_DIR  where the screenshots go (default: docs/images/view)
# Needs node, /usr/bin/chromium and the npm packages of apps/view/tests/browser (setup.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build}" && pwd)
mkdir -p "${2:-$root/docs/images/view}"
pictures=$(cd "${2:-$root/docs/images/view}" && pwd)
for program in quillmarsh-gen quillmarsh-run quillmarsh-view; do
    if [[ ! -x $bin/$program ]]; then
        echo "make-view-screenshots: no $program in $bin (build first)" >&2
        exit 2
    fi
done
bash "$root/apps/view/tests/browser/setup.sh" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-view.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
export PATH="$bin:$PATH"
cd "$work"

# --- the guide's commands
quillmarsh-gen -o mobile.txt --stations 45 --motion moving --min-speed 2 --max-speed 10 \
    --leave-share 0.1 --flows 10 --packets 10 --interval 0.5 --start-spread 4 \
    --end-time 20 --seed 5
quillmarsh-run mobile.txt --summary summary.json --items items.csv --events events.csv \
    --trace trace.csv --trace-interval 0.2
quillmarsh-view trace.csv --events events.csv --items items.csv --summary summary.json \
    -o run.html
# --- end of the guide's commands

# The delivered message with the longest path, shown halfway along it, its source clicked;
# then, at the same time, the collisions so far and the transmissions that did not arrive.
read -r message source halfway < <(/usr/bin/python3 - <<'EOF'
import csv
rows = [r for r in csv.DictReader(open("items.csv")) if r["delivered"] == "1"]
r = max(rows, key=lambda r: (int(r["path_length"]), -int(r["message_id"])))
print(r["message_id"], r["source"],
      (float(r["issued_time"]) + float(r["delivery_time"])) / 2)
EOF
)
cat > steps.json <<EOF
[{"eval": "window.quillmarshView.seek($halfway)"},
 {"eval": "window.quillmarshView.screenOf($source)"}]
EOF
node "$root/apps/view/tests/browser/drive.mjs" run.html steps.json > where.json
# The click on the source station goes through the mouse, where the page draws it.
/usr/bin/python3 - "$halfway" "$message" <<'EOF'
import json, sys
where = json.load(open("where.json"))
x, y = where["results"][1]["x"], where["results"][1]["y"]
steps = [{"eval": f"window.quillmarshView.seek({sys.argv[1]})"},
         {"fill": ["#message-id", sys.argv[2]]}, {"click": "#message-form button"},
         {"click": [x, y]}, {"screenshot": "message.png"},
         {"eval": "(window.quillmarshView.selectStation(null), "
                  "window.quillmarshView.selectMessage(null), 0)"},
         {"click": "#heat"}, {"click": "#filter-delivered"}, {"screenshot": "collisions.png"}]
json.dump(steps, open("steps.json", "w"))
EOF
report=$(node "$root/apps/view/tests/browser/drive.mjs" run.html steps.json)
if ! grep -q '"requests":\[\],"console_errors":\[\]' <<<"$report"; then
    echo "make-view-screenshots: the page misbehaved: $report" >&2
    exit 1
fi
rm -f -- "$pictures"/*.png
cp -- message.png collisions.png "$pictures"/
echo "make-view-screenshots: screenshots in $pictures"
