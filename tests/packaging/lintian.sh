#!/usr/bin/env bash
# Debian's lintian must find no error in the package packaging.debian_package built; its warnings are printed for
# the log.
# Usage: lintian.sh PACKAGE_DIR
set -euo pipefail
shopt -s nullglob
packages=("$1"/keyquill_*_"$(dpkg --print-architecture)".deb)
if ((${#packages[@]} != 1)); then
  echo "expected one package in $1, found ${#packages[@]}"
  exit 1
fi
lintian --fail-on error --tag-display-limit 0 "${packages[0]}"
