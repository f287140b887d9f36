#!/usr/bin/env bash
# keyquill-beacon's systemd units as installed: each names the programs of this installation, systemd-analyze verify
# accepts it, and the system unit is exposed no more than 4.0 on systemd-analyze security's scale (the user unit's
# rating is printed for the log).
# Usage: units.sh PREFIX
set -euo pipefail
prefix=$1
beacon=$prefix/bin/keyquill-beacon
# verify looks up the man page that Documentation= names; the user manager's needs a runtime folder of its own.
export MANPATH=$prefix/share/man:
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

failed=0
for manager in system user; do
  unit=$prefix/lib/systemd/$manager/keyquill-beacon.service
  if [[ ! -f $unit ]]; then
    echo "missing: $unit"
    failed=1
    continue
  fi
  for key in ExecStart ExecStopPost; do
    program=$(sed -n "s/^$key=-\\{0,1\\}\\([^ ]*\\).*/\\1/p" "$unit")
    if [[ $program != "$beacon" ]]; then
      echo "$manager unit: $key runs '$program', not $beacon"
      failed=1
    fi
  done
  if ! report=$(systemd-analyze "--$manager" verify "$unit" 2>&1) || [[ -n $report ]]; then
    echo "systemd-analyze --$manager verify $unit:"
    echo "$report"
    failed=1
  fi
  rating=$(systemd-analyze "--$manager" security --offline=true "$unit" 2>&1 | grep 'Overall exposure level') || true
  echo "$manager unit: $rating"
done
if ! systemd-analyze security --offline=true --threshold=40 "$prefix/lib/systemd/system/keyquill-beacon.service" \
    >/dev/null; then
  echo "the system unit is exposed more than 4.0"
  failed=1
fi
exit $failed
