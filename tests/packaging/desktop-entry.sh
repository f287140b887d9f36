#!/usr/bin/env bash
# desktop-file-validate must accept the installed desktop entry without a single error, warning or hint.
# Usage: desktop-entry.sh PREFIX
set -euo pipefail
entry=$1/share/applications/keyquill.desktop
report=$(desktop-file-validate "$entry" 2>&1) || { echo "$report"; exit 1; }
if [[ -n $report ]]; then
  echo "$report"
  exit 1
fi
