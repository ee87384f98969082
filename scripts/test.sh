#!/usr/bin/env bash
# Installs what is missing, builds every variant and runs every test. A compiler warning fails the
# build of any variant.
#   fuzz:    clang + libFuzzer targets, each run for a bounded time
#   tsan:    the ThreadSanitizer tests
#   release: the programs, the demonstration's tools and the benchmarks, as scripts/demo.sh builds
#            them (built, not run)
#   test:    unit, e2e and interop tests under AddressSanitizer and UndefinedBehaviorSanitizer (last,
#            so its summary closes the output)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=$(nproc)

build() {  # build <variant> [cmake args...]
  local variant=$1; shift
  cmake -S . -B "build/$variant" -G Ninja -DPROJECT_VARIANT="$variant" \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  cmake --build "build/$variant" -j "$jobs"
}

build fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ctest --test-dir build/fuzz --output-on-failure -j "$jobs" --no-tests=ignore
build tsan
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --no-tests=ignore
build release -DCMAKE_BUILD_TYPE=Release
build test
ctest --test-dir build/test --output-on-failure -j "$jobs"
