#!/usr/bin/env bash
# appstreamcli must accept the installed AppStream metainfo, and the desktop entry it launches, offline and without a
# single error, warning or hint but one: the component ID is not a reverse domain name (such as org.example.keyquill)
# because the project has no domain of its own to reverse, and an ID made from someone else's would be worse. Once
# it has one, the ID becomes that (with <replaces><id>keyquill</id></replaces>) and this exception goes.
# Usage: metainfo.sh PREFIX
set -euo pipefail
not_rdns=cid-desktopapp-is-not-rdns
report=$(appstreamcli validate-tree --no-net --strict --pedantic --override="$not_rdns=pedantic" "$1" 2>&1) || {
  echo "$report"
  exit 1
}
if grep -v "$not_rdns" <<<"$report" | grep -qE '^ *[EWIP]: '; then
  echo "$report"
  exit 1
fi
