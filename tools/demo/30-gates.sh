#!/usr/bin/env bash
# The console tools: drivegate maps a drive once alice's passcode (given on its command line) is
# verified, running net use with her released password on net's standard input - net's record shows
# "*" in its place; then launchgate starts a program under alice's account after the passcode typed
# at its prompt, and ends while the program still runs.
set -euo pipefail
bin=${1:?usage: 30-gates.sh BIN-DIR}
: "${AGENT_ROOT:?AGENT_ROOT names the emulated machine}"
lib="$bin/../lib"
sys="$AGENT_ROOT/c/WINDOWS/system32"
mkdir -p "$sys" "$AGENT_ROOT/network" "$AGENT_ROOT/security"
for m in credbroker.dll authcore.dll NetApi32.dll; do install -m 0755 "$lib/$m" "$sys/$m"; done
install -m 0755 "$bin/net_standin" "$sys/net.exe"

# The agent host: in domain CORP; alice's passcode and the Windows password it releases; the share's
# password, which the stand-in net checks; alice's account on this machine (a password hash only).
printf '[Workstation]\nLanGroup = CORP\n' > "$AGENT_ROOT/network/network.ini"
printf '[User alice]\nDomain = CORP\nPasscode = 12345678\nPassword = Alice-Winter-2024\n' > "$sys/credbroker.ini"
printf '[Agent]\nStartup = 0\n' > "$sys/authcore.ini"
printf '[Net]\nAnswers = check\nPassword = Alice-Winter-2024\n' > "$sys/net.ini"
salt=$(head -c 32 /dev/urandom | base64 | tr -dc 'a-zA-Z0-9' | head -c 16)
hash=$(perl -e 'print crypt($ARGV[0], "\$6\$$ARGV[1]\$")' Alice-Winter-2024 "$salt")
printf '[CORP\\alice]\nPassword = %s\nHostUser = %s\n' "$hash" "$(id -un)" > "$AGENT_ROOT/security/accounts.ini"
"$bin/regtool" set 'HKCU\Volatile Environment' QuorvidUserDomain sz CORP
"$bin/regtool" set 'HKCU\Volatile Environment' QuorvidLogonType dword 1

echo '-- drivegate Z: \\FILES\projects /passcode:12345678 /user:CORP\alice'
"$bin/drivegate" 'Z:' '\\FILES\projects' '/passcode:12345678' '/user:CORP\alice'
echo "   exit code $?; what net was given ($AGENT_ROOT/net/runs.log):"
sed 's/^/   /' "$AGENT_ROOT/net/runs.log"

echo '-- drivegate with a wrong passcode'
set +e
"$bin/drivegate" 'Z:' '\\FILES\projects' '/passcode:11112222' '/user:CORP\alice'
echo "   exit code $? (-1)"
set -e

probe="$AGENT_ROOT/probe.txt"
echo "-- launchgate /user:CORP\\alice <probe>, the passcode typed at its prompt"
printf '12345678\r' | "$bin/launchgate" '/user:CORP\alice' \
  "/bin/sh -c \"echo started as host user \$(id -un), USERNAME=\$USERNAME USERDOMAIN=\$USERDOMAIN > $probe; sleep 1; echo ended >> $probe\""
echo "   launchgate has ended; the probe so far:"
for _ in $(seq 50); do [ -s "$probe" ] && break; sleep 0.1; done
sed 's/^/   /' "$probe"
sleep 1.5
echo "   and a moment later:"
sed 's/^/   /' "$probe"
