#!/usr/bin/env bash
# Installs what is missing, builds every test variant and runs every test.
#   fuzz: clang + libFuzzer targets, each run for a bounded time
#   tsan: the ThreadSanitizer tests
#   test: unit, e2e and interop tests under AddressSanitizer and UndefinedBehaviorSanitizer (last, so
#         its summary closes the output)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=$(nproc)

build() {  # build <variant> [cmake args...]
  local variant=$1; shift
  cmake -S . -B "build/$variant" -G Ninja -DPROJECT_VARIANT="$variant" "$@" >/dev/null
  cmake --build "build/$variant" -j "$jobs"
}

build fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ctest --test-dir build/fuzz --output-on-failure -j "$jobs" --no-tests=ignore
build tsan
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --no-tests=ignore
build test
ctest --test-dir build/test --output-on-failure -j "$jobs"
