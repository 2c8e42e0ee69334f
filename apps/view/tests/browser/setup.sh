#!/usr/bin/env bash
# Installs the npm packages of quillmarsh-view's browser tests into node_modules here, as
# package-lock.json pins them (npm ci), unless that version is already there. Needs node, npm
# and Debian's chromium (dev/install-deps.sh installs them). QUILLMARSH_VIEW_TESTS=skip skips
# the browser tests, and this, with a message.
set -euo pipefail
cd "$(dirname "$0")"
if [[ ${QUILLMARSH_VIEW_TESTS:-} == skip ]]; then
  echo "quillmarsh-view browser tests: skipped (QUILLMARSH_VIEW_TESTS=skip)"
  exit 0
fi
missing=()
command -v node >/dev/null || missing+=(node)
command -v npm >/dev/null || missing+=(npm)
[[ -x ${QUILLMARSH_CHROMIUM:-/usr/bin/chromium} ]] || missing+=("${QUILLMARSH_CHROMIUM:-/usr/bin/chromium}")
if ((${#missing[@]})); then
  echo "quillmarsh-view browser tests: missing ${missing[*]}: run dev/install-deps.sh as root" \
       "(or set QUILLMARSH_VIEW_TESTS=skip to skip these tests)" >&2
  exit 1
fi
wanted=$(node -p 'require("./package-lock.json").packages["node_modules/playwright-core"].version')
have=$(node -p 'try { require("./node_modules/playwright-core/package.json").version } catch { "" }')
if [[ $have != "$wanted" ]]; then
  npm ci --no-audit --no-fund
fi
echo "quillmarsh-view browser tests: playwright-core $wanted, $(${QUILLMARSH_CHROMIUM:-/usr/bin/chromium} --version 2>/dev/null)"
