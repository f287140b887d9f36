#!/usr/bin/env bash
# Every installed man page must render with no groff or man warning, checked the way Debian's lintian does.
# Usage: man-pages.sh PREFIX
set -euo pipefail
shopt -s nullglob
pages=("$1"/share/man/man1/*)
if ((${#pages[@]} == 0)); then
  echo "no man pages installed under $1/share/man/man1"
  exit 1
fi
failed=0
for page in "${pages[@]}"; do
  # -Tutf8 -Z stops after troff, which is where the warnings come from; MANROFFSEQ='' runs no preprocessor.
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
    warnings+=$'\n'"man failed on $page"
  if [[ -n $warnings ]]; then
    echo "${page##*/}:"
    echo "$warnings"
    failed=1
  fi
done
exit $failed
