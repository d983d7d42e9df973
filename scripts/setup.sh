#!/usr/bin/env bash
# Idempotent set-up of a fresh Debian machine: system packages, then the
# project virtual environment (.venv) on CPython 3.13.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(g++ cmake ninja-build ccache pkg-config libeigen3-dev libfmt-dev rapidjson-dev
          googletest libgtest-dev libgmock-dev libbenchmark-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

venv="${VELTRA_VENV:-$root/.venv}"
if [ ! -x "$venv/bin/python" ]; then
  py=""
  for cand in "$HOME"/.pyenv/versions/3.13*/bin/python3.13 "$(command -v python3.13 || true)"; do
    # pyenv shims exist for every version but fail unless 3.13 is selected
    if [ -n "$cand" ] && [ -x "$cand" ] && "$cand" -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
      py="$cand"; break
    fi
  done
  if [ -z "$py" ]; then
    echo "error: no CPython 3.13 found (looked in ~/.pyenv/versions/3.13* and on PATH)" >&2
    exit 1
  fi
  "$py" -m venv "$venv"
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check numpy pybind11 pytest
