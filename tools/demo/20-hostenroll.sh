#!/usr/bin/env bash
# hostenroll on its command line: the usage text (exit code 0) and an unknown option, which prints
# the usage and ends with exit code 1.
set -euo pipefail
bin=${1:?usage: 20-hostenroll.sh BIN-DIR}
: "${AGENT_ROOT:?AGENT_ROOT names the emulated machine}"
echo '$ hostenroll -usage'
code=0
"$bin/hostenroll" -usage || code=$?
echo "exit code $code"
echo '$ hostenroll -bogus'
code=0
"$bin/hostenroll" -bogus || code=$?
echo "exit code $code"
