#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, when any is missing;
# packages named as arguments are installed too. The package test needs dpkg-dev and file (the
# .deb's dependencies from the binaries), man-db, zsh (the zsh completion's syntax) and lintian.
set -euo pipefail
# The serial-number pool's databases: Qt's SQLite and PostgreSQL drivers, and a PostgreSQL server
# for the throwaway cluster the tests and the benchmark start (tests/pool/pgcluster.sh).
packages=(cmake g++ make qt6-base-dev qt6-serialport-dev libgl-dev binutils desktop-file-utils dpkg
          dpkg-dev file man-db zsh lintian libqt6sql6-sqlite libqt6sql6-psql postgresql "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
