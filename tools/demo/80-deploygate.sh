#!/usr/bin/env bash
# The setup helper: deploygate in C:\Setup of the emulated machine runs the steps of the
# deploygate.ini beside it, shows its status dialog and message boxes on the console, and at the
# section "final" asks whether to restart; the answer is scripted here, and the restart is only
# recorded. Then a step that fails, and a pre-install check that refuses.
set -euo pipefail
bin=${1:?usage: 80-deploygate.sh BIN-DIR}
: "${AGENT_ROOT:?AGENT_ROOT names the emulated machine}"
setup="$AGENT_ROOT/c/Setup"
mkdir -p "$setup" "$AGENT_ROOT/mfc"
cp "$bin/deploygate" "$setup/deploygate"

cat > "$setup/deploygate.ini" <<'INI'
; Steps of the agent setup, run in this order.
[Agent]
APP_PRODUCTNAME=Token Agent
APP_NAME=/usr/bin/printf
APP_ARGS="  (step) copying the agent into %s\n" <Root>Agent
APP_SUCCESS=0
APP_DEF_ERRMSG=The agent could not be installed.
APP_MESSAGE=Installing the token agent...
MSG_TITLE=Token Agent Setup
SILENT_INSTALL=YES

[Tools]
APP_PRODUCTNAME=Agent tools
APP_NAME=/bin/false
APP_SUCCESS=0,1
APP_DEF_ERRMSG=The tools could not be installed.
APP_MESSAGE=Installing the tools...
MSG_TITLE=Agent Tools Setup
SILENT_INSTALL=NO

[final]
MSG_TITLE=Token Agent Setup
APP_MESSAGE=The agent is installed. Restart Windows now?
INI
echo yes > "$AGENT_ROOT/mfc/answers"
echo "-- C:\\Setup\\deploygate (exit code 1 of /bin/false is listed as success; the answer is scripted)"
"$setup/deploygate"
echo "-- restart requests recorded in $AGENT_ROOT/shutdown/requests.log:"
cat "$AGENT_ROOT/shutdown/requests.log"

sed -i 's/^APP_SUCCESS=0,1$/APP_SUCCESS=0\nAPP_ERROR=1,The tools reported error 1: nothing was changed./' "$setup/deploygate.ini"
echo "-- the same setup when the tools step is not allowed to end with 1:"
"$setup/deploygate"

mkdir -p "$AGENT_ROOT/sysprobe"
echo "This machine already runs a newer agent." > "$AGENT_ROOT/sysprobe/refuse"
echo "-- the pre-install check refuses:"
"$setup/deploygate"
rm "$AGENT_ROOT/sysprobe/refuse"
