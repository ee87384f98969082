#!/usr/bin/env bash
# The emulated Windows machine: set registry values of the agent installation with regtool, read
# them back, and show the hive file as it lies on disk.
set -euo pipefail
bin=${1:?usage: 10-platform.sh BIN-DIR}
: "${AGENT_ROOT:?AGENT_ROOT names the emulated machine}"
key='HKLM\SOFTWARE\Zor Zirudire\Zor Pallister\CurrentVersion\Common'
"$bin/regtool" set "$key" InstallPath sz 'C:\Program Files\Zor Pallister'
"$bin/regtool" set "$key" Retries dword 3
"$bin/regtool" set "$key" Marker binary 0a,0d,00
echo "InstallPath = $("$bin/regtool" get "$key" InstallPath)"
echo "Retries     = $("$bin/regtool" get "$key" retries)   (names ignore case)"
echo "-- $AGENT_ROOT/registry/HKLM.reg:"
cat "$AGENT_ROOT/registry/HKLM.reg"
