#!/usr/bin/env bash
# Sets up, builds and runs every test: the fuzz targets briefly, then CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# Warnings fail the build in CI only.
werror=OFF
[ -n "${CI:-}" ] && werror=ON

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINVARA_WERROR="$werror"
cmake --build build -j"$(nproc)"

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== fuzzing"
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLINVARA_BUILD_FUZZ=ON -DLINVARA_BUILD_TESTS=OFF
cmake --build build-fuzz -j"$(nproc)" --target fuzz_treefile fuzz_ini fuzz_merge fuzz_bookmarks_html
for target in fuzz_treefile fuzz_ini fuzz_merge fuzz_bookmarks_html; do
  corpus="build-fuzz/corpus-$target"
  mkdir -p "$corpus"
  "build-fuzz/fuzz/$target" -max_total_time="${LINVARA_FUZZ_SECONDS:-20}" -print_final_stats=0 \
    "$corpus" fuzz/seeds/"${target#fuzz_}" 2>&1 | tail -n 2
done

echo "== tests"
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
