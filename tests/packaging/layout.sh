#!/usr/bin/env bash
# Checks that an installation holds every program, its man page, the desktop entry and the icons where desktops
# and man look for them.
# Usage: layout.sh PREFIX PROGRAM...
set -euo pipefail
prefix=$1
shift
source "$(dirname "${BASH_SOURCE[0]}")/expected-files.sh"

failed=0
while read -r path; do
  if [[ ! -f $prefix/$path ]]; then
    echo "missing from the installation: $path"
    failed=1
  fi
done < <(expected_files "$@")
for program in "$@"; do
  if [[ -f $prefix/bin/$program && ! -x $prefix/bin/$program ]]; then
    echo "not executable: bin/$program"
    failed=1
  fi
done

# Each bitmap icon must be drawn at the size of the folder it lies in, or desktops scale it blurred.
for icon in "$prefix"/share/icons/hicolor/*x*/apps/keyquill.png; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  if ! file --brief "$icon" | grep -q "^PNG image data, ${size/x/ x },"; then
    echo "${icon#"$prefix"/} is not a $size PNG: $(file --brief "$icon")"
    failed=1
  fi
done
exit $failed
