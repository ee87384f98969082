#!/usr/bin/env bash
# Checks over the source tree itself:
# - the four programs carry their own toolkits: sources include only the project's own headers, the
#   standard and system headers and the outside libraries the programs are built with; the test
#   peers' headers appear only in tests/, bench/ and tools/;
# - the Python peers use only the named peers and the interpreter's own code, never the system's TLS
#   library behind ssl, hashlib and hmac (these two in source_checks.py);
# - layers: no lower folder includes an upper one. base/ and platform/ sit below everything (the
#   stand-ins of the agent's outside libraries in platform/outside/ play the other side of the
#   programs' interfaces and are left out); then common/ < crypto/ < ssl/ < startup/ < hostenroll/,
#   and the TLS toolkit's folders include no other subsystem; the crypto core sits on base/ and
#   platform/ alone, the certificate toolkit on the crypto core.
set -u
root=${1:?source root}
cd "$root" || exit 2
status=0
files=$(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' 2>/dev/null || find . -name '*.[ch]*')
here=$(dirname "$(readlink -f "$0")")
/usr/bin/python3 "$here/source_checks.py" . || status=1

# Layers: the folders each layer may include (its own is always allowed).
declare -A may_include=(
  [base]=""
  [platform]="base"
  [common]="base platform"
  [crypto]="base platform common"
  [ssl]="base platform common crypto"
  [startup]="base platform common crypto ssl"
  [cryptocore]="base platform"
  [sigilo]="base platform cryptocore"
)
top_folders=" $(git ls-files | sed -n 's|^\([^/]*\)/.*|\1|p' | sort -u | tr '\n' ' ') "
layer_bad=""
for layer in "${!may_include[@]}"; do
  allowed=" $layer ${may_include[$layer]} "
  for f in $(printf '%s\n' $files | grep -E "^$layer/" | grep -v '^platform/outside/'); do
    while IFS=: read -r line target; do
      case "$top_folders" in *" $target "*) ;; *) continue ;; esac
      case "$allowed" in *" $target "*) ;; *) layer_bad+="$f:$line: includes $target/"$'\n' ;; esac
    done < <(grep -noE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$f" | sed -E 's|^([0-9]+):.*"([^/"]+)/$|\1:\2|')
  done
done
if [ -n "$layer_bad" ]; then echo "a lower folder includes an upper one:"; printf '%s' "$layer_bad"; status=1; fi

[ $status -eq 0 ] && echo "sources clean"
exit $status
