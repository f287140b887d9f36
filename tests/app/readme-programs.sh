#!/usr/bin/env bash
# Every built program that the READMEs tell a user to run, by its path in the build folder, is where the build puts
# it (build/programs.env): a program moved in the build, and a README left behind, fail here.
# Usage: tests/app/readme-programs.sh SOURCE_FOLDER BUILD_FOLDER
set -euo pipefail
root=$1
build=$2
source "$build/programs.env"
built=("$keyquill" "$keyquill_beacon" "$keyquill_render" "$keyquill_rig")
status=0
while read -r named; do
  found=
  for program in "${built[@]}"; do
    [[ $program == "$build/${named#build/}" ]] && found=yes
  done
  if [[ -z $found ]]; then
    echo "$named is named in a README, but the build puts its programs at: ${built[*]}" >&2
    status=1
  fi
done < <(cd "$root" && grep -ohE '(^|[ `(])build/(bin|libexec)/[A-Za-z0-9_./-]+' README.md bench/README.md |
           sed -E 's/^[ `(]//' | sort -u)
exit $status
