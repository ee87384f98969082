#!/usr/bin/env bash
# Installs what is missing, builds the programs in Release and shows them at work on an emulated
# agent host below a fresh AGENT_ROOT.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
# The test command builds this folder with compiler warnings as errors; the demonstration's build
# takes them as warnings, so that another compiler's new warning does not stop it.
cmake -S . -B build/release -G Ninja -DPROJECT_VARIANT=release -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
export AGENT_ROOT=$(mktemp -d /tmp/agent-demo.XXXXXX)
# The start-up guard of the Python the demonstration starts: it never loads the system's TLS library.
export PYTHONPATH="$root/tests/pyguard"
bin=build/release/bin
echo "== emulated agent host in $AGENT_ROOT"
for step in tools/demo/*.sh; do
  [ -e "$step" ] || continue
  echo "== $(basename "$step" .sh)"
  bash "$step" "$bin"
done
