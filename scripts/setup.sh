#!/usr/bin/env bash
# Idempotent set-up of a fresh Debian machine: system packages, then the
# project virtual environment (.venv) on CPython 3.13 where one is found,
# otherwise on the system python3 when it is 3.10 or later.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(g++ cmake ninja-build ccache pkg-config libeigen3-dev libfmt-dev rapidjson-dev
          googletest libgtest-dev libgmock-dev libbenchmark-dev liblapack-dev libopenblas0-pthread)

venv="${VELTRA_VENV:-$root/.venv}"

# Prints the interpreter's path when it runs and is CPython 3.10 or later.
usable_python() {
  local cand="$1" want="${2:-}"
  [ -n "$cand" ] && [ -x "$cand" ] || return 1
  # pyenv shims exist for every version but fail unless that version is selected
  "$cand" -c "
import sys
ok = sys.implementation.name == 'cpython' and sys.version_info[:2] >= (3, 10)
want = '$want'
if want:
    ok = ok and '%d.%d' % sys.version_info[:2] == want
sys.exit(0 if ok else 1)" 2>/dev/null || return 1
  echo "$cand"
}

py=""
if [ ! -x "$venv/bin/python" ]; then
  for cand in "$HOME"/.pyenv/versions/3.13*/bin/python3.13 "$(command -v python3.13 || true)"; do
    py="$(usable_python "$cand" 3.13)" && break || py=""
  done
  if [ -z "$py" ]; then
    # The system interpreter needs Debian's venv module and headers for the
    # extension modules; they come with the other packages below.
    py=/usr/bin/python3
    packages+=(python3 python3-venv python3-dev)
  fi
fi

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

if [ ! -x "$venv/bin/python" ]; then
  if ! usable_python "$py" >/dev/null; then
    found="$("$py" -c 'import sys; print(sys.version.split()[0])' 2>/dev/null || echo none)"
    echo "error: no usable Python: the project needs CPython 3.10 or later" >&2
    echo "       (3.13 preferred, looked in ~/.pyenv/versions/3.13* and for python3.13 on PATH;" >&2
    echo "       the system $py is $found). Install Debian's python3 (3.10 or later)" >&2
    echo "       or a CPython 3.13 with pyenv, then run this script again." >&2
    exit 1
  fi
  echo "setup: virtual environment from $py ($("$py" -c 'import sys; print(sys.version.split()[0])'))"
  "$py" -m venv "$venv"
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check numpy pybind11 pytest
