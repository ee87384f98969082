#!/usr/bin/env bash
# Makes the admin server's credentials with certtool in DIR: server.cer (DER certificate, self-signed
# for CN), server.key (28 bytes, the key's length as 2 bytes big-endian, the RSA key as PKCS#1 DER)
# and server_key.pem (the same key for other peers).
#
#   make_credentials.sh DIR [CN] [BITS]
set -euo pipefail
dir=$1
cn=${2:-admin.example.com}
bits=${3:-2048}
mkdir -p "$dir"
# The start-up guard of the Python peers: no Python started here loads the system's TLS library.
export PYTHONPATH="$(cd "$(dirname "$0")/../.." && pwd)/tests/pyguard"
umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
certtool --generate-privkey --rsa --bits "$bits" --outfile "$dir/server_key.pem" 2>/dev/null
certtool --load-privkey "$dir/server_key.pem" --to-rsa --outder --outfile "$work/key.der" 2>/dev/null
printf 'cn = "%s"\nserial = %d\nexpiration_days = 3650\ntls_www_server\nencryption_key\nsigning_key\n' \
  "$cn" "$RANDOM" > "$work/template"
certtool --generate-self-signed --load-privkey "$dir/server_key.pem" --template "$work/template" \
  --outder --outfile "$dir/server.cer" 2>/dev/null
/usr/bin/python3 - "$work/key.der" "$dir/server.key" <<'PY'
import struct, sys
key = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(b"\0" * 28 + struct.pack(">H", len(key)) + key)
PY
