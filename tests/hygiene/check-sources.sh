#!/usr/bin/env bash
# The four programs carry their own toolkits: no code includes another TLS or crypto library's
# headers, and GnuTLS, nettle and GMP appear only in test tools, tests and benchmarks.
set -u
root=${1:?source root}
cd "$root" || exit 2
status=0
files=$(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' 2>/dev/null || find . -name '*.[ch]*')
bad=$(printf '%s\n' $files | xargs -r grep -nE '#include *[<"]openssl/' 2>/dev/null)
if [ -n "$bad" ]; then echo "includes of another TLS library:"; echo "$bad"; status=1; fi
bad=$(printf '%s\n' $files | grep -vE '^(tools|tests|bench)/' | xargs -r grep -nE '#include *<(gnutls|nettle|gmp)' 2>/dev/null)
if [ -n "$bad" ]; then echo "reference libraries outside tools/, tests/ and bench/:"; echo "$bad"; status=1; fi
[ $status -eq 0 ] && echo "sources clean"
exit $status
