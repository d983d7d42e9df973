#!/usr/bin/env bash
# Set-up, build of the Python package, then the main example.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELTRA_BUILD_DIR:-$root/build}"
venv="${VELTRA_VENV:-$root/.venv}"
"$root/scripts/setup.sh"
# only the library and the Python modules: the tests and benchmarks are the
# test command's to build
VELTRA_BUILD_TARGETS=zazuridu3_package "$root/scripts/build.sh"
PYTHONPATH="$build/python" "$venv/bin/python" "$root/examples/ising_gradient_descent.py"
