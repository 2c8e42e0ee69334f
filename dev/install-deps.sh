#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine (run as root): the gcc
# build and GoogleTest; clang with its runtime libraries (libFuzzer and the sanitizers for
# clang live in libclang-rt-14-dev on Debian 12); valgrind for the memory check; matplotlib and
# pandas for quillmarsh-plot and the Python package; Python 3 for quillmarsh-sweep, its tests and the fault-injection
# driver.
# Optional groups, named as arguments: slurm (Slurm and MUNGE, for the sweep's Slurm test,
# which asks for them itself).
set -euo pipefail
packages=(cmake g++ make libgtest-dev clang libclang-rt-14-dev valgrind)
packages+=(python3-matplotlib python3-pandas)
packages+=(python3)
# quillmarsh-run: OpenSSL for its SHA-256 digests (pandas and Python for its test are above).
packages+=(libssl-dev)
# The quillmarsh Python package: pybind11 and Python's headers for its compiled core, pytest
# for its tests.
packages+=(pybind11-dev python3-dev python3-pytest)
# The package's statistics (Student's t quantiles) and the worked notebook, which CI executes
# with Jupyter.
packages+=(python3-scipy python3-ipykernel jupyter-nbconvert)
# quillmarsh-view's browser tests, benchmark and screenshots: Debian's chromium, driven by an
# npm package (apps/view/tests/browser) under node; a node from elsewhere (with its own npm)
# is kept.
packages+=(chromium fonts-dejavu-core)
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
for group in "$@"; do
  case $group in
    slurm) packages+=(slurm-wlm munge) ;;
    *) echo "install-deps: no group named '$group' (groups: slurm)" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The browser tests' npm packages, as their package-lock.json pins them.
bash "$(dirname "$0")/../apps/view/tests/browser/setup.sh"
