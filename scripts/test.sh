#!/usr/bin/env bash
# Set-up, build, then every C++ test (CTest) and every Python test (pytest).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELTRA_BUILD_DIR:-$root/build}"
venv="${VELTRA_VENV:-$root/.venv}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
export OMP_WAIT_POLICY=PASSIVE
ctest --test-dir "$build" --output-on-failure -j "${VELTRA_JOBS:-$(nproc)}"
VELTRA_PACKAGE_PARENT="$build/python" "$venv/bin/python" -m pytest -q "$root/tests/python"
