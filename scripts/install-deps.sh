#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demonstration need; only what is missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev python3
  libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  gnutls-bin libgnutls28-dev nettle-dev libgmp-dev pkgconf
  python3-pycryptodome python3-pyasn1 python3-pyasn1-modules python3-asn1crypto
  openjdk-17-jdk-headless libbcprov-java tmux nlohmann-json3-dev e2fsprogs
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
