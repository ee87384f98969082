#!/bin/sh
# Makes the certificate of this project's test authority, the default of the build setting
# QVCERT_BUILTIN_CA: a self-signed RSA 2048 / SHA-1 CA certificate in DER.
#   make_test_ca.sh [certificate out] [private key out]
# Without a key path the authority's private key is thrown away, so nothing can be issued under
# the committed certificate: an installation that wants its own authority makes one and names its
# certificate in the setting.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/test_ca.der}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
certtool --generate-privkey --key-type rsa --bits 2048 --outfile "$tmp/key.pem" 2>/dev/null
cat > "$tmp/ca.tmpl" <<TEMPLATE
cn = "Agent Test Authority"
serial = 1
expiration_days = 7300
ca
cert_signing_key
TEMPLATE
certtool --generate-self-signed --load-privkey "$tmp/key.pem" --template "$tmp/ca.tmpl" \
    --hash SHA1 --outder --outfile "$out" 2>/dev/null
if [ $# -ge 2 ]; then
    cp "$tmp/key.pem" "$2"
    chmod 600 "$2"
fi
