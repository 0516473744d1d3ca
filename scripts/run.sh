#!/usr/bin/env bash
# Sets up, builds and starts Linvara in the current directory, where it keeps
# its tree files.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$here/build" -j"$(nproc)"

exec "$here/build/app/linvara" "$@"
