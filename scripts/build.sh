#!/usr/bin/env bash
# Configures and builds the project in ./build (Release, Ninja, ccache).
# Extra arguments are passed to the configure step; VELTRA_BUILD_TARGETS
# (space-separated) limits the build to those targets, default everything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELTRA_BUILD_DIR:-$root/build}"
venv="${VELTRA_VENV:-$root/.venv}"
# No CCACHE_BASEDIR: cache entries stay tied to this checkout's absolute
# paths. A precompiled header is a binary that names the headers it was made
# from; one taken from another checkout's entry would list that checkout's
# headers as its dependencies, so edits here would not rebuild it.
# precompiled headers: ccache may reuse results across header time stamps
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
jobs="${VELTRA_JOBS:-$(nproc)}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPython_EXECUTABLE="$venv/bin/python" "$@"
fi
targets=()
for t in ${VELTRA_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
